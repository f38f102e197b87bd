#pragma once
// Winsock's error numbers, each named once. Every error number that leaves the socket layer is one of these, on every
// platform, so the messages built from them read the same everywhere.

enum : int {
    kWsaInterrupted = 10004,
    kWsaBadHandle = 10009,
    kWsaAccessDenied = 10013,
    kWsaBadAddress = 10014,
    kWsaInvalidArgument = 10022,
    kWsaTooManySockets = 10024,
    kWsaWouldBlock = 10035,
    kWsaInProgress = 10036,
    kWsaAlreadyInProgress = 10037,
    kWsaNotSocket = 10038,
    kWsaDestinationRequired = 10039,
    kWsaMessageTooLong = 10040,
    kWsaWrongProtocolType = 10041,
    kWsaBadProtocolOption = 10042,
    kWsaProtocolNotSupported = 10043,
    kWsaSocketTypeNotSupported = 10044,
    kWsaOperationNotSupported = 10045,
    kWsaProtocolFamilyNotSupported = 10046,
    kWsaAddressFamilyNotSupported = 10047,
    kWsaAddrInUse = 10048,
    kWsaAddrNotAvail = 10049,
    kWsaNetworkDown = 10050,
    kWsaNetworkUnreachable = 10051,
    kWsaNetworkReset = 10052,
    kWsaConnAborted = 10053,
    kWsaConnReset = 10054,
    kWsaNoBufferSpace = 10055,
    kWsaAlreadyConnected = 10056,
    kWsaNotConnected = 10057,
    kWsaShutdown = 10058,
    kWsaTimedOut = 10060,
    kWsaConnRefused = 10061,
    kWsaHostDown = 10064,
    kWsaHostUnreachable = 10065,
    kWsaNotInitialised = 10093,
    kWsaHostNotFound = 11001,
    kWsaTryAgain = 11002,
    kWsaNoRecovery = 11003,
    kWsaNoData = 11004,
};

// The text of a Winsock error number, "" for a number without one.
const char *WinsockErrorText(int AWinsockError);
// The Winsock number of a POSIX errno value; a value without one passes unchanged. POSIX builds only.
int WinsockNumberOfErrno(int AErrno);
