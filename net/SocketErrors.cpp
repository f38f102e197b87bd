/*
 * Looks up the fixed English text of a Winsock error number in a constant table. The texts are
 * compiled in and ask nothing of the system, so they do not vary with its language or platform. A
 * number outside the table yields an empty string, which a caller can use to learn whether a
 * number has a text at all.
 */
#include "SocketErrors.h"

#include <iterator>

namespace {

// Winsock is the search key. Text points to a string literal, which lives as long as the program,
// so the pointer handed out needs no freeing.
struct TSocketError {
    int Winsock;
    const char *Text;
};

// Rows are found by number, not by position, so their order does not change a result; of two rows
// with the same number the first would win.
constexpr TSocketError kSocketErrors[] = {
    {kWsaInterrupted, "Interrupted system call."},
    {kWsaBadHandle, "Bad file number."},
    {kWsaAccessDenied, "Access denied."},
    {kWsaBadAddress, "Bad address."},
    {kWsaInvalidArgument, "Invalid argument."},
    {kWsaTooManySockets, "Too many open files."},
    {kWsaWouldBlock, "Operation would block."},
    {kWsaInProgress, "Operation now in progress."},
    {kWsaAlreadyInProgress, "Operation already in progress."},
    {kWsaNotSocket, "Socket operation on non-socket."},
    {kWsaDestinationRequired, "Destination address required."},
    {kWsaMessageTooLong, "Message too long."},
    {kWsaWrongProtocolType, "Protocol wrong type for socket."},
    {kWsaBadProtocolOption, "Bad protocol option."},
    {kWsaProtocolNotSupported, "Protocol not supported."},
    {kWsaSocketTypeNotSupported, "Socket type not supported."},
    {kWsaOperationNotSupported, "Operation not supported on socket."},
    {kWsaProtocolFamilyNotSupported, "Protocol family not supported."},
    {kWsaAddressFamilyNotSupported, "Address family not supported by protocol family."},
    {kWsaAddrInUse, "Address already in use."},
    {kWsaAddrNotAvail, "Cannot assign requested address."},
    {kWsaNetworkDown, "Network is down."},
    {kWsaNetworkUnreachable, "Network is unreachable."},
    {kWsaNetworkReset, "Net dropped connection or reset."},
    {kWsaConnAborted, "Software caused connection abort."},
    {kWsaConnReset, "Connection reset by peer."},
    {kWsaNoBufferSpace, "No buffer space available."},
    {kWsaAlreadyConnected, "Socket is already connected."},
    {kWsaNotConnected, "Socket is not connected."},
    {kWsaShutdown, "Cannot send or receive after socket is closed."},
    {kWsaTimedOut, "Connection timed out."},
    {kWsaConnRefused, "Connection refused."},
    {kWsaHostDown, "Host is down."},
    {kWsaHostUnreachable, "No route to host."},
    {kWsaNotInitialised, "Network subsystem is not started."},
    {kWsaHostNotFound, "Host not found."},
    {kWsaTryAgain, "Non-authoritative response (try again or check DNS setup)."},
    {kWsaNoRecovery, "Non-recoverable errors: FORMERR, REFUSED, NOTIMP."},
    {kWsaNoData, "Valid name, no data record (check DNS setup)."},
};
// Adding or removing an error means touching this count too, so an entry cannot go missing unnoticed.
static_assert(std::size(kSocketErrors) == 39, "socket error table changed size");

} // namespace

// For example, 10054 gives "Connection reset by peer.", while 0 and -9 match no row.
const char *WinsockErrorText(int AWinsockError) {
    for (const auto &entry : kSocketErrors)
        if (entry.Winsock == AWinsockError)
            return entry.Text;
    // Must not become null: resolve_ipv4 dereferences the result at once to see whether there is a
    // text.
    return "";
}
