#include "SocketErrors.h"

#include <cerrno>
#include <iterator>

namespace {

// The C runtime of Windows lacks some of these errno names, and Winsock never reports errno there anyway.
#ifdef _WIN32
#define POSIX_ERRNO(Name) 0
#else
#define POSIX_ERRNO(Name) Name
#endif

struct TSocketError {
    int Winsock;
    int Errno; // 0: no errno stands for it
    const char *Text;
};

constexpr TSocketError kSocketErrors[] = {
    {kWsaInterrupted, POSIX_ERRNO(EINTR), "Interrupted system call."},
    {kWsaBadHandle, POSIX_ERRNO(EBADF), "Bad file number."},
    {kWsaAccessDenied, POSIX_ERRNO(EACCES), "Access denied."},
    {kWsaBadAddress, POSIX_ERRNO(EFAULT), "Bad address."},
    {kWsaInvalidArgument, POSIX_ERRNO(EINVAL), "Invalid argument."},
    {kWsaTooManySockets, POSIX_ERRNO(EMFILE), "Too many open files."},
    {kWsaWouldBlock, POSIX_ERRNO(EWOULDBLOCK), "Operation would block."},
    {kWsaInProgress, POSIX_ERRNO(EINPROGRESS), "Operation now in progress."},
    {kWsaAlreadyInProgress, POSIX_ERRNO(EALREADY), "Operation already in progress."},
    {kWsaNotSocket, POSIX_ERRNO(ENOTSOCK), "Socket operation on non-socket."},
    {kWsaDestinationRequired, POSIX_ERRNO(EDESTADDRREQ), "Destination address required."},
    {kWsaMessageTooLong, POSIX_ERRNO(EMSGSIZE), "Message too long."},
    {kWsaWrongProtocolType, POSIX_ERRNO(EPROTOTYPE), "Protocol wrong type for socket."},
    {kWsaBadProtocolOption, POSIX_ERRNO(ENOPROTOOPT), "Bad protocol option."},
    {kWsaProtocolNotSupported, POSIX_ERRNO(EPROTONOSUPPORT), "Protocol not supported."},
    {kWsaSocketTypeNotSupported, POSIX_ERRNO(ESOCKTNOSUPPORT), "Socket type not supported."},
    {kWsaOperationNotSupported, POSIX_ERRNO(EOPNOTSUPP), "Operation not supported on socket."},
    {kWsaProtocolFamilyNotSupported, POSIX_ERRNO(EPFNOSUPPORT), "Protocol family not supported."},
    {kWsaAddressFamilyNotSupported, POSIX_ERRNO(EAFNOSUPPORT), "Address family not supported by protocol family."},
    {kWsaAddrInUse, POSIX_ERRNO(EADDRINUSE), "Address already in use."},
    {kWsaAddrNotAvail, POSIX_ERRNO(EADDRNOTAVAIL), "Cannot assign requested address."},
    {kWsaNetworkDown, POSIX_ERRNO(ENETDOWN), "Network is down."},
    {kWsaNetworkUnreachable, POSIX_ERRNO(ENETUNREACH), "Network is unreachable."},
    {kWsaNetworkReset, POSIX_ERRNO(ENETRESET), "Net dropped connection or reset."},
    {kWsaConnAborted, POSIX_ERRNO(ECONNABORTED), "Software caused connection abort."},
    {kWsaConnReset, POSIX_ERRNO(ECONNRESET), "Connection reset by peer."},
    {kWsaNoBufferSpace, POSIX_ERRNO(ENOBUFS), "No buffer space available."},
    {kWsaAlreadyConnected, POSIX_ERRNO(EISCONN), "Socket is already connected."},
    {kWsaNotConnected, POSIX_ERRNO(ENOTCONN), "Socket is not connected."},
    {kWsaShutdown, POSIX_ERRNO(ESHUTDOWN), "Cannot send or receive after socket is closed."},
    {kWsaTimedOut, POSIX_ERRNO(ETIMEDOUT), "Connection timed out."},
    {kWsaConnRefused, POSIX_ERRNO(ECONNREFUSED), "Connection refused."},
    {kWsaHostDown, POSIX_ERRNO(EHOSTDOWN), "Host is down."},
    {kWsaHostUnreachable, POSIX_ERRNO(EHOSTUNREACH), "No route to host."},
    {kWsaNotInitialised, 0, "Network subsystem is not started."},
    {kWsaHostNotFound, 0, "Host not found."},
    {kWsaTryAgain, 0, "Non-authoritative response (try again or check DNS setup)."},
    {kWsaNoRecovery, 0, "Non-recoverable errors: FORMERR, REFUSED, NOTIMP."},
    {kWsaNoData, 0, "Valid name, no data record (check DNS setup)."},
};
// Adding or removing an error means touching this count too, so an entry cannot go missing unnoticed.
static_assert(std::size(kSocketErrors) == 39, "socket error table changed size");

#undef POSIX_ERRNO

} // namespace

const char *WinsockErrorText(int AWinsockError) {
    for (const auto &entry : kSocketErrors)
        if (entry.Winsock == AWinsockError)
            return entry.Text;
    return "";
}

int WinsockNumberOfErrno(int AErrno) {
    // Windows reports a send after the peer's reset as a reset; POSIX says EPIPE. EAGAIN is EWOULDBLOCK on Linux, but
    // not everywhere.
    if (AErrno == EPIPE)
        return kWsaConnReset;
    if (AErrno == EAGAIN)
        return kWsaWouldBlock;
    for (const auto &entry : kSocketErrors)
        if (entry.Errno != 0 && entry.Errno == AErrno)
            return entry.Winsock;
    return AErrno;
}
