#include "IdExceptions.h"

#include <cstdio>
#include <iterator>

namespace {

struct TWinsockErrorText {
    int Number;
    const char *Text;
};

constexpr TWinsockErrorText kWinsockErrorTexts[] = {
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Access denied."},
    {10014, "Bad address."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block."},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Net dropped connection or reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send or receive after socket is closed."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10093, "Network subsystem is not started."},
    {11001, "Host not found."},
    {11002, "Non-authoritative response (try again or check DNS setup)."},
    {11003, "Non-recoverable errors: FORMERR, REFUSED, NOTIMP."},
    {11004, "Valid name, no data record (check DNS setup)."},
};
// Adding or removing a text means touching this count too, so an entry cannot go missing unnoticed.
static_assert(std::size(kWinsockErrorTexts) == 39, "Winsock error text table changed size");

std::string FormatSocketError(int AWinsockError) {
    char number[32];
    std::snprintf(number, sizeof number, "Socket Error # %d", AWinsockError);
    return std::string(number) + "\r\n" + WinsockErrorText(AWinsockError);
}

} // namespace

const char *WinsockErrorText(int AWinsockError) {
    for (const auto &entry : kWinsockErrorTexts)
        if (entry.Number == AWinsockError)
            return entry.Text;
    return "";
}

EIdSocketError::EIdSocketError(int AWinsockError)
    : EIdException(FormatSocketError(AWinsockError)), FLastError(AWinsockError) {}
