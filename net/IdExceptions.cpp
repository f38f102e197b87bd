/*
 * Composes the message of a socket error from its number and the text looked up for it.
 */
#include "IdExceptions.h"

#include <cstdio>

#include "SocketErrors.h"

namespace {

std::string FormatSocketError(int AWinsockError) {
    // Room for any int: 15 characters of text, up to 11 of number and the null make 27.
    char number[32];
    std::snprintf(number, sizeof number, "Socket Error # %d", AWinsockError);
    return std::string(number) + "\r\n" + WinsockErrorText(AWinsockError);
}

} // namespace

EIdSocketError::EIdSocketError(int AWinsockError)
    : EIdException(FormatSocketError(AWinsockError)), FLastError(AWinsockError) {}
