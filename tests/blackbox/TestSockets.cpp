/*
 * Probes ports by trying to bind them, holds one with a listening socket, and runs a one-session
 * echo peer on a thread of its own. The peer takes its port from the probing search, listens on it
 * before its thread starts, and shares the accepted socket with its destructor through an atomic
 * and the request line with readers under a mutex. Functions that open a socket start Winsock
 * first, so callers need no set-up call.
 */
#include "TestSockets.h"

namespace {
void StartWinsock() {
    static WSADATA data;
    static int started = WSAStartup(MAKEWORD(2, 2), &data);
    (void)started;
}

sockaddr_in Address(ULONG host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    address.sin_port = htons(static_cast<u_short>(port));
    return address;
}
} // namespace

bool PortIsTaken(int port) {
    StartWinsock();
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = Address(INADDR_ANY, port);
    bool taken =
        bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 && WSAGetLastError() == WSAEADDRINUSE;
    closesocket(s);
    return taken;
}

int FreshPort() {
    // Below the ephemeral range, where outgoing connections of other programs take their local ports.
    static int next = 20000 + static_cast<int>(GetCurrentProcessId() * 131 % 10000);
    // The process id sets the starting point, so test programs running at once tend to search from
    // different places: id 1234 gives 161654 % 10000 = 1654, so 21654, and the first port tried is
    // 21661.
    do
        next = next >= 32000 ? 20000 : next + 7;
    while (PortIsTaken(next));
    return next;
}

ListeningSocket::ListeningSocket(int port) {
    StartWinsock();
    handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = Address(INADDR_ANY, port);
    bind(handle, reinterpret_cast<sockaddr *>(&address), sizeof address);
    listen(handle, 4);
}

ListeningSocket::~ListeningSocket() {
    Close();
}

void ListeningSocket::Close() {
    if (handle != INVALID_SOCKET)
        closesocket(handle);
    handle = INVALID_SOCKET;
}

// The thread is the last member declared, so the listener, the atomic, the mutex and the string
// exist before Serve touches them.
FakeBridge::FakeBridge()
    : port(FreshPort()), listener(port), thread([this, listening = listener.Handle()] { Serve(listening); }) {}

FakeBridge::~FakeBridge() {
    listener.Close();
    if (session != INVALID_SOCKET)
        shutdown(session, SD_BOTH); // ends a waiting recv
    // The session socket is closed only after the join, because Serve uses it until it returns.
    thread.join();
    if (session != INVALID_SOCKET)
        closesocket(session);
}

std::string FakeBridge::RequestLine() const {
    std::lock_guard<std::mutex> hold(requestLock);
    return request;
}

void FakeBridge::Serve(SOCKET listening) {
    SOCKET s = accept(listening, nullptr, nullptr);
    if (s == INVALID_SOCKET)
        return;
    // Should the destructor miss this socket, the time-out still ends the thread.
    DWORD timeout = 15000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeout), sizeof timeout);
    session = s;
    std::string line;
    char c;
    // One byte at a time, so nothing beyond the CR LF is taken from the stream before the echo
    // loop reads it.
    while (line.find("\r\n") == std::string::npos && recv(s, &c, 1, 0) == 1)
        line += c;
    {
        std::lock_guard<std::mutex> hold(requestLock);
        request = line;
    }
    send(s, "OK\r\n", 4, 0);
    char buffer[4096];
    int got;
    while ((got = recv(s, buffer, sizeof buffer, 0)) > 0)
        send(s, buffer, got, 0);
}

SOCKET ConnectTo(int port, int receiveTimeoutMs) {
    StartWinsock();
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = Address(INADDR_LOOPBACK, port);
    if (connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    DWORD timeout = receiveTimeoutMs;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeout), sizeof timeout);
    return s;
}

std::string Receive(SOCKET s, size_t bytes) {
    std::string data;
    char buffer[4096];
    int got;
    // The last recv may bring more than was still wanted, so the result can be longer than
    // `bytes`.
    while (data.size() < bytes && (got = recv(s, buffer, sizeof buffer, 0)) > 0)
        data.append(buffer, got);
    return data;
}
