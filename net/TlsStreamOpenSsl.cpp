#include "TlsStreamPlatform.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <mutex>

#include <signal.h>

namespace {

using TClock = std::chrono::steady_clock;

struct TSslFree {
    void operator()(SSL *ASsl) const { SSL_free(ASsl); }
    void operator()(SSL_CTX *AContext) const { SSL_CTX_free(AContext); }
    void operator()(X509 *ACertificate) const { X509_free(ACertificate); }
    void operator()(SSL_SESSION *ASession) const { SSL_SESSION_free(ASession); }
};

// The latest session each bridge gave, by everything its check depends on (address, port, name, anchors, pin), so that
// a session is offered again only where it was checked as the next one would be. A session is taken when offered:
// the handshake that offers it brings a fresh one (TLS 1.3 tickets are for one use). Resumption spares the server's
// certificate check and a round trip of TLS 1.2; what the first handshake checked (chain, name) stays with the
// session, and the pin is compared again on every connection against the certificate the session carries.
class TSessionCache {
public:
    static TSessionCache &Shared() {
        static TSessionCache cache;
        return cache;
    }
    std::unique_ptr<SSL_SESSION, TSslFree> Take(const std::string &AKey) {
        std::lock_guard<std::mutex> guard(FLock);
        auto found = FSessions.find(AKey);
        if (found == FSessions.end())
            return nullptr;
        std::unique_ptr<SSL_SESSION, TSslFree> session = std::move(found->second);
        FSessions.erase(found);
        return session;
    }
    void Keep(const std::string &AKey, SSL_SESSION *ASession) {
        std::lock_guard<std::mutex> guard(FLock);
        if (FSessions.size() >= kMostKept && FSessions.find(AKey) == FSessions.end())
            FSessions.erase(FSessions.begin()); // bounded: a key made by hand-edited settings cannot grow it
        FSessions[AKey].reset(ASession);
    }

private:
    static constexpr std::size_t kMostKept = 64;
    std::mutex FLock;
    std::map<std::string, std::unique_ptr<SSL_SESSION, TSslFree>> FSessions;
};

// Where a connection's new sessions go: the key of its bridge, held by the SSL object.
int SessionKeyIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// The session a handshake (or a TLS 1.3 ticket after it) made; returning 1 keeps the reference.
int KeepNewSession(SSL *ASsl, SSL_SESSION *ASession) {
    const auto *key = static_cast<const std::string *>(SSL_get_ex_data(ASsl, SessionKeyIndex()));
    if (!key || !SSL_SESSION_is_resumable(ASession))
        return 0;
    TSessionCache::Shared().Keep(*key, ASession);
    return 1;
}

// Once the handshake is done OpenSSL writes its records to memory, and FOutput sends them (see TTlsOutput).
class TOpenSslStream : public TByteStream {
public:
    TOpenSslStream(socket_t ASocket, SSL *ASsl, std::unique_ptr<std::string> ASessionKey, BIO *AWritten)
        : FSocket(ASocket), FSsl(ASsl), FSessionKey(std::move(ASessionKey)), FWritten(AWritten), FOutput(ASocket) {
        SSL_set0_wbio(FSsl, FWritten);
    }
    ~TOpenSslStream() override { SSL_free(FSsl); }

    TWaitResult Wait(TWaitFor AFor, int ATimeoutMs, socket_t AWake) override {
        {
            std::lock_guard<std::mutex> guard(FLock);
            // Decrypted bytes, or an end a receive took with the bytes before it, wait in the stream: the socket may
            // have nothing more to tell, as after a close_notify without a TCP end.
            if (AFor == TWaitFor::Readable &&
                (SSL_pending(FSsl) > 0 || FBroken || (SSL_get_shutdown(FSsl) & SSL_RECEIVED_SHUTDOWN)))
                return TWaitResult::Ready;
        }
        return wait_socket(FSocket, AFor, ATimeoutMs, AWake);
    }

    // Takes the records that are there one after another, up to ALength: one wait serves many records.
    TTransfer Receive(char *ABuffer, std::size_t ALength) override {
        std::lock_guard<std::mutex> guard(FLock);
        if (FAnswersPiledUp)
            return {TStreamResult::Failed, 0, kTlsLinkBroken};
        std::size_t total = 0;
        while (total < ALength) {
            ERR_clear_error();
            int received =
                SSL_read(FSsl, ABuffer + total, static_cast<int>(std::min<std::size_t>(ALength - total, INT_MAX)));
            if (received <= 0) {
                TTransfer unmoved = Unmoved(received);
                if (total == 0) {
                    SendWhatTheReadWrote();
                    return unmoved;
                }
                break; // what came goes now; an end or a failure shows again at the next receive
            }
            total += static_cast<std::size_t>(received);
        }
        SendWhatTheReadWrote();
        return {TStreamResult::Received, total};
    }

    TTransfer Send(const char *AData, std::size_t ALength) override {
        std::lock_guard<std::mutex> guard(FLock);
        if (FOutput.RecordOnItsWay())
            return FOutput.Continue();
        ERR_clear_error();
        int sent = SSL_write(FSsl, AData, static_cast<int>(std::min<std::size_t>(ALength, kMostRecordPlain)));
        if (sent <= 0) {
            TTransfer moved = Unmoved(sent);
            if (moved.Result == TStreamResult::Closed)
                moved = {TStreamResult::Failed, 0, kWsaShutdown};
            return moved;
        }
        return FOutput.Start(TakeWritten(), static_cast<std::size_t>(sent));
    }

    // close_notify first, then the TCP half-close; what the bridge still sends is read as before.
    void ShutdownSend() override {
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (!FBroken && FOutput.MayClose()) {
                SSL_shutdown(FSsl);
                FOutput.AddOwn(TakeWritten());
            }
            FOutput.Close();
        }
        shutdown_send(FSocket);
    }

private:
    static constexpr std::size_t kMostRecordPlain = 16384; // one record's bytes: FOutput holds one record at most

    // FLock held, as in every function below.
    std::string TakeWritten() {
        std::string bytes(BIO_ctrl_pending(FWritten), '\0');
        if (!bytes.empty())
            BIO_read(FWritten, &bytes[0], static_cast<int>(bytes.size()));
        return bytes;
    }

    // A read may have to answer (a TLS 1.3 key update) or tell why it fails (an alert).
    void SendWhatTheReadWrote() {
        if (BIO_ctrl_pending(FWritten) > 0 && !FOutput.AddOwn(TakeWritten()))
            FBroken = FAnswersPiledUp = true; // the front asks for answers and takes none
    }

    TTransfer Unmoved(int AResult) {
        switch (SSL_get_error(FSsl, AResult)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            return {TStreamResult::WouldBlock};
        case SSL_ERROR_ZERO_RETURN:
            return {TStreamResult::Closed}; // the bridge's close_notify
        case SSL_ERROR_SYSCALL: {
            int error = last_socket_error();
            if (would_block(error))
                return {TStreamResult::WouldBlock};
            FBroken = true;
            return {TStreamResult::Failed, 0, error != 0 ? error : kTlsLinkBroken};
        }
        default: {
            FBroken = true;
            const int reason = ERR_GET_REASON(ERR_peek_last_error());
            const bool tooLong = reason == SSL_R_ENCRYPTED_LENGTH_TOO_LONG || reason == SSL_R_PACKET_LENGTH_TOO_LONG ||
                                 reason == SSL_R_DATA_LENGTH_TOO_LONG;
            return {TStreamResult::Failed, 0, tooLong ? kTlsRecordTooLong : kTlsLinkBroken};
        }
        }
    }

    const socket_t FSocket;
    SSL *const FSsl;
    const std::unique_ptr<std::string> FSessionKey; // where the tickets that come after the handshake go
    BIO *const FWritten;                            // the SSL object's, where it writes
    std::mutex FLock; // one SSL object serves the reading and the writing thread
    TTlsOutput FOutput;
    bool FBroken = false; // after a fatal error no close_notify may be sent
    bool FAnswersPiledUp = false;
};

std::string LastSslReason() {
    const char *reason = ERR_reason_error_string(ERR_peek_last_error());
    return reason ? reason : "невідома причина";
}

// Set on the connection when the front has asked for a client certificate, which this client never has.
int CertificateAskedIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int AnswerWithoutCertificate(SSL *ASsl, X509 **, EVP_PKEY **) {
    SSL_set_ex_data(ASsl, CertificateAskedIndex(), ASsl);
    return 0;
}

// During the handshake OpenSSL writes to its socket with write(), which raises SIGPIPE once the bridge has gone (a
// front that closes at once): that must end the session with an error, not the whole process. A handler the program
// set itself stays as it is.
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
        RefuseTls(TTlsRefusal::HandshakeFailed, LastSslReason());
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // OpenSSL takes one handshake message at a time: the certificate list is the one that may be long.
    SSL_CTX_set_max_cert_list(context.get(), kMostHandshakeBytes);
    SSL_CTX_set_client_cert_cb(context.get(), AnswerWithoutCertificate);
    // Sessions are kept by TSessionCache, which knows the bridge; no early data is ever sent (the request line carries
    // the password and must not be replayable), and none is asked for.
    SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context.get(), KeepNewSession);
    SSL_CTX_set_max_early_data(context.get(), 0);
    if (!AOptions.Fingerprint.empty()) {
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr); // the pin alone decides, after the handshake
    } else {
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
        bool loaded = AOptions.CaFile.empty()
                          ? SSL_CTX_set_default_verify_paths(context.get()) == 1
                          : SSL_CTX_load_verify_locations(context.get(), AOptions.CaFile.c_str(), nullptr) == 1;
        if (!loaded)
            RefuseTls(TTlsRefusal::CaFileUnreadable, AOptions.CaFile);
    }
    madeFor = key;
    made = context;
    return made;
}

// SNI and the name check: an address is matched against the certificate's IP entries and sent as no name; a name
// against its DNS entries only, never its subject.
void NameTheBridge(SSL *ASsl, const std::string &AName) {
    X509_VERIFY_PARAM *check = SSL_get0_param(ASsl);
    bool named = false;
    if (IsAddress(AName)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(check, AName.c_str()) == 1;
    } else {
        SSL_set_tlsext_host_name(ASsl, AName.c_str());
        X509_VERIFY_PARAM_set_hostflags(check,
                                        X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        named = SSL_set1_host(ASsl, AName.c_str()) == 1;
    }
    if (!named) // no name to check would let any certificate of the chain pass
        RefuseTls(TTlsRefusal::WrongName, AName);
}

TChainVerdict VerdictOf(long AVerified, const std::string &AName) {
    TChainVerdict verdict;
    switch (AVerified) {
    case X509_V_OK:
        verdict.Passed = true;
        break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        verdict.Reason = TTlsRefusal::Expired;
        break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        verdict.Reason = TTlsRefusal::WrongName;
        verdict.Detail = AName;
        break;
    case X509_V_ERR_INVALID_PURPOSE:
        verdict.Reason = TTlsRefusal::NotForServers;
        break;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        verdict.Reason = TTlsRefusal::Untrusted;
        break;
    default:
        verdict.Detail = X509_verify_cert_error_string(AVerified);
    }
    return verdict;
}

// A verification failure is the certificate's; without a pin it is reported as the check's verdict. Every other
// failure has its own reason, pinned or not.
[[noreturn]] void ThrowHandshakeFailure(SSL *ASsl, int ASslError, bool APinned, const std::string &AName) {
    const TChainVerdict verdict = VerdictOf(SSL_get_verify_result(ASsl), AName);
    if (!APinned && !verdict.Passed)
        RefuseTls(verdict.Reason, verdict.Detail);
    const bool certificateAsked = SSL_get_ex_data(ASsl, CertificateAskedIndex()) != nullptr;
    if (ASslError == SSL_ERROR_SYSCALL) {
        // A front refusing a client without a certificate may reset the connection before its alert is read.
        if (certificateAsked)
            RefuseTls(TTlsRefusal::ClientCertificateWanted);
        if (int error = last_socket_error())
            throw EIdSocketError(error);
        RefuseTls(TTlsRefusal::ClosedInHandshake);
    }
    switch (ERR_GET_REASON(ERR_peek_last_error())) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_VERSION_TOO_LOW:
        RefuseTls(TTlsRefusal::OldProtocol);
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_HTTP_REQUEST:
    case SSL_R_HTTPS_PROXY_REQUEST:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_UNEXPECTED_RECORD:
        RefuseTls(TTlsRefusal::NotTls);
    case SSL_R_EXCESSIVE_MESSAGE_SIZE:
        RefuseTls(TTlsRefusal::HandshakeTooLarge);
    default:
        if (certificateAsked)
            RefuseTls(TTlsRefusal::ClientCertificateWanted);
        RefuseTls(TTlsRefusal::HandshakeFailed, LastSslReason());
    }
}

void RunHandshake(SSL *ASsl, socket_t ASocket, int ATimeoutMs, socket_t AWake, bool APinned, const std::string &AName) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
    for (;;) {
        ERR_clear_error();
        int result = SSL_connect(ASsl);
        if (result == 1)
            return;
        int error = SSL_get_error(ASsl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            ThrowHandshakeFailure(ASsl, error, APinned, AName);
        WaitForHandshake(ASocket, error == SSL_ERROR_WANT_READ ? TWaitFor::Readable : TWaitFor::Writable, deadline,
                         AWake);
    }
}

TTlsPeer DescribePeer(SSL *ASsl) {
    std::unique_ptr<X509, TSslFree> certificate(SSL_get1_peer_certificate(ASsl));
    if (!certificate)
        RefuseTls(TTlsRefusal::NoCertificate);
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

// The bridge as its sessions are kept: the address and port connected to, the name checked and how it is checked.
std::string SessionKey(socket_t ASocket, const std::string &AName, const TTlsOptions &AOptions, const std::string &APin) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(static_cast<int>(ASocket), reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return std::string();
    return std::to_string(peer.sin_addr.s_addr) + ':' + std::to_string(ntohs(peer.sin_port)) + '\n' + AName + '\n' +
           AOptions.CaFile + '\n' + APin;
}

} // namespace

// OpenSSL's sessions are TSessionCache's, by bridge: a tunnel's links share nothing more.
class TTlsSessionShare {};

std::shared_ptr<TTlsSessionShare> NewTlsSessionShare() {
    return std::make_shared<TTlsSessionShare>();
}

std::unique_ptr<TByteStream> StartTlsClient(socket_t ASocket, const TTlsOptions &AOptions, const std::string &AHost,
                                            int ATimeoutMs, socket_t AWake, TTlsPeer &APeer,
                                            const std::shared_ptr<TTlsSessionShare> &) {
    const std::string pin = CheckedPin(AOptions);
    std::shared_ptr<SSL_CTX> context = ContextFor(AOptions);
    std::unique_ptr<SSL, TSslFree> ssl(SSL_new(context.get()));
    if (!ssl || SSL_set_fd(ssl.get(), static_cast<int>(ASocket)) != 1)
        RefuseTls(TTlsRefusal::HandshakeFailed, LastSslReason());
    const std::string name = CheckedName(AOptions, AHost);
    NameTheBridge(ssl.get(), name);
    auto key = std::make_unique<std::string>(SessionKey(ASocket, name, AOptions, pin));
    if (!key->empty()) {
        SSL_set_ex_data(ssl.get(), SessionKeyIndex(), key.get());
        if (auto offered = TSessionCache::Shared().Take(*key))
            SSL_set_session(ssl.get(), offered.get());
    }
    RunHandshake(ssl.get(), ASocket, ATimeoutMs, AWake, !pin.empty(), name);
    APeer = DescribePeer(ssl.get());
    APeer.Resumed = SSL_session_reused(ssl.get()) == 1;
    // Without a pin OpenSSL has checked the chain and the name during the handshake; the verdict is asked again. A
    // resumed session carries the verdict and the certificate of its first handshake.
    CheckPinOrChain(pin, APeer, [&] { return VerdictOf(SSL_get_verify_result(ssl.get()), name); });
    BIO *written = BIO_new(BIO_s_mem());
    if (!written)
        RefuseTls(TTlsRefusal::HandshakeFailed, LastSslReason());
    return std::make_unique<TOpenSslStream>(ASocket, ssl.release(), std::move(key), written);
}
