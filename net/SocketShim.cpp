#include "SocketShim.h"

#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifdef _WIN32

const socket_t invalid_socket = INVALID_SOCKET;

void start_sockets() {
    // Never cleaned up: sockets may be in use until the process ends.
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

int last_socket_error() {
    return WSAGetLastError();
}

#else

const socket_t invalid_socket = -1;

void start_sockets() {}

namespace {

struct TErrnoToWinsock {
    int Errno;
    int Winsock;
};

// EPIPE is what a send meets after the peer reset the connection; Windows reports that as a reset.
constexpr TErrnoToWinsock kErrnoToWinsock[] = {
    {EINTR, 10004},           {EBADF, 10009},         {EACCES, 10013},       {EFAULT, 10014},
    {EINVAL, 10022},          {EMFILE, 10024},        {EWOULDBLOCK, 10035},  {EAGAIN, 10035},
    {EINPROGRESS, 10036},     {EALREADY, 10037},      {ENOTSOCK, 10038},     {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},    {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},    {EPFNOSUPPORT, 10046}, {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},     {ENETUNREACH, 10051},
    {ENETRESET, 10052},       {ECONNABORTED, 10053},  {ECONNRESET, 10054},   {EPIPE, 10054},
    {ENOBUFS, 10055},         {EISCONN, 10056},       {ENOTCONN, 10057},     {ESHUTDOWN, 10058},
    {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061},  {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},
};

int WinsockNumber(int AErrno) {
    for (const auto &entry : kErrnoToWinsock)
        if (entry.Errno == AErrno)
            return entry.Winsock;
    return AErrno;
}

} // namespace

int last_socket_error() {
    return WinsockNumber(errno);
}

#endif

namespace {

sockaddr_in ToSockaddr(const TIpv4Endpoint &AEndpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = AEndpoint.Address;
    address.sin_port = htons(AEndpoint.Port);
    return address;
}

bool SetNonBlocking(socket_t ASocket) {
#ifdef _WIN32
    u_long on = 1;
    return ioctlsocket(ASocket, FIONBIO, &on) == 0;
#else
    int flags = fcntl(ASocket, F_GETFL, 0);
    return flags != -1 && fcntl(ASocket, F_SETFL, flags | O_NONBLOCK) == 0;
#endif
}

// Relayed bytes go out as they come: with Nagle's algorithm a request that arrives in two parts waits for the
// peer's delayed acknowledgement (about 40 ms) before its second part is sent.
void SetNoDelay(socket_t ASocket) {
    int on = 1;
    setsockopt(ASocket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
}

} // namespace

socket_t open_tcp_socket() {
    start_sockets();
    socket_t s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == invalid_socket)
        return s;
    if (!SetNonBlocking(s)) {
        int error = last_socket_error();
        close_socket(s);
#ifdef _WIN32
        WSASetLastError(error);
#else
        (void)error;
#endif
        return invalid_socket;
    }
    SetNoDelay(s);
    return s;
}

void close_socket(socket_t ASocket) {
#ifdef _WIN32
    closesocket(ASocket);
#else
    close(ASocket);
#endif
}

void shutdown_send(socket_t ASocket) {
#ifdef _WIN32
    shutdown(ASocket, SD_SEND);
#else
    shutdown(ASocket, SHUT_WR);
#endif
}

void allow_rebind_over_time_wait(socket_t ASocket) {
#ifdef _WIN32
    (void)ASocket;
#else
    int on = 1;
    setsockopt(ASocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
}

bool bind_socket(socket_t ASocket, const TIpv4Endpoint &AEndpoint) {
    sockaddr_in address = ToSockaddr(AEndpoint);
    return bind(ASocket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

bool listen_socket(socket_t ASocket, int ABacklog) {
    return listen(ASocket, ABacklog) == 0;
}

socket_t accept_socket(socket_t AListener) {
    socket_t s = accept(AListener, nullptr, nullptr);
    if (s != invalid_socket && !SetNonBlocking(s)) {
        close_socket(s);
        return invalid_socket;
    }
    if (s != invalid_socket)
        SetNoDelay(s);
    return s;
}

std::uint16_t local_port(socket_t ASocket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(ASocket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

int resolve_ipv4(const std::string &AHost, std::uint16_t APort, TIpv4Endpoint &AEndpoint) {
    start_sockets();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    int result = getaddrinfo(AHost.c_str(), nullptr, &hints, &found);
    if (result != 0 || found == nullptr) {
#ifdef _WIN32
        int error = result != 0 ? result : kWsaHostNotFound;
        return error == WSAHOST_NOT_FOUND || error == WSANO_DATA ? kWsaHostNotFound : error;
#else
        return result == EAI_SYSTEM ? last_socket_error() : kWsaHostNotFound;
#endif
    }
    AEndpoint.Address = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr.s_addr;
    AEndpoint.Port = APort;
    freeaddrinfo(found);
    return 0;
}

bool start_connect(socket_t ASocket, const TIpv4Endpoint &AEndpoint) {
    sockaddr_in address = ToSockaddr(AEndpoint);
    if (connect(ASocket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return true;
#ifdef _WIN32
    return WSAGetLastError() == WSAEWOULDBLOCK;
#else
    return errno == EINPROGRESS;
#endif
}

int pending_socket_error(socket_t ASocket) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(ASocket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length) != 0)
        return last_socket_error();
#ifdef _WIN32
    return error;
#else
    return error == 0 ? 0 : WinsockNumber(error);
#endif
}

TWaitResult wait_socket(socket_t ASocket, bool AForWrite, int ATimeoutMs, socket_t AWake) {
#ifdef _WIN32
    // A few sockets per call, so select's set size is no limit; it is also what every Windows version and Wine have.
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(ASocket, AForWrite ? &writable : &readable);
    FD_SET(ASocket, &failed); // a refused non-blocking connect shows up here, not as writable
    if (AWake != invalid_socket)
        FD_SET(AWake, &readable);
    timeval timeout{ATimeoutMs / 1000, (ATimeoutMs % 1000) * 1000};
    int result = select(0, &readable, &writable, &failed, ATimeoutMs < 0 ? nullptr : &timeout);
    if (result < 0)
        return TWaitResult::Failed;
    if (FD_ISSET(ASocket, AForWrite ? &writable : &readable) || FD_ISSET(ASocket, &failed))
        return TWaitResult::Ready;
    return result == 0 ? TWaitResult::TimedOut : TWaitResult::Woken;
#else
    pollfd entries[] = {{ASocket, static_cast<short>(AForWrite ? POLLOUT : POLLIN), 0}, {AWake, POLLIN, 0}};
    int result;
    do
        result = poll(entries, AWake != invalid_socket ? 2 : 1, ATimeoutMs < 0 ? -1 : ATimeoutMs);
    while (result < 0 && errno == EINTR);
    if (result < 0)
        return TWaitResult::Failed;
    if (entries[0].revents != 0)
        return TWaitResult::Ready;
    return result == 0 ? TWaitResult::TimedOut : TWaitResult::Woken;
#endif
}

long send_some(socket_t ASocket, const char *AData, std::size_t ALength) {
#ifdef _WIN32
    int length = ALength > 0x40000000 ? 0x40000000 : static_cast<int>(ALength);
    int sent = send(ASocket, AData, length, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
#else
    long sent;
    do
        sent = send(ASocket, AData, ALength, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
#endif
}

long receive_some(socket_t ASocket, char *ABuffer, std::size_t ALength) {
#ifdef _WIN32
    int length = ALength > 0x40000000 ? 0x40000000 : static_cast<int>(ALength);
    int received = recv(ASocket, ABuffer, length, 0);
    return received == SOCKET_ERROR ? -1 : received;
#else
    long received;
    do
        received = recv(ASocket, ABuffer, ALength, 0);
    while (received < 0 && errno == EINTR);
    return received;
#endif
}

bool would_block(int AWinsockError) {
    return AWinsockError == 10035;
}

#ifdef _WIN32

socket_t open_wake() {
    start_sockets();
    socket_t s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == invalid_socket)
        return s;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
        connect(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || !SetNonBlocking(s)) {
        closesocket(s);
        return invalid_socket;
    }
    return s;
}

void raise_wake(socket_t AWake) {
    // Never received: the datagram keeps the socket readable.
    send(AWake, "w", 1, 0);
}

void close_wake(socket_t AWake) {
    closesocket(AWake);
}

#else

socket_t open_wake() {
    return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void raise_wake(socket_t AWake) {
    // Never read: the count stays above zero and the descriptor readable.
    const std::uint64_t one = 1;
    ssize_t written;
    do
        written = write(AWake, &one, sizeof one);
    while (written < 0 && errno == EINTR);
}

void close_wake(socket_t AWake) {
    close(AWake);
}

#endif
