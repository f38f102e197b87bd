#include "TlsCredentialsWin.h"

#include <schannel.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "TlsCertificateWin.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_MANUAL_CRED_VALIDATION;
constexpr std::size_t kRawChunk = 16384 + 512; // one TLS record with its framing
constexpr char kAlertRecord = 21;              // a TLS 1.2 record's content type, its first byte

// The security context of one link, with the credentials it was made on (the tunnel's) and the name it was made for:
// every later call on the context gives the same two. Freed with the link, the context first.
struct TSchannelLink {
    std::shared_ptr<TTlsSessionShare> Share;
    std::wstring Target; // the bridge's name, empty for an address (which is never a server name indication)
    CtxtHandle Context{};
    bool HasContext = false;
    TSchannelLink() = default;
    TSchannelLink(const TSchannelLink &) = delete;
    TSchannelLink &operator=(const TSchannelLink &) = delete;
    ~TSchannelLink() {
        if (HasContext)
            DeleteSecurityContext(&Context);
    }
    CredHandle *Credentials() const { return Share->Credentials(); }
    SEC_WCHAR *TargetName() { return Target.empty() ? nullptr : &Target[0]; }
};

// What the front has sent during the handshake: the bytes Schannel has not taken yet, and how much came in all,
// which kMostHandshakeBytes bounds.
struct THandshakeInput {
    std::string Raw;
    std::string First; // the first bytes, which tell a TLS answer from another protocol's
    std::size_t Received = 0;
    bool CertificateAsked = false; // the front asked for a client certificate, which this client never has
};

void SendAllWithin(socket_t ASocket, const char *AData, std::size_t ALength, TClock::time_point ADeadline,
                   socket_t AWake) {
    while (ALength > 0) {
        long sent = send_some(ASocket, AData, ALength);
        if (sent > 0) {
            AData += sent;
            ALength -= static_cast<std::size_t>(sent);
            continue;
        }
        int error = last_socket_error();
        if (!would_block(error))
            throw EIdSocketError(error);
        WaitForHandshake(ASocket, TWaitFor::Writable, ADeadline, AWake);
    }
}

void ReceiveMoreWithin(socket_t ASocket, THandshakeInput &AInput, TClock::time_point ADeadline, socket_t AWake) {
    char chunk[kRawChunk];
    for (;;) {
        long received = receive_some(ASocket, chunk, sizeof chunk);
        if (received > 0) {
            const auto count = static_cast<std::size_t>(received);
            AInput.First.append(chunk, std::min(count, 2 - std::min<std::size_t>(AInput.First.size(), 2)));
            if (!OpensTlsRecord(AInput.First))
                RefuseTls(TTlsRefusal::NotTls);
            AInput.Received += count;
            if (AInput.Received > kMostHandshakeBytes)
                RefuseTls(TTlsRefusal::HandshakeTooLarge);
            AInput.Raw.append(chunk, count);
            return;
        }
        // A front refusing a client without a certificate may reset the connection before its alert is read.
        int error = received < 0 ? last_socket_error() : 0;
        if (AInput.CertificateAsked && !would_block(error))
            RefuseTls(TTlsRefusal::ClientCertificateWanted);
        if (received == 0)
            RefuseTls(TTlsRefusal::ClosedInHandshake);
        if (!would_block(error))
            throw EIdSocketError(error);
        WaitForHandshake(ASocket, TWaitFor::Readable, ADeadline, AWake);
    }
}

// The bridge's answer to our hello says it speaks only an older protocol: a protocol_version alert, or a
// ServerHello below TLS 1.2. Schannel's own status for that differs between versions of Windows and Wine.
bool AnswersWithOldProtocol(const std::string &ARaw) {
    auto byte = [&ARaw](std::size_t AAt) { return static_cast<unsigned char>(ARaw[AAt]); };
    if (ARaw.size() >= 7 && byte(0) == 0x15)
        return byte(6) == 70;
    return ARaw.size() >= 11 && byte(0) == 0x16 && byte(5) == 0x02 && (byte(9) << 8 | byte(10)) < 0x0303;
}

[[noreturn]] void ThrowHandshakeFailure(SECURITY_STATUS AStatus, const THandshakeInput &AInput) {
    if (AStatus == SEC_E_UNSUPPORTED_FUNCTION || AStatus == SEC_E_ALGORITHM_MISMATCH ||
        AnswersWithOldProtocol(AInput.Raw))
        RefuseTls(TTlsRefusal::OldProtocol);
    if (AInput.CertificateAsked)
        RefuseTls(TTlsRefusal::ClientCertificateWanted);
    RefuseTls(TTlsRefusal::HandshakeFailed, StatusText(AStatus));
}

// Runs the handshake to its end; bytes that came behind it stay in AInput.Raw for the stream.
void RunHandshake(TSchannelLink &ALink, socket_t ASocket, TClock::time_point ADeadline, socket_t AWake,
                  THandshakeInput &AInput) {
    DWORD flags = kContextFlags;
    for (bool first = true;; first = false) {
        SecBuffer input[2] = {{static_cast<ULONG>(AInput.Raw.size()), SECBUFFER_TOKEN, &AInput.Raw[0]},
                              {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inputs{SECBUFFER_VERSION, 2, input};
        SecBuffer output{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outputs{SECBUFFER_VERSION, 1, &output};
        ULONG granted = 0;
        SECURITY_STATUS status = InitializeSecurityContextW(
            ALink.Credentials(), first ? nullptr : &ALink.Context, ALink.TargetName(), flags, 0, 0,
            first ? nullptr : &inputs, 0, first ? &ALink.Context : nullptr, &outputs, &granted, nullptr);
        if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK))
            ALink.HasContext = true;
        if (output.pvBuffer) {
            std::string token(static_cast<const char *>(output.pvBuffer), output.cbBuffer);
            FreeContextBuffer(output.pvBuffer);
            if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)
                SendAllWithin(ASocket, token.data(), token.size(), ADeadline, AWake);
        }
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            ReceiveMoreWithin(ASocket, AInput, ADeadline, AWake);
            continue;
        }
        // The front asks for a client certificate: the same input again, answered with none. A front that demands
        // one then refuses, and that refusal is reported as such.
        if (status == SEC_I_INCOMPLETE_CREDENTIALS && !(flags & ISC_REQ_USE_SUPPLIED_CREDS)) {
            AInput.CertificateAsked = true;
            flags |= ISC_REQ_USE_SUPPLIED_CREDS;
            continue;
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED)
            ThrowHandshakeFailure(status, AInput);
        if (!first)
            AInput.Raw =
                input[1].BufferType == SECBUFFER_EXTRA ? AInput.Raw.substr(AInput.Raw.size() - input[1].cbBuffer) : "";
        if (status == SEC_E_OK)
            return;
        if (AInput.Raw.empty())
            ReceiveMoreWithin(ASocket, AInput, ADeadline, AWake);
    }
}

TTlsPeer DescribePeer(TSchannelLink &ALink, PCCERT_CONTEXT ACertificate) {
    TTlsPeer peer;
    SecPkgContext_ConnectionInfo connection{};
    QueryContextAttributesW(&ALink.Context, SECPKG_ATTR_CONNECTION_INFO, &connection);
    peer.Protocol = (connection.dwProtocol & SP_PROT_TLS1_3) ? "TLSv1.3" : "TLSv1.2";
    peer.Subject = CertificateSubject(ACertificate);
    peer.Fingerprint = CertificateFingerprint(ACertificate);
    // Wine's Schannel does not know the attribute (and resumes nothing).
    SecPkgContext_SessionInfo session{};
    peer.Resumed = QueryContextAttributesW(&ALink.Context, SECPKG_ATTR_SESSION_INFO, &session) == SEC_E_OK &&
                   (session.dwFlags & SSL_SESSION_RECONNECT);
    return peer;
}

class TSchannelStream : public TByteStream {
public:
    TSchannelStream(socket_t ASocket, std::unique_ptr<TSchannelLink> ALink, std::string ARaw, bool ATls13)
        : FSocket(ASocket), FLink(std::move(ALink)), FTls13(ATls13), FOutput(ASocket), FRaw(std::move(ARaw)) {
        QueryContextAttributesW(&FLink->Context, SECPKG_ATTR_STREAM_SIZES, &FSizes);
        DecryptAll();
    }

    TWaitResult Wait(TWaitFor AFor, int ATimeoutMs, socket_t AWake) override {
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (AFor == TWaitFor::Readable && (!FPlain.empty() || FEnded || FBroken))
                return TWaitResult::Ready; // decrypted bytes, or the end, wait in the stream
        }
        return wait_socket(FSocket, AFor, ATimeoutMs, AWake);
    }

    TTransfer Receive(char *ABuffer, std::size_t ALength) override {
        std::lock_guard<std::mutex> guard(FLock);
        for (;;) {
            if (!FPlain.empty()) {
                std::size_t count = std::min(ALength, FPlain.size());
                FPlain.copy(ABuffer, count);
                FPlain.erase(0, count);
                return {TStreamResult::Received, count};
            }
            if (FEnded)
                return {TStreamResult::Closed};
            if (FBroken)
                return {TStreamResult::Failed, 0, FBrokenError};
            char chunk[kRawChunk];
            long received = receive_some(FSocket, chunk, sizeof chunk);
            if (received == 0)
                FBroken = true; // a TCP end without close_notify
            if (received <= 0) {
                int error = received < 0 ? last_socket_error() : kTlsLinkBroken;
                return would_block(error) ? TTransfer{TStreamResult::WouldBlock}
                                          : TTransfer{TStreamResult::Failed, 0, error};
            }
            FRaw.append(chunk, static_cast<std::size_t>(received));
            DecryptAll();
        }
    }

    TTransfer Send(const char *AData, std::size_t ALength) override {
        std::lock_guard<std::mutex> guard(FLock);
        if (FOutput.RecordOnItsWay())
            return FOutput.Continue();
        std::size_t count = std::min<std::size_t>(ALength, FSizes.cbMaximumMessage);
        std::string record;
        if (!Encrypt(AData, count, record))
            return {TStreamResult::Failed, 0, kTlsLinkBroken};
        return FOutput.Start(std::move(record), count);
    }

    // close_notify first, then the TCP half-close; what the bridge still sends is read as before.
    void ShutdownSend() override {
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (!FBroken && FOutput.MayClose())
                SendCloseNotify();
            FOutput.Close();
        }
        shutdown_send(FSocket);
    }

private:
    // FLock held, as in every function below.
    void DecryptAll() {
        while (!FEnded && !FBroken) {
            if (FPostHandshake) {
                TakePostHandshake();
                if (FPostHandshake)
                    return; // it waits for more bytes
                continue;
            }
            if (FRaw.empty())
                return;
            if (FRaw.size() >= 5 &&
                5u + (static_cast<unsigned char>(FRaw[3]) << 8 | static_cast<unsigned char>(FRaw[4])) >
                    kMostRecordBytes) {
                FBroken = true; // refused by its header, before the rest of it is buffered
                FBrokenError = kTlsRecordTooLong;
                return;
            }
            SecBuffer buffers[4] = {{static_cast<ULONG>(FRaw.size()), SECBUFFER_DATA, &FRaw[0]},
                                    {0, SECBUFFER_EMPTY, nullptr},
                                    {0, SECBUFFER_EMPTY, nullptr},
                                    {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
            const bool alert = FRaw[0] == kAlertRecord;
            SECURITY_STATUS status = DecryptMessage(&FLink->Context, &description, 0, nullptr);
            if (status == SEC_E_INCOMPLETE_MESSAGE)
                return;
            // Wine's Schannel takes a TLS 1.2 close_notify without a word: an alert that decrypts is the bridge's
            // close, as a fatal one fails to. TLS 1.2 keeps a record's type in clear; TLS 1.3 hides it, and Schannel
            // says SEC_I_CONTEXT_EXPIRED there (Wine offers no TLS 1.3).
            if (status == SEC_I_CONTEXT_EXPIRED || (status == SEC_E_OK && alert && !FTls13)) {
                FEnded = true; // the bridge's close_notify
                return;
            }
            // A renegotiation is refused: one under TLS 1.2 would show a certificate that no check has seen. Under
            // TLS 1.3 the status stands for the handshake messages that follow the handshake.
            if (status != SEC_E_OK && !(status == SEC_I_RENEGOTIATE && FTls13)) {
                FBroken = true; // a broken record, or a renegotiation
                return;
            }
            std::string extra;
            for (const SecBuffer &buffer : buffers) {
                if (buffer.BufferType == SECBUFFER_DATA)
                    FPlain.append(static_cast<const char *>(buffer.pvBuffer), buffer.cbBuffer);
                else if (buffer.BufferType == SECBUFFER_EXTRA)
                    extra.assign(FRaw.data() + FRaw.size() - buffer.cbBuffer, buffer.cbBuffer);
            }
            FRaw.swap(extra);
            FPostHandshake = status == SEC_I_RENEGOTIATE;
        }
    }

    // A session ticket or a key update of TLS 1.3, which DecryptMessage has taken: InitializeSecurityContext finishes
    // it with the bytes behind it, and gives back those it does not take (records of application data) for
    // DecryptMessage. It may answer (a key update of our own): the answer goes before the next record.
    void TakePostHandshake() {
        if (FRaw.size() > kMostHandshakeBytes) {
            FBroken = true; // it never finishes: the bytes behind it are not held without bound
            return;
        }
        SecBuffer input[2] = {{static_cast<ULONG>(FRaw.size()), SECBUFFER_TOKEN, FRaw.empty() ? nullptr : &FRaw[0]},
                              {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inputs{SECBUFFER_VERSION, 2, input};
        SecBuffer output{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outputs{SECBUFFER_VERSION, 1, &output};
        ULONG granted = 0;
        SECURITY_STATUS status =
            InitializeSecurityContextW(FLink->Credentials(), &FLink->Context, FLink->TargetName(), kContextFlags, 0,
                                       0, &inputs, 0, nullptr, &outputs, &granted, nullptr);
        if (output.pvBuffer) {
            if (status == SEC_E_OK &&
                !FOutput.AddOwn(std::string(static_cast<const char *>(output.pvBuffer), output.cbBuffer)))
                status = SEC_E_INSUFFICIENT_MEMORY; // the front asks for answers and takes none
            FreeContextBuffer(output.pvBuffer);
        }
        if (status == SEC_E_INCOMPLETE_MESSAGE)
            return; // more bytes first; nothing was taken
        if (status != SEC_E_OK) {
            FBroken = true; // a handshake of its own (a renegotiation), or a failure
            return;
        }
        FRaw = input[1].BufferType == SECBUFFER_EXTRA ? FRaw.substr(FRaw.size() - input[1].cbBuffer) : std::string();
        FPostHandshake = false;
    }

    bool Encrypt(const char *AData, std::size_t ALength, std::string &ARecord) {
        ARecord.assign(FSizes.cbHeader + ALength + FSizes.cbTrailer, '\0');
        std::copy(AData, AData + ALength, &ARecord[FSizes.cbHeader]);
        SecBuffer buffers[4] = {{FSizes.cbHeader, SECBUFFER_STREAM_HEADER, &ARecord[0]},
                                {static_cast<ULONG>(ALength), SECBUFFER_DATA, &ARecord[FSizes.cbHeader]},
                                {FSizes.cbTrailer, SECBUFFER_STREAM_TRAILER, &ARecord[FSizes.cbHeader + ALength]},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
        if (EncryptMessage(&FLink->Context, 0, &description, 0) != SEC_E_OK)
            return false;
        ARecord.resize(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
        return true;
    }

    void SendCloseNotify() {
        DWORD type = SCHANNEL_SHUTDOWN;
        SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
        SecBufferDesc controls{SECBUFFER_VERSION, 1, &control};
        if (ApplyControlToken(&FLink->Context, &controls) != SEC_E_OK)
            return;
        SecBuffer output{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outputs{SECBUFFER_VERSION, 1, &output};
        ULONG granted = 0;
        InitializeSecurityContextW(FLink->Credentials(), &FLink->Context, FLink->TargetName(), kContextFlags, 0, 0,
                                   nullptr, 0, nullptr, &outputs, &granted, nullptr);
        if (output.pvBuffer) {
            FOutput.AddOwn(std::string(static_cast<const char *>(output.pvBuffer), output.cbBuffer)); // a few bytes
            FreeContextBuffer(output.pvBuffer);
        }
    }

    const socket_t FSocket;
    std::unique_ptr<TSchannelLink> FLink;
    const bool FTls13;
    SecPkgContext_StreamSizes FSizes{};
    std::mutex FLock; // one security context serves the reading and the writing thread
    TTlsOutput FOutput;
    std::string FRaw;            // received, not yet decrypted
    std::string FPlain;          // decrypted, not yet taken
    bool FPostHandshake = false; // a handshake message after the handshake waits for InitializeSecurityContext
    bool FEnded = false;
    bool FBroken = false;
    int FBrokenError = kTlsLinkBroken;
};

} // namespace

std::unique_ptr<TByteStream> StartTlsClient(socket_t ASocket, const TTlsOptions &AOptions, const std::string &AHost,
                                            int ATimeoutMs, socket_t AWake, TTlsPeer &APeer,
                                            const std::shared_ptr<TTlsSessionShare> &AShare) {
    const std::string pin = CheckedPin(AOptions);
    const std::string name = CheckedName(AOptions, AHost);
    const auto deadline = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
    auto link = std::make_unique<TSchannelLink>();
    link->Share = AShare ? AShare : NewTlsSessionShare();
    link->Credentials(); // a failure to acquire them is the link's, before any byte goes
    if (!IsAddress(name))
        link->Target.assign(name.begin(), name.end()); // host names are ASCII
    THandshakeInput input;
    RunHandshake(*link, ASocket, deadline, AWake, input);
    // A resumed session shows the certificate of its first handshake, which is checked again as at that handshake.
    PCCERT_CONTEXT certificate = nullptr;
    if (QueryContextAttributesW(&link->Context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK ||
        !certificate)
        RefuseTls(TTlsRefusal::NoCertificate);
    try {
        APeer = DescribePeer(*link, certificate);
        CheckPinOrChain(pin, APeer, [&] { return CheckChainAndName(certificate, AOptions, name, deadline); });
    } catch (...) {
        CertFreeCertificateContext(certificate);
        throw;
    }
    CertFreeCertificateContext(certificate);
    const bool tls13 = APeer.Protocol == "TLSv1.3";
    return std::make_unique<TSchannelStream>(ASocket, std::move(link), std::move(input.Raw), tls13);
}
