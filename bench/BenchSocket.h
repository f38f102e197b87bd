// Small blocking-socket helpers for the benchmark tools (native Linux only).
#pragma once
#include <cstddef>
#include <string>

namespace bench {

// Owns one file descriptor; closes it on destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(other.Release()) {}
    Fd &operator=(Fd &&other) noexcept;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { Reset(); }
    int Get() const { return fd_; }
    int Release();
    void Reset(int fd = -1);
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// All helpers throw std::runtime_error with the failing call and errno text.
Fd ListenTcp(const std::string &address, int port, int backlog = 1024);
int BoundPort(int fd);
Fd ConnectTcp(const std::string &host, int port);
Fd AcceptTcp(int listener); // an invalid Fd once the listener has been shut down
void SetNoDelay(int fd);
void SetTimeouts(int fd, int milliseconds); // receive and send time-outs; 0 waits for ever

// Blocking transfers: SendAll throws on any failure; RecvSome returns 0 at EOF and throws on errors.
void SendAll(int fd, const void *data, size_t size);
void SendAll(int fd, const std::string &text);
size_t RecvSome(int fd, void *buffer, size_t size);
void RecvExact(int fd, void *buffer, size_t size); // EOF before size bytes throws
// Reads up to and including the first LF, at most maxBytes; bytes read past the LF go to `rest`.
std::string RecvLine(int fd, size_t maxBytes, std::string &rest);

// "host:port" -> parts; throws on a malformed address.
void SplitHostPort(const std::string &text, std::string &host, int &port);

} // namespace bench
