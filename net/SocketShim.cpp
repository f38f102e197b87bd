#include "SocketPlatform.h"

namespace {

sockaddr_in ToSockaddr(const TIpv4Endpoint &AEndpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = AEndpoint.Address;
    address.sin_port = htons(AEndpoint.Port);
    return address;
}

// Relayed bytes go out as they come: with Nagle's algorithm a request that arrives in two parts waits for the
// peer's delayed acknowledgement (about 40 ms) before its second part is sent.
void SetNoDelay(socket_t ASocket) {
    int on = 1;
    setsockopt(ASocket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
}

// Every socket of ours, made or accepted, is non-blocking and sends at once; one that cannot be is closed.
socket_t Prepared(socket_t ASocket) {
    if (ASocket == invalid_socket)
        return ASocket;
    if (!SetNonBlocking(ASocket)) {
        close_socket(ASocket);
        return invalid_socket;
    }
    SetNoDelay(ASocket);
    return ASocket;
}

} // namespace

socket_t open_tcp_socket() {
    start_sockets();
    return Prepared(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

void reset_on_close(socket_t ASocket) {
    linger abortive{1, 0};
    setsockopt(ASocket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abortive), sizeof abortive);
}

bool bind_socket(socket_t ASocket, const TIpv4Endpoint &AEndpoint) {
    sockaddr_in address = ToSockaddr(AEndpoint);
    return bind(ASocket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

bool listen_socket(socket_t ASocket, int ABacklog) {
    return listen(ASocket, ABacklog) == 0;
}

socket_t accept_socket(socket_t AListener) {
    return Prepared(accept(AListener, nullptr, nullptr));
}

std::uint16_t local_port(socket_t ASocket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(ASocket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

std::string peer_endpoint_text(socket_t ASocket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getpeername(ASocket, reinterpret_cast<sockaddr *>(&address), &length) != 0 || address.sin_family != AF_INET)
        return std::string();
    const std::uint32_t host = ntohl(address.sin_addr.s_addr);
    return std::to_string(host >> 24) + "." + std::to_string((host >> 16) & 0xFF) + "." +
           std::to_string((host >> 8) & 0xFF) + "." + std::to_string(host & 0xFF) + ":" +
           std::to_string(ntohs(address.sin_port));
}

int resolve_ipv4(const std::string &AHost, std::uint16_t APort, TIpv4Endpoint &AEndpoint) {
    start_sockets();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    int result = getaddrinfo(AHost.c_str(), nullptr, &hints, &found);
    if (result != 0 || found == nullptr) {
        // A code the socket layer has no text for would reach the client as "Socket Error # -9" and an empty line:
        // Windows' lookup passes such codes through (Wine's, for a literal it does not take).
        const int error = result != 0 ? HostLookupError(result) : kWsaHostNotFound;
        return *WinsockErrorText(error) != '\0' ? error : kWsaHostNotFound;
    }
    AEndpoint.Address = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr.s_addr;
    AEndpoint.Port = APort;
    freeaddrinfo(found);
    return 0;
}

socket_t open_resolved_socket(const std::string &AHost, int APort, TOpenFor AFor, TIpv4Endpoint &AEndpoint,
                              int &AError) {
    const int lowest = AFor == TOpenFor::Connect ? 1 : 0;
    AError = APort < lowest || APort > 65535 ? kWsaAddrNotAvail
                                             : resolve_ipv4(AHost, static_cast<std::uint16_t>(APort), AEndpoint);
    if (AError != 0)
        return invalid_socket;
    socket_t opened = open_tcp_socket();
    if (opened == invalid_socket)
        AError = last_socket_error();
    return opened;
}

bool start_connect(socket_t ASocket, const TIpv4Endpoint &AEndpoint) {
    sockaddr_in address = ToSockaddr(AEndpoint);
    if (connect(ASocket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return true;
    // Winsock says "would block" where POSIX says "in progress".
    int error = last_socket_error();
    return error == kWsaWouldBlock || error == kWsaInProgress;
}

int pending_socket_error(socket_t ASocket) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(ASocket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length) != 0)
        return last_socket_error();
    return error == 0 ? 0 : WinsockNumber(error);
}

bool would_block(int AWinsockError) {
    return AWinsockError == kWsaWouldBlock;
}
