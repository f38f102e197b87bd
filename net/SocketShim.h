#pragma once
// The socket calls the network layer makes, with neutral names. SocketShim.cpp holds what reads the same on both
// platforms, SocketShimWin.cpp and SocketShimPosix.cpp the rest. Error numbers leaving these files are Winsock
// numbers on every platform (SocketErrors.h), so messages read the same everywhere.
#include <cstddef>
#include <cstdint>
#include <string>

#include "SocketErrors.h"

// A Winsock SOCKET, or a POSIX descriptor widened to the same type.
using socket_t = std::uintptr_t;
extern const socket_t invalid_socket;

struct TIpv4Endpoint {
    std::uint32_t Address; // network byte order
    std::uint16_t Port;    // host byte order
};

enum class TWaitResult { Ready, TimedOut, Woken, Failed };
// What a wait is for. A read wait sees data, the peer's close and a reset as readable on every platform; only a
// connect wait also watches for exceptions, where Windows reports a refused connect.
enum class TWaitFor { Readable, Writable, Connected };

// Starts Winsock once per process; harmless elsewhere. Every function below calls it as needed.
void start_sockets();
int last_socket_error();

socket_t open_tcp_socket(); // non-blocking; invalid_socket on failure (last_socket_error tells why)
void close_socket(socket_t ASocket);
void shutdown_send(socket_t ASocket);
// Makes the socket's close reset the connection instead of closing it in order, as a peer that crashed would.
void reset_on_close(socket_t ASocket);
// TCP keepalive: once a connection has been silent for IdleSeconds, probes go out IntervalSeconds apart, and Probes
// unanswered ones reset it, so a peer that vanished without a close is noticed.
struct TKeepAlive {
    bool Enabled = true;
    int IdleSeconds = 60;
    int IntervalSeconds = 10;
    int Probes = 6;
};
void set_keepalive(socket_t ASocket, const TKeepAlive &AKeepAlive);
// Makes a listener behave like Windows after a restart: a port whose old connections linger in TIME_WAIT binds again,
// yet a second listener on the port is still refused. Windows behaves so without any option.
void allow_rebind_over_time_wait(socket_t ASocket);
bool bind_socket(socket_t ASocket, const TIpv4Endpoint &AEndpoint);
bool listen_socket(socket_t ASocket, int ABacklog);
socket_t accept_socket(socket_t AListener); // the accepted socket is non-blocking
std::uint16_t local_port(socket_t ASocket);
// The connected peer as "a.b.c.d:port"; empty when the socket has none.
std::string peer_endpoint_text(socket_t ASocket);
// 0 when found, else the Winsock number (kWsaHostNotFound for an unknown host).
int resolve_ipv4(const std::string &AHost, std::uint16_t APort, TIpv4Endpoint &AEndpoint);
// What a socket is opened for: a connect takes a port from 1 to 65535, a listener also 0 (a free port).
enum class TOpenFor { Connect, Listen };
// Checks the port, resolves AHost and opens a non-blocking socket for AEndpoint. invalid_socket on failure, AError
// then holding the Winsock number (kWsaAddrNotAvail for a port out of range, as Windows answers a connect to port 0).
socket_t open_resolved_socket(const std::string &AHost, int APort, TOpenFor AFor, TIpv4Endpoint &AEndpoint,
                              int &AError);
// Starts a non-blocking connect: true when connected or in progress.
bool start_connect(socket_t ASocket, const TIpv4Endpoint &AEndpoint);
int pending_socket_error(socket_t ASocket); // SO_ERROR after a connect completed

// A negative ATimeoutMs waits without a limit. AWake, when valid, ends the wait with Woken once it is raised. A read
// wait never lists its socket for exceptions too: Wine's server can abort, taking every socket of the process with
// it, when the peer's close lands between its checks of the two entries.
TWaitResult wait_socket(socket_t ASocket, TWaitFor AFor, int ATimeoutMs, socket_t AWake = invalid_socket);
// Return the byte count, 0 for the peer's close (receive only) or -1 with last_socket_error set.
long send_some(socket_t ASocket, const char *AData, std::size_t ALength);
long receive_some(socket_t ASocket, char *ABuffer, std::size_t ALength);
bool would_block(int AWinsockError);

// A wake-up that socket waits watch beside their socket: once raised it stays raised until lowered or closed. An
// eventfd on Linux; on Windows a loopback datagram socket that sends itself one datagram, since select watches only
// sockets.
socket_t open_wake(); // invalid_socket when none could be made
void raise_wake(socket_t AWake);
void lower_wake(socket_t AWake); // readable no more, for the wake-up's next use
void close_wake(socket_t AWake);
