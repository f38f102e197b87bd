#include <mutex>

#include "SocketPlatform.h"

// After the Winsock headers it extends.
#include <mstcpip.h>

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

int WinsockNumber(int APlatformError) {
    return APlatformError;
}

int HostLookupError(int AResult) {
    return AResult == WSAHOST_NOT_FOUND || AResult == WSANO_DATA ? kWsaHostNotFound : AResult;
}

bool SetNonBlocking(socket_t ASocket) {
    u_long on = 1;
    return ioctlsocket(ASocket, FIONBIO, &on) == 0;
}

void close_socket(socket_t ASocket) {
    closesocket(ASocket);
}

void shutdown_send(socket_t ASocket) {
    shutdown(ASocket, SD_SEND);
}

void allow_rebind_over_time_wait(socket_t) {}

void set_keepalive(socket_t ASocket, const TKeepAlive &AKeepAlive) {
    tcp_keepalive values{AKeepAlive.Enabled ? 1u : 0u, static_cast<ULONG>(AKeepAlive.IdleSeconds) * 1000u,
                         static_cast<ULONG>(AKeepAlive.IntervalSeconds) * 1000u};
    DWORD returned = 0;
    WSAIoctl(ASocket, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
    // The probe count can be set from Windows 10 1703 on (TCP_KEEPCNT); older systems send ten.
    constexpr int kTcpKeepCount = 16;
    if (AKeepAlive.Enabled)
        setsockopt(ASocket, IPPROTO_TCP, kTcpKeepCount, reinterpret_cast<const char *>(&AKeepAlive.Probes),
                   sizeof AKeepAlive.Probes);
}

TWaitResult wait_socket(socket_t ASocket, TWaitFor AFor, int ATimeoutMs, socket_t AWake) {
    // A few sockets per call, so select's set size is no limit; it is also what every Windows version and Wine have.
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    fd_set &watched = AFor == TWaitFor::Readable ? readable : writable;
    FD_SET(ASocket, &watched);
    if (AFor == TWaitFor::Connected)
        FD_SET(ASocket, &failed); // where a refused connect shows
    if (AWake != invalid_socket)
        FD_SET(AWake, &readable);
    timeval timeout{ATimeoutMs / 1000, (ATimeoutMs % 1000) * 1000};
    int result = select(0, &readable, &writable, &failed, ATimeoutMs < 0 ? nullptr : &timeout);
    if (result < 0)
        return TWaitResult::Failed;
    if (FD_ISSET(ASocket, &watched) || FD_ISSET(ASocket, &failed))
        return TWaitResult::Ready;
    return result == 0 ? TWaitResult::TimedOut : TWaitResult::Woken;
}

long send_some(socket_t ASocket, const char *AData, std::size_t ALength) {
    int length = ALength > 0x40000000 ? 0x40000000 : static_cast<int>(ALength);
    int sent = send(ASocket, AData, length, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

// Windows fails the receive of a connection that was reset or whose keepalive went unanswered; Wine returns 0 there
// as for the peer's orderly end, and shows the failure only as POLLERR.
static bool connection_failed(socket_t ASocket) {
    WSAPOLLFD entry{ASocket, POLLRDNORM, 0};
    return WSAPoll(&entry, 1, 0) == 1 && (entry.revents & POLLERR) != 0;
}

long receive_some(socket_t ASocket, char *ABuffer, std::size_t ALength) {
    int length = ALength > 0x40000000 ? 0x40000000 : static_cast<int>(ALength);
    int received = recv(ASocket, ABuffer, length, 0);
    if (received == 0 && length > 0 && connection_failed(ASocket)) {
        WSASetLastError(WSAECONNRESET);
        return -1;
    }
    return received == SOCKET_ERROR ? -1 : received;
}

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

void lower_wake(socket_t AWake) {
    char datagram[16];
    while (recv(AWake, datagram, sizeof datagram, 0) != SOCKET_ERROR) {
    }
}

void close_wake(socket_t AWake) {
    closesocket(AWake);
}
