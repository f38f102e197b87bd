/*
 * Makes IPv4 TCP sockets and moves bytes over them, with an owning type for the descriptors it
 * creates. ListenTcp, ConnectTcp and AcceptTcp hand back an Fd, while the other calls borrow a raw
 * descriptor that the caller has to keep open. Short transfers and interrupted sends and receives
 * are continued here, so callers get complete buffers, a complete line or an exception. ThrowErrno
 * builds its text from errno, so it has to follow the failing call before anything else overwrites
 * that value.
 */
#include "BenchSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

namespace {

[[noreturn]] void ThrowErrno(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Uses the first result only; the AF_INET hint is what makes the cast to sockaddr_in valid. No
// service name is passed, so the port is filled in afterwards, in network byte order.
sockaddr_in ResolveIpv4(const std::string &host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    // getaddrinfo reports failure through its return value rather than errno, hence gai_strerror
    // instead of ThrowErrno.
    if (rc != 0)
        throw std::runtime_error("resolve " + host + ": " + gai_strerror(rc));
    // Copied out before the list is freed, because ai_addr points into it.
    sockaddr_in address = *reinterpret_cast<sockaddr_in *>(found->ai_addr);
    freeaddrinfo(found);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

} // namespace

Fd &Fd::operator=(Fd &&other) noexcept {
    // Release empties the other object before Reset closes the old descriptor, so two Fd objects
    // never own the same number.
    if (this != &other)
        Reset(other.Release());
    return *this;
}

// Gives up ownership without closing; from here on the caller has to close the descriptor.
int Fd::Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// Closes what is held, then takes over fd. With the default -1 the object ends up empty, so
// destroying a moved-from Fd closes nothing. Do not pass the descriptor already held: it would be
// closed and then stored.
void Fd::Reset(int fd) {
    if (fd_ >= 0)
        close(fd_);
    fd_ = fd;
}

Fd ListenTcp(const std::string &address, int port, int backlog) {
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        ThrowErrno("socket");
    int on = 1;
    // Has to be set before bind, so that a restart can take the port while old connections are
    // still in TIME_WAIT.
    setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local = ResolveIpv4(address, port);
    if (bind(fd.Get(), reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
        ThrowErrno("bind " + address + ":" + std::to_string(port));
    if (listen(fd.Get(), backlog) != 0)
        ThrowErrno("listen");
    return fd;
}

// Tells which port the system picked after ListenTcp was given port 0.
int BoundPort(int fd) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &size) != 0)
        ThrowErrno("getsockname");
    return ntohs(local.sin_port);
}

Fd ConnectTcp(const std::string &host, int port) {
    sockaddr_in remote = ResolveIpv4(host, port);
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        ThrowErrno("socket");
    while (connect(fd.Get(), reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0) {
        if (errno != EINTR)
            ThrowErrno("connect " + host + ":" + std::to_string(port));
    }
    return fd;
}

Fd AcceptTcp(int listener) {
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return Fd(fd);
        // The signal or the client that gave up does not affect the listener, so the loop simply
        // accepts again.
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        // Without the pause this would spin, since the waiting connection stays queued and accept
        // fails again at once.
        if (errno == EMFILE || errno == ENFILE) {
            usleep(10000); // out of descriptors for a moment; the next accept may succeed
            continue;
        }
        return Fd();
    }
}

void SetNoDelay(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// An expired limit makes recv or send fail, which RecvSome and SendAll turn into an exception.
void SetTimeouts(int fd, int milliseconds) {
    // Split because tv_usec must stay below one million: 2500 ms becomes 2 s and 500000 us.
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void SendAll(int fd, const void *data, size_t size) {
    auto *bytes = static_cast<const char *>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE would
        // end the process by default.
        ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno("send");
        }
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
}

void SendAll(int fd, const std::string &text) {
    SendAll(fd, text.data(), text.size());
}

size_t RecvSome(int fd, void *buffer, size_t size) {
    for (;;) {
        ssize_t got = recv(fd, buffer, size, 0);
        if (got >= 0)
            return static_cast<size_t>(got);
        if (errno != EINTR)
            ThrowErrno("recv");
    }
}

void RecvExact(int fd, void *buffer, size_t size) {
    auto *bytes = static_cast<char *>(buffer);
    while (size > 0) {
        size_t got = RecvSome(fd, bytes, size);
        if (got == 0)
            throw std::runtime_error("recv: connection closed early");
        bytes += got;
        size -= got;
    }
}

// Receiving "ab\ncd" returns "ab\n" and sets rest to "cd". The caller must use up rest before it
// reads from the socket again, since those bytes have already left it.
std::string RecvLine(int fd, size_t maxBytes, std::string &rest) {
    std::string line;
    char chunk[4096];
    for (;;) {
        size_t lf = line.find('\n');
        if (lf != std::string::npos) {
            rest = line.substr(lf + 1);
            line.resize(lf + 1);
            return line;
        }
        if (line.size() > maxBytes)
            throw std::runtime_error("line too long");
        size_t got = RecvSome(fd, chunk, sizeof chunk);
        if (got == 0)
            throw std::runtime_error("connection closed before the end of the line");
        line.append(chunk, got);
    }
}

void SplitHostPort(const std::string &text, std::string &host, int &port) {
    // The last colon divides the text, so "a:b:80" gives host "a:b" and port 80.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        throw std::runtime_error("expected HOST:PORT, got " + text);
    host = text.substr(0, colon);
    port = std::stoi(text.substr(colon + 1));
    if (port < 1 || port > 65535)
        throw std::runtime_error("port out of range in " + text);
}

} // namespace bench
