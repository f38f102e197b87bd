/*
 * Carries out the socket calls that differ between platforms, with POSIX calls and Linux's
 * eventfd. A failure comes back as -1, false or a failed wait while errno keeps the reason, so
 * last_socket_error has to be asked before another system call overwrites it. Waits and transfers
 * that a signal handler interrupts are started again here.
 */
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "SocketPlatform.h"

// All bits set: a system call's -1 widens to the same value, so its result can be compared with
// this directly.
const socket_t invalid_socket = static_cast<socket_t>(-1);

void start_sockets() {}

int last_socket_error() {
    return WinsockNumberOfErrno(errno);
}

int WinsockNumber(int APlatformError) {
    return WinsockNumberOfErrno(APlatformError);
}

// Only EAI_SYSTEM leaves its reason in errno; getaddrinfo's other codes count as an unknown host.
int HostLookupError(int AResult) {
    return AResult == EAI_SYSTEM ? last_socket_error() : kWsaHostNotFound;
}

bool SetNonBlocking(socket_t ASocket) {
    int flags = fcntl(ASocket, F_GETFL, 0);
    return flags != -1 && fcntl(ASocket, F_SETFL, flags | O_NONBLOCK) == 0;
}

void close_socket(socket_t ASocket) {
    close(ASocket);
}

void shutdown_send(socket_t ASocket) {
    shutdown(ASocket, SHUT_WR);
}

void allow_rebind_over_time_wait(socket_t ASocket) {
    int on = 1;
    setsockopt(ASocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

void set_keepalive(socket_t ASocket, const TKeepAlive &AKeepAlive) {
    const int on = AKeepAlive.Enabled ? 1 : 0;
    setsockopt(ASocket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    if (!on)
        return;
    setsockopt(ASocket, IPPROTO_TCP, TCP_KEEPIDLE, &AKeepAlive.IdleSeconds, sizeof AKeepAlive.IdleSeconds);
    setsockopt(ASocket, IPPROTO_TCP, TCP_KEEPINTVL, &AKeepAlive.IntervalSeconds, sizeof AKeepAlive.IntervalSeconds);
    setsockopt(ASocket, IPPROTO_TCP, TCP_KEEPCNT, &AKeepAlive.Probes, sizeof AKeepAlive.Probes);
}

TWaitResult wait_socket(socket_t ASocket, TWaitFor AFor, int ATimeoutMs, socket_t AWake) {
    // A connect wait uses POLLOUT too. A refused connect needs no flag, since poll reports POLLERR
    // and POLLHUP unasked.
    const short events = AFor == TWaitFor::Readable ? POLLIN : POLLOUT;
    pollfd entries[] = {{static_cast<int>(ASocket), events, 0}, {static_cast<int>(AWake), POLLIN, 0}};
    int result;
    do
        result = poll(entries, AWake != invalid_socket ? 2 : 1, ATimeoutMs < 0 ? -1 : ATimeoutMs);
    while (result < 0 && errno == EINTR);
    if (result < 0)
        return TWaitResult::Failed;
    // The socket is looked at before the wake-up, so Ready wins when both are set.
    if (entries[0].revents != 0)
        return TWaitResult::Ready;
    return result == 0 ? TWaitResult::TimedOut : TWaitResult::Woken;
}

long send_some(socket_t ASocket, const char *AData, std::size_t ALength) {
    // Without MSG_NOSIGNAL, sending to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process.
    long sent;
    do
        sent = send(ASocket, AData, ALength, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
}

long receive_some(socket_t ASocket, char *ABuffer, std::size_t ALength) {
    long received;
    do
        received = recv(ASocket, ABuffer, ALength, 0);
    while (received < 0 && errno == EINTR);
    return received;
}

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

// One read takes the whole count and sets it to zero, however often the wake-up was raised. The
// descriptor is non-blocking, so an unraised one does not hold the caller.
void lower_wake(socket_t AWake) {
    std::uint64_t count;
    ssize_t got;
    do
        got = read(AWake, &count, sizeof count);
    while (got < 0 && errno == EINTR);
}

void close_wake(socket_t AWake) {
    close(AWake);
}
