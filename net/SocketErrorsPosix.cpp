#include "SocketErrors.h"

#include <cerrno>
#include <iterator>

namespace {

// The errno values that stand for a Winsock error; Winsock's name-lookup and start-up errors have none.
struct TErrnoNumber {
    int Errno;
    int Winsock;
};

constexpr TErrnoNumber kErrnoNumbers[] = {
    {EINTR, kWsaInterrupted},
    {EBADF, kWsaBadHandle},
    {EACCES, kWsaAccessDenied},
    {EFAULT, kWsaBadAddress},
    {EINVAL, kWsaInvalidArgument},
    {EMFILE, kWsaTooManySockets},
    {EWOULDBLOCK, kWsaWouldBlock},
    {EINPROGRESS, kWsaInProgress},
    {EALREADY, kWsaAlreadyInProgress},
    {ENOTSOCK, kWsaNotSocket},
    {EDESTADDRREQ, kWsaDestinationRequired},
    {EMSGSIZE, kWsaMessageTooLong},
    {EPROTOTYPE, kWsaWrongProtocolType},
    {ENOPROTOOPT, kWsaBadProtocolOption},
    {EPROTONOSUPPORT, kWsaProtocolNotSupported},
    {ESOCKTNOSUPPORT, kWsaSocketTypeNotSupported},
    {EOPNOTSUPP, kWsaOperationNotSupported},
    {EPFNOSUPPORT, kWsaProtocolFamilyNotSupported},
    {EAFNOSUPPORT, kWsaAddressFamilyNotSupported},
    {EADDRINUSE, kWsaAddrInUse},
    {EADDRNOTAVAIL, kWsaAddrNotAvail},
    {ENETDOWN, kWsaNetworkDown},
    {ENETUNREACH, kWsaNetworkUnreachable},
    {ENETRESET, kWsaNetworkReset},
    {ECONNABORTED, kWsaConnAborted},
    {ECONNRESET, kWsaConnReset},
    {ENOBUFS, kWsaNoBufferSpace},
    {EISCONN, kWsaAlreadyConnected},
    {ENOTCONN, kWsaNotConnected},
    {ESHUTDOWN, kWsaShutdown},
    {ETIMEDOUT, kWsaTimedOut},
    {ECONNREFUSED, kWsaConnRefused},
    {EHOSTDOWN, kWsaHostDown},
    {EHOSTUNREACH, kWsaHostUnreachable},
};
static_assert(std::size(kErrnoNumbers) == 34, "errno table changed size");

} // namespace

int WinsockNumberOfErrno(int AErrno) {
    // Windows reports a send after the peer's reset as a reset; POSIX says EPIPE. EAGAIN is EWOULDBLOCK on Linux, but
    // not everywhere.
    if (AErrno == EPIPE)
        return kWsaConnReset;
    if (AErrno == EAGAIN)
        return kWsaWouldBlock;
    for (const auto &entry : kErrnoNumbers)
        if (entry.Errno == AErrno)
            return entry.Winsock;
    return AErrno;
}
