// The sockets the black-box tests use around the program: port probes, a port held busy and a stand-in bridge.
#pragma once
#include <winsock2.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

// True while something listens on the port on all interfaces (a bind there fails with "address in use").
bool PortIsTaken(int port);
// A port that is free now and unlikely to be taken by anything else, different for every call.
int FreshPort();

// A listener on 0.0.0.0:port for as long as the object lives.
class ListeningSocket {
public:
    explicit ListeningSocket(int port);
    ~ListeningSocket();
    ListeningSocket(const ListeningSocket &) = delete;
    ListeningSocket &operator=(const ListeningSocket &) = delete;
    SOCKET Handle() const { return handle; }
    void Close(); // also ends an accept waiting on it

private:
    SOCKET handle;
};

// A bridge for one session: reads the request line, answers "OK" and echoes every byte after it.
class FakeBridge {
public:
    FakeBridge();
    ~FakeBridge(); // closes both sockets and joins its thread
    FakeBridge(const FakeBridge &) = delete;
    FakeBridge &operator=(const FakeBridge &) = delete;
    int Port() const { return port; }
    std::string RequestLine() const; // as received, CR LF included; complete once the client has had its echo

private:
    void Serve(SOCKET listening);
    int port;
    ListeningSocket listener;
    std::atomic<SOCKET> session{INVALID_SOCKET};
    mutable std::mutex requestLock;
    std::string request;
    std::thread thread;
};

// A client connection to 127.0.0.1:port with a receive time-out; INVALID_SOCKET when refused.
SOCKET ConnectTo(int port, int receiveTimeoutMs = 5000);
// What arrives until `bytes` have come, the peer closes or the time-out passes.
std::string Receive(SOCKET s, size_t bytes);
