#pragma once
// The failures of the network layer. Every log line and every error text that reports one prints its class name and
// its message, so both are part of what a peer, the log view and the local client see.
#include <stdexcept>
#include <string>

class EIdException : public std::runtime_error {
public:
    explicit EIdException(const std::string &AMessage) : std::runtime_error(AMessage) {}
    virtual const char *ClassName() const { return "EIdException"; }
};

#define VORNU_ID_EXCEPTION(Name, Base, Text)                                                                           \
    class Name : public Base {                                                                                         \
    public:                                                                                                            \
        Name() : Base(Text) {}                                                                                         \
        const char *ClassName() const override { return #Name; }                                                       \
    };

VORNU_ID_EXCEPTION(EIdConnClosedGracefully, EIdException, "Connection Closed Gracefully.")
VORNU_ID_EXCEPTION(EIdClosedSocket, EIdException, "Disconnected.")
VORNU_ID_EXCEPTION(EIdNotConnected, EIdException, "Not Connected")
VORNU_ID_EXCEPTION(EIdConnectTimeout, EIdException, "Connect timed out.")
VORNU_ID_EXCEPTION(EIdReadTimeout, EIdException, "Read Timeout")
VORNU_ID_EXCEPTION(EIdMaxLineLengthExceeded, EIdException, "Max line length exceeded.")
VORNU_ID_EXCEPTION(EIdCouldNotBindSocket, EIdException, "Could not bind socket. Address and port are already in use.")
VORNU_ID_EXCEPTION(EIdTerminateThreadsTimeout, EIdException, "Terminate Thread Timeout")

#undef VORNU_ID_EXCEPTION

// A socket call failed: the message is "Socket Error # <number>" CR LF "<text>" with the Winsock number, also on
// platforms whose own numbers differ.
class EIdSocketError : public EIdException {
public:
    explicit EIdSocketError(int AWinsockError);
    const char *ClassName() const override { return "EIdSocketError"; }
    int LastError() const { return FLastError; }

private:
    int FLastError;
};
