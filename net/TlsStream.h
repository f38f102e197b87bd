#pragma once
// The encrypted stream to the bridge: a TLS client over a connected socket, with the bridge's certificate checked.
// One interface, with OpenSSL on Linux (TlsStreamOpenSsl.cpp) and Schannel on Windows (TlsStreamWin.cpp, its
// certificate check in TlsCertificateWin.cpp); the rules both follow are in TlsStream.cpp.
#include <memory>
#include <string>

#include "ByteStream.h"
#include "IdExceptions.h"

// What the check of the bridge's certificate asks. With a pin, the certificate whose SHA-256 it is passes and every
// other fails, whatever else they say; without one, the chain must lead to an anchor of CaFile (PEM), or of the
// system's store when CaFile is empty, and the certificate must name ServerName (an address: one of its IP entries).
struct TTlsOptions {
    bool Enabled = false;
    std::string Fingerprint; // 64 hex digits, in any case, colons allowed; empty: no pin
    std::string CaFile;
    std::string ServerName; // empty: the host connected to
};

// What a completed handshake tells about the link.
struct TTlsPeer {
    std::string Protocol;    // "TLSv1.2", "TLSv1.3"
    std::string Subject;     // the certificate's subject, as one line
    std::string Fingerprint; // SHA-256 of the certificate, 64 lower-case hex digits
    bool Resumed = false;    // a session of an earlier handshake was taken up again
};

// What kind of TLS failure a join met, for what the window shows of it.
enum class TTlsFailure {
    None,
    Certificate, // the bridge's certificate was refused (or it showed none)
    Protocol,    // the bridge offers nothing from TLS 1.2 on
    Handshake,   // any other failure of the handshake
    Settings,    // the link's own settings cannot be used: the pin's form, the anchors' file
};

// The handshake failed or the certificate was refused; the message says which, and never holds key material.
class ETlsError : public EIdException {
public:
    explicit ETlsError(const std::string &AMessage, TTlsFailure AKind = TTlsFailure::Handshake)
        : EIdException(AMessage), FKind(AKind) {}
    const char *ClassName() const override { return "ETlsError"; }
    TTlsFailure Kind() const { return FKind; }

private:
    TTlsFailure FKind;
};

// The pin in the form compared: lower-case hex, colons and blanks dropped; empty when that is not 64 hex digits.
std::string NormalisedFingerprint(const std::string &AText);
// The first bytes of a fingerprint for a log line: "ab:cd:ef:01:23:45:67:89...".
std::string FingerprintStart(const std::string &AFingerprint);

// What the TLS links of one tunnel share so that a later handshake can take up the session of an earlier one. Schannel
// keeps its sessions by credentials handle and server name: the share holds the tunnel's credentials, made at its
// first handshake and freed with the last link that holds them. OpenSSL's sessions are kept by bridge for the whole
// process (TlsStreamOpenSsl.cpp), and its share holds nothing.
class TTlsSessionShare;
std::shared_ptr<TTlsSessionShare> NewTlsSessionShare();

// Runs the client's handshake on the connected ASocket within ATimeoutMs: fails with EIdConnectTimeout when the time
// runs out, with EIdClosedSocket once AWake is raised, with ETlsError when the handshake or the check fails, and with
// EIdSocketError when the socket does. AHost is the name checked when AOptions names none. AShare: the tunnel's, or
// null for a link that shares nothing. The socket stays the caller's to close.
std::unique_ptr<TByteStream> StartTlsClient(socket_t ASocket, const TTlsOptions &AOptions, const std::string &AHost,
                                            int ATimeoutMs, socket_t AWake, TTlsPeer &APeer,
                                            const std::shared_ptr<TTlsSessionShare> &AShare = nullptr);
