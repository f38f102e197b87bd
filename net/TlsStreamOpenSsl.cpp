#include "TlsStream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <mutex>

#include <signal.h>

namespace {

using TClock = std::chrono::steady_clock;

// The Winsock number a broken record or a close without close_notify ends a transfer with: the link cannot be
// trusted to have carried everything.
constexpr int kTlsLinkBroken = kWsaConnReset;

struct TSslFree {
    void operator()(SSL *ASsl) const { SSL_free(ASsl); }
    void operator()(SSL_CTX *AContext) const { SSL_CTX_free(AContext); }
    void operator()(X509 *ACertificate) const { X509_free(ACertificate); }
};

class TOpenSslStream : public TByteStream {
public:
    TOpenSslStream(socket_t ASocket, SSL *ASsl) : FSocket(ASocket), FSsl(ASsl) {}
    ~TOpenSslStream() override { SSL_free(FSsl); }

    TWaitResult Wait(TWaitFor AFor, int ATimeoutMs, socket_t AWake) override {
        TWaitFor direction = AFor;
        {
            std::lock_guard<std::mutex> guard(FLock);
            // Decrypted bytes, or an end a receive took with the bytes before it, wait in the stream: the socket may
            // have nothing more to tell, as after a close_notify without a TCP end.
            if (AFor == TWaitFor::Readable &&
                (SSL_pending(FSsl) > 0 || FBroken || (SSL_get_shutdown(FSsl) & SSL_RECEIVED_SHUTDOWN)))
                return TWaitResult::Ready;
            direction = AFor == TWaitFor::Readable ? FReceiveWaitsFor : FSendWaitsFor;
        }
        return wait_socket(FSocket, direction, ATimeoutMs, AWake);
    }

    // Takes the records that are there one after another, up to ALength: one wait serves many records.
    TTransfer Receive(char *ABuffer, std::size_t ALength) override {
        std::lock_guard<std::mutex> guard(FLock);
        std::size_t total = 0;
        while (total < ALength) {
            ERR_clear_error();
            int received =
                SSL_read(FSsl, ABuffer + total, static_cast<int>(std::min<std::size_t>(ALength - total, INT_MAX)));
            if (received <= 0) {
                TTransfer unmoved = Unmoved(received, FReceiveWaitsFor);
                if (total == 0)
                    return unmoved;
                break; // what came goes now; an end or a failure shows again at the next receive
            }
            FReceiveWaitsFor = TWaitFor::Readable;
            total += static_cast<std::size_t>(received);
        }
        return {TStreamResult::Received, total};
    }

    TTransfer Send(const char *AData, std::size_t ALength) override {
        std::lock_guard<std::mutex> guard(FLock);
        ERR_clear_error();
        int sent = SSL_write(FSsl, AData, static_cast<int>(std::min<std::size_t>(ALength, INT_MAX)));
        if (sent > 0) {
            FSendWaitsFor = TWaitFor::Writable;
            return {TStreamResult::Sent, static_cast<std::size_t>(sent)};
        }
        TTransfer moved = Unmoved(sent, FSendWaitsFor);
        if (moved.Result == TStreamResult::Closed)
            moved = {TStreamResult::Failed, 0, kWsaShutdown};
        return moved;
    }

    // close_notify first, then the TCP half-close; what the bridge still sends is read as before.
    void ShutdownSend() override {
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (!FBroken)
                SSL_shutdown(FSsl);
        }
        shutdown_send(FSocket);
    }

private:
    // FLock held.
    TTransfer Unmoved(int AResult, TWaitFor &AWaitFor) {
        switch (SSL_get_error(FSsl, AResult)) {
        case SSL_ERROR_WANT_READ:
            AWaitFor = TWaitFor::Readable;
            return {TStreamResult::TimedOut};
        case SSL_ERROR_WANT_WRITE:
            AWaitFor = TWaitFor::Writable;
            return {TStreamResult::TimedOut};
        case SSL_ERROR_ZERO_RETURN:
            return {TStreamResult::Closed}; // the bridge's close_notify
        case SSL_ERROR_SYSCALL: {
            int error = last_socket_error();
            if (would_block(error))
                return {TStreamResult::TimedOut};
            FBroken = true;
            return {TStreamResult::Failed, 0, error != 0 ? error : kTlsLinkBroken};
        }
        default:
            FBroken = true;
            return {TStreamResult::Failed, 0, kTlsLinkBroken};
        }
    }

    const socket_t FSocket;
    SSL *const FSsl;
    std::mutex FLock; // one SSL object serves the reading and the writing thread
    TWaitFor FReceiveWaitsFor = TWaitFor::Readable;
    TWaitFor FSendWaitsFor = TWaitFor::Writable;
    bool FBroken = false; // after a fatal error no close_notify may be sent
};

std::string LastSslReason() {
    const char *reason = ERR_reason_error_string(ERR_peek_last_error());
    return reason ? reason : "невідома причина";
}

// OpenSSL writes to its socket with write(), which raises SIGPIPE once the bridge has gone (a front that closes at
// once, a bridge lost mid-session): that must end the session with an error, not the whole process. A handler the
// program set itself stays as it is.
void KeepSigpipeFromEndingTheProcess() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            signal(SIGPIPE, SIG_IGN);
    });
}

// One context serves every session with the same options; a new one is made when they change.
std::shared_ptr<SSL_CTX> ContextFor(const TTlsOptions &AOptions) {
    KeepSigpipeFromEndingTheProcess();
    static std::mutex lock;
    static std::string madeFor;
    static std::shared_ptr<SSL_CTX> made;
    const std::string key = AOptions.CaFile + '\n' + (AOptions.Fingerprint.empty() ? "" : "pin");
    std::lock_guard<std::mutex> guard(lock);
    if (made && madeFor == key)
        return made;
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), TSslFree());
    if (!context)
        throw ETlsError("TLS: " + LastSslReason());
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (!AOptions.Fingerprint.empty()) {
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr); // the pin alone decides, after the handshake
    } else {
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
        bool loaded = AOptions.CaFile.empty()
                          ? SSL_CTX_set_default_verify_paths(context.get()) == 1
                          : SSL_CTX_load_verify_locations(context.get(), AOptions.CaFile.c_str(), nullptr) == 1;
        if (!loaded)
            throw ETlsError("TLS: не вдалося прочитати довірені сертифікати " + AOptions.CaFile,
                            TTlsFailure::Settings);
    }
    madeFor = key;
    made = context;
    return made;
}

// SNI and the name check: an address is matched against the certificate's IP entries, a name against its DNS ones.
void NameTheBridge(SSL *ASsl, const std::string &AName) {
    X509_VERIFY_PARAM *check = SSL_get0_param(ASsl);
    if (X509_VERIFY_PARAM_set1_ip_asc(check, AName.c_str()) == 1)
        return;
    SSL_set_tlsext_host_name(ASsl, AName.c_str());
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ASsl, AName.c_str());
}

[[noreturn]] void ThrowHandshakeFailure(SSL *ASsl, int ASslError, const std::string &AName) {
    long verified = SSL_get_verify_result(ASsl);
    switch (verified) {
    case X509_V_OK:
        break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        throw ETlsError("TLS: сертифікат моста прострочений або ще не дійсний", TTlsFailure::Certificate);
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        throw ETlsError("TLS: сертифікат моста виданий не для " + AName, TTlsFailure::Certificate);
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        throw ETlsError("TLS: сертифікат моста не підписаний довіреним центром", TTlsFailure::Certificate);
    default:
        throw ETlsError(std::string("TLS: сертифікат моста відхилено: ") + X509_verify_cert_error_string(verified),
                        TTlsFailure::Certificate);
    }
    if (ASslError == SSL_ERROR_SYSCALL) {
        if (int error = last_socket_error())
            throw EIdSocketError(error);
        throw ETlsError("TLS: міст закрив з'єднання під час рукостискання");
    }
    switch (ERR_GET_REASON(ERR_peek_last_error())) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_VERSION_TOO_LOW:
    case SSL_R_WRONG_VERSION_NUMBER:
        throw ETlsError("TLS: міст не пропонує TLS 1.2 чи новішого", TTlsFailure::Protocol);
    default:
        throw ETlsError("TLS: рукостискання з мостом не вдалося: " + LastSslReason());
    }
}

void RunHandshake(SSL *ASsl, socket_t ASocket, int ATimeoutMs, socket_t AWake, const std::string &AName) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
    for (;;) {
        ERR_clear_error();
        int result = SSL_connect(ASsl);
        if (result == 1)
            return;
        int error = SSL_get_error(ASsl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            ThrowHandshakeFailure(ASsl, error, AName);
        WaitForHandshake(ASocket, error == SSL_ERROR_WANT_READ ? TWaitFor::Readable : TWaitFor::Writable, deadline,
                         AWake);
    }
}

std::string HexOf(const unsigned char *ABytes, unsigned ALength) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < ALength; ++i) {
        hex += digits[ABytes[i] >> 4];
        hex += digits[ABytes[i] & 15];
    }
    return hex;
}

TTlsPeer DescribePeer(SSL *ASsl) {
    std::unique_ptr<X509, TSslFree> certificate(SSL_get1_peer_certificate(ASsl));
    if (!certificate)
        throw ETlsError("TLS: міст не показав сертифіката", TTlsFailure::Certificate);
    TTlsPeer peer;
    peer.Protocol = SSL_get_version(ASsl);
    char subject[512];
    X509_NAME_oneline(X509_get_subject_name(certificate.get()), subject, sizeof subject);
    peer.Subject = subject;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    X509_digest(certificate.get(), EVP_sha256(), digest, &length);
    peer.Fingerprint = HexOf(digest, length);
    return peer;
}

} // namespace

std::unique_ptr<TByteStream> StartTlsClient(socket_t ASocket, const TTlsOptions &AOptions, const std::string &AHost,
                                            int ATimeoutMs, socket_t AWake, TTlsPeer &APeer) {
    const std::string pin = CheckedPin(AOptions);
    std::shared_ptr<SSL_CTX> context = ContextFor(AOptions);
    std::unique_ptr<SSL, TSslFree> ssl(SSL_new(context.get()));
    if (!ssl || SSL_set_fd(ssl.get(), static_cast<int>(ASocket)) != 1)
        throw ETlsError("TLS: " + LastSslReason());
    const std::string name = AOptions.ServerName.empty() ? AHost : AOptions.ServerName;
    NameTheBridge(ssl.get(), name);
    RunHandshake(ssl.get(), ASocket, ATimeoutMs, AWake, name);
    APeer = DescribePeer(ssl.get());
    if (!pin.empty() && APeer.Fingerprint != pin)
        throw ETlsError("TLS: відбиток сертифіката моста не збігається з tls_fingerprint", TTlsFailure::Certificate);
    return std::make_unique<TOpenSslStream>(ASocket, ssl.release());
}
