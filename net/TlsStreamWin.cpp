#define SECURITY_WIN32
#include "SocketPlatform.h"

#include <bcrypt.h>
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "TlsStream.h"

namespace {

using TClock = std::chrono::steady_clock;

// The Winsock number a broken record or a close without close_notify ends a transfer with: the link cannot be
// trusted to have carried everything.
constexpr int kTlsLinkBroken = kWsaConnReset;
constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_MANUAL_CRED_VALIDATION;
constexpr std::size_t kRawChunk = 16384 + 512; // one TLS record with its framing
constexpr char kAlertRecord = 21;               // a TLS 1.2 record's content type, its first byte

// The credentials and the security context of one link, freed with it.
struct TSchannelLink {
    CredHandle Credentials{};
    CtxtHandle Context{};
    bool HasCredentials = false;
    bool HasContext = false;
    TSchannelLink() = default;
    TSchannelLink(const TSchannelLink &) = delete;
    TSchannelLink &operator=(const TSchannelLink &) = delete;
    ~TSchannelLink() {
        if (HasContext)
            DeleteSecurityContext(&Context);
        if (HasCredentials)
            FreeCredentialsHandle(&Credentials);
    }
};

std::string StatusText(SECURITY_STATUS AStatus) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(AStatus));
    return text;
}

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

void ReceiveMoreWithin(socket_t ASocket, std::string &ARaw, TClock::time_point ADeadline, socket_t AWake) {
    char chunk[kRawChunk];
    for (;;) {
        long received = receive_some(ASocket, chunk, sizeof chunk);
        if (received > 0) {
            ARaw.append(chunk, static_cast<std::size_t>(received));
            return;
        }
        if (received == 0)
            throw ETlsError("TLS: міст закрив з'єднання під час рукостискання");
        int error = last_socket_error();
        if (!would_block(error))
            throw EIdSocketError(error);
        WaitForHandshake(ASocket, TWaitFor::Readable, ADeadline, AWake);
    }
}

void AcquireCredentials(TSchannelLink &ALink) {
    SCHANNEL_CRED credentials{};
    credentials.dwVersion = SCHANNEL_CRED_VERSION;
    credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    SECURITY_STATUS status =
        AcquireCredentialsHandleW(nullptr, const_cast<SEC_WCHAR *>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                  &credentials, nullptr, nullptr, &ALink.Credentials, nullptr);
    if (status != SEC_E_OK)
        throw ETlsError("TLS: Schannel не дав облікових даних, " + StatusText(status));
    ALink.HasCredentials = true;
}

// The bridge's answer to our hello says it speaks only an older protocol: a protocol_version alert, or a
// ServerHello below TLS 1.2. Schannel's own status for that differs between versions of Windows and Wine.
bool AnswersWithOldProtocol(const std::string &ARaw) {
    auto byte = [&ARaw](std::size_t AAt) { return static_cast<unsigned char>(ARaw[AAt]); };
    if (ARaw.size() >= 7 && byte(0) == 0x15)
        return byte(6) == 70;
    return ARaw.size() >= 11 && byte(0) == 0x16 && byte(5) == 0x02 && (byte(9) << 8 | byte(10)) < 0x0303;
}

[[noreturn]] void ThrowHandshakeFailure(SECURITY_STATUS AStatus, const std::string &ARaw) {
    if (AStatus == SEC_E_UNSUPPORTED_FUNCTION || AStatus == SEC_E_ALGORITHM_MISMATCH || AnswersWithOldProtocol(ARaw))
        throw ETlsError("TLS: міст не пропонує TLS 1.2 чи новішого", TTlsFailure::Protocol);
    throw ETlsError("TLS: рукостискання з мостом не вдалося, " + StatusText(AStatus));
}

// Runs the handshake to its end; bytes that came behind it stay in ARaw for the stream.
void RunHandshake(TSchannelLink &ALink, socket_t ASocket, const std::wstring &AName, TClock::time_point ADeadline,
                  socket_t AWake, std::string &ARaw) {
    for (bool first = true;; first = false) {
        SecBuffer input[2] = {{static_cast<ULONG>(ARaw.size()), SECBUFFER_TOKEN, &ARaw[0]},
                              {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inputs{SECBUFFER_VERSION, 2, input};
        SecBuffer output{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outputs{SECBUFFER_VERSION, 1, &output};
        ULONG granted = 0;
        SECURITY_STATUS status = InitializeSecurityContextW(
            &ALink.Credentials, first ? nullptr : &ALink.Context, const_cast<SEC_WCHAR *>(AName.c_str()), kContextFlags,
            0, 0, first ? nullptr : &inputs, 0, first ? &ALink.Context : nullptr, &outputs, &granted, nullptr);
        if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK))
            ALink.HasContext = true;
        if (output.pvBuffer) {
            std::string token(static_cast<const char *>(output.pvBuffer), output.cbBuffer);
            FreeContextBuffer(output.pvBuffer);
            if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)
                SendAllWithin(ASocket, token.data(), token.size(), ADeadline, AWake);
        }
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            ReceiveMoreWithin(ASocket, ARaw, ADeadline, AWake);
            continue;
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED)
            ThrowHandshakeFailure(status, ARaw);
        if (!first)
            ARaw = input[1].BufferType == SECBUFFER_EXTRA ? ARaw.substr(ARaw.size() - input[1].cbBuffer) : "";
        if (status == SEC_E_OK)
            return;
        if (ARaw.empty())
            ReceiveMoreWithin(ASocket, ARaw, ADeadline, AWake);
    }
}

std::wstring Widened(const std::string &AText) {
    return std::wstring(AText.begin(), AText.end()); // host names and addresses are ASCII
}

std::string Sha256Hex(const BYTE *AData, DWORD ALength) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    UCHAR digest[32] = {};
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        throw ETlsError("TLS: немає SHA-256");
    NTSTATUS hashed = BCryptHash(algorithm, nullptr, 0, const_cast<PUCHAR>(AData), ALength, digest, sizeof digest);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (hashed != 0)
        throw ETlsError("TLS: немає SHA-256");
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (UCHAR byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// The anchors of a PEM file in a memory store; fails unless it holds at least one certificate.
HCERTSTORE LoadAnchors(const std::string &APath) {
    std::ifstream file(APath, std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    int added = 0;
    for (std::size_t at = pem.find(begin); store && at != std::string::npos; at = pem.find(begin, at + 1)) {
        std::size_t stop = pem.find(end, at);
        if (stop == std::string::npos)
            break;
        const std::string block = pem.substr(at, stop + end.size() - at);
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
            continue;
        std::string der(size, '\0');
        if (CryptStringToBinaryA(block.c_str(), 0, CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE *>(&der[0]), &size,
                                 nullptr, nullptr) &&
            CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE *>(der.data()), size,
                                             CERT_STORE_ADD_ALWAYS, nullptr))
            ++added;
    }
    if (added == 0) {
        if (store)
            CertCloseStore(store, 0);
        throw ETlsError("TLS: не вдалося прочитати довірені сертифікати " + APath, TTlsFailure::Settings);
    }
    return store;
}

bool ParsedIpv4(const std::string &AText, BYTE AAddress[4]) {
    unsigned parts[4];
    char rest = 0;
    if (std::sscanf(AText.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &rest) != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        if (parts[i] > 255)
            return false;
        AAddress[i] = static_cast<BYTE>(parts[i]);
    }
    return true;
}

bool DnsNameMatches(const wchar_t *APattern, const std::string &AName) {
    std::string pattern;
    for (const wchar_t *c = APattern; *c; ++c)
        pattern += static_cast<char>(*c < 128 ? std::tolower(*c) : '?');
    std::string name;
    for (char c : AName)
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (pattern.compare(0, 2, "*.") != 0)
        return pattern == name;
    std::size_t dot = name.find('.'); // a wildcard stands for one whole label
    return dot != std::string::npos && dot > 0 && name.compare(dot, std::string::npos, pattern, 1) == 0;
}

// An address against the certificate's IP entries, a name against its DNS entries.
bool CertificateNames(PCCERT_CONTEXT ACertificate, const std::string &AName) {
    PCERT_EXTENSION extension = CertFindExtension(szOID_SUBJECT_ALT_NAME2, ACertificate->pCertInfo->cExtension,
                                                  ACertificate->pCertInfo->rgExtension);
    CERT_ALT_NAME_INFO *names = nullptr;
    DWORD size = 0;
    if (!extension || !CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                                           extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
        return false;
    BYTE address[4];
    const bool isAddress = ParsedIpv4(AName, address);
    bool named = false;
    for (DWORD i = 0; i < names->cAltEntry && !named; ++i) {
        const CERT_ALT_NAME_ENTRY &entry = names->rgAltEntry[i];
        if (isAddress && entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS)
            named = entry.IPAddress.cbData == 4 && std::equal(address, address + 4, entry.IPAddress.pbData);
        else if (!isAddress && entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME)
            named = DnsNameMatches(entry.pwszDNSName, AName);
    }
    LocalFree(names);
    return named;
}

// The chain's errors that a certificate of an anchor of AAnchors leaves (its root is untrusted only for Windows).
DWORD ChainErrors(PCCERT_CONTEXT ACertificate, HCERTSTORE AAnchors) {
    HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    CertAddStoreToCollection(extra, ACertificate->hCertStore, 0, 0);
    if (AAnchors)
        CertAddStoreToCollection(extra, AAnchors, 0, 0);
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    BOOL built = CertGetCertificateChain(nullptr, ACertificate, nullptr, extra, &parameters, 0, nullptr, &chain);
    CertCloseStore(extra, 0);
    if (!built || !chain)
        return CERT_TRUST_IS_PARTIAL_CHAIN;
    DWORD errors =
        chain->TrustStatus.dwErrorStatus & ~(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
    if (AAnchors && chain->cChain > 0) {
        const CERT_SIMPLE_CHAIN *simple = chain->rgpChain[0];
        PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
        PCCERT_CONTEXT anchor =
            CertFindCertificateInStore(AAnchors, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr);
        if (anchor) {
            CertFreeCertificateContext(anchor);
            errors &= ~CERT_TRUST_IS_UNTRUSTED_ROOT;
        } else {
            errors |= CERT_TRUST_IS_UNTRUSTED_ROOT;
        }
    }
    CertFreeCertificateChain(chain);
    return errors;
}

void CheckChainAndName(PCCERT_CONTEXT ACertificate, const TTlsOptions &AOptions, const std::string &AName) {
    HCERTSTORE anchors = AOptions.CaFile.empty() ? nullptr : LoadAnchors(AOptions.CaFile);
    DWORD errors = ChainErrors(ACertificate, anchors);
    if (anchors)
        CertCloseStore(anchors, 0);
    if (errors & CERT_TRUST_IS_NOT_TIME_VALID)
        throw ETlsError("TLS: сертифікат моста прострочений або ще не дійсний", TTlsFailure::Certificate);
    if (errors & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))
        throw ETlsError("TLS: сертифікат моста не підписаний довіреним центром", TTlsFailure::Certificate);
    if (errors != 0)
        throw ETlsError("TLS: сертифікат моста відхилено, стан ланцюжка " + StatusText(static_cast<LONG>(errors)),
                        TTlsFailure::Certificate);
    if (!CertificateNames(ACertificate, AName))
        throw ETlsError("TLS: сертифікат моста виданий не для " + AName, TTlsFailure::Certificate);
}

TTlsPeer DescribePeer(TSchannelLink &ALink, PCCERT_CONTEXT ACertificate) {
    TTlsPeer peer;
    SecPkgContext_ConnectionInfo connection{};
    QueryContextAttributesW(&ALink.Context, SECPKG_ATTR_CONNECTION_INFO, &connection);
    peer.Protocol = (connection.dwProtocol & SP_PROT_TLS1_3) ? "TLSv1.3" : "TLSv1.2";
    char subject[512] = {};
    CertNameToStrA(X509_ASN_ENCODING, &ACertificate->pCertInfo->Subject, CERT_X500_NAME_STR, subject, sizeof subject);
    peer.Subject = subject;
    peer.Fingerprint = Sha256Hex(ACertificate->pbCertEncoded, ACertificate->cbCertEncoded);
    return peer;
}

class TSchannelStream : public TByteStream {
public:
    TSchannelStream(socket_t ASocket, std::unique_ptr<TSchannelLink> ALink, std::string ARaw)
        : FSocket(ASocket), FLink(std::move(ALink)), FRaw(std::move(ARaw)) {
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
                return {TStreamResult::Failed, 0, kTlsLinkBroken};
            char chunk[kRawChunk];
            long received = receive_some(FSocket, chunk, sizeof chunk);
            if (received == 0)
                FBroken = true; // a TCP end without close_notify
            if (received <= 0) {
                int error = received < 0 ? last_socket_error() : kTlsLinkBroken;
                return would_block(error) ? TTransfer{TStreamResult::TimedOut}
                                          : TTransfer{TStreamResult::Failed, 0, error};
            }
            FRaw.append(chunk, static_cast<std::size_t>(received));
            DecryptAll();
        }
    }

    TTransfer Send(const char *AData, std::size_t ALength) override {
        std::lock_guard<std::mutex> guard(FLock);
        if (FOut.empty()) {
            std::size_t count = std::min<std::size_t>(ALength, FSizes.cbMaximumMessage);
            if (!Encrypt(AData, count))
                return {TStreamResult::Failed, 0, kTlsLinkBroken};
            FOutPlain = count;
        }
        // A record partly sent is finished first; the caller sends the same bytes again until it is.
        while (FOutStart < FOut.size()) {
            long sent = send_some(FSocket, FOut.data() + FOutStart, FOut.size() - FOutStart);
            if (sent > 0) {
                FOutStart += static_cast<std::size_t>(sent);
                continue;
            }
            int error = last_socket_error();
            return would_block(error) ? TTransfer{TStreamResult::TimedOut} : TTransfer{TStreamResult::Failed, 0, error};
        }
        FOut.clear();
        FOutStart = 0;
        return {TStreamResult::Sent, FOutPlain};
    }

    // close_notify first, then the TCP half-close; what the bridge still sends is read as before.
    void ShutdownSend() override {
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (!FBroken && FOut.empty())
                SendCloseNotify();
        }
        shutdown_send(FSocket);
    }

private:
    // FLock held, as in every function below.
    void DecryptAll() {
        while (!FRaw.empty() && !FEnded && !FBroken) {
            SecBuffer buffers[4] = {{static_cast<ULONG>(FRaw.size()), SECBUFFER_DATA, &FRaw[0]},
                                    {0, SECBUFFER_EMPTY, nullptr},
                                    {0, SECBUFFER_EMPTY, nullptr},
                                    {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
            const bool alert = FRaw[0] == kAlertRecord;
            SECURITY_STATUS status = DecryptMessage(&FLink->Context, &description, 0, nullptr);
            if (status == SEC_E_INCOMPLETE_MESSAGE)
                return;
            // Wine's Schannel takes the close_notify without a word: an alert that decrypts is the bridge's close, as
            // a fatal one fails to. The link speaks TLS 1.2 only, where a record's type stays in clear.
            if (status == SEC_I_CONTEXT_EXPIRED || (status == SEC_E_OK && alert)) {
                FEnded = true; // the bridge's close_notify
                return;
            }
            if (status != SEC_E_OK) {
                FBroken = true; // a broken record, or a renegotiation, which this link does not take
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
        }
    }

    bool Encrypt(const char *AData, std::size_t ALength) {
        FOut.assign(FSizes.cbHeader + ALength + FSizes.cbTrailer, '\0');
        std::copy(AData, AData + ALength, &FOut[FSizes.cbHeader]);
        SecBuffer buffers[4] = {{FSizes.cbHeader, SECBUFFER_STREAM_HEADER, &FOut[0]},
                                {static_cast<ULONG>(ALength), SECBUFFER_DATA, &FOut[FSizes.cbHeader]},
                                {FSizes.cbTrailer, SECBUFFER_STREAM_TRAILER, &FOut[FSizes.cbHeader + ALength]},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
        if (EncryptMessage(&FLink->Context, 0, &description, 0) != SEC_E_OK) {
            FOut.clear();
            return false;
        }
        FOut.resize(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
        FOutStart = 0;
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
        InitializeSecurityContextW(&FLink->Credentials, &FLink->Context, nullptr, kContextFlags, 0, 0, nullptr, 0,
                                   nullptr, &outputs, &granted, nullptr);
        if (output.pvBuffer) {
            send_some(FSocket, static_cast<const char *>(output.pvBuffer), output.cbBuffer); // a few bytes
            FreeContextBuffer(output.pvBuffer);
        }
    }

    const socket_t FSocket;
    std::unique_ptr<TSchannelLink> FLink;
    SecPkgContext_StreamSizes FSizes{};
    std::mutex FLock;   // one security context serves the reading and the writing thread
    std::string FRaw;   // received, not yet decrypted
    std::string FPlain; // decrypted, not yet taken
    std::string FOut;   // one encrypted record, sent up to FOutStart
    std::size_t FOutStart = 0;
    std::size_t FOutPlain = 0; // the caller's bytes in FOut
    bool FEnded = false;
    bool FBroken = false;
};

} // namespace

std::unique_ptr<TByteStream> StartTlsClient(socket_t ASocket, const TTlsOptions &AOptions, const std::string &AHost,
                                            int ATimeoutMs, socket_t AWake, TTlsPeer &APeer) {
    const std::string pin = CheckedPin(AOptions);
    const std::string name = AOptions.ServerName.empty() ? AHost : AOptions.ServerName;
    auto link = std::make_unique<TSchannelLink>();
    AcquireCredentials(*link);
    std::string raw;
    RunHandshake(*link, ASocket, Widened(name), TClock::now() + std::chrono::milliseconds(ATimeoutMs), AWake, raw);
    PCCERT_CONTEXT certificate = nullptr;
    if (QueryContextAttributesW(&link->Context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK ||
        !certificate)
        throw ETlsError("TLS: міст не показав сертифіката", TTlsFailure::Certificate);
    try {
        APeer = DescribePeer(*link, certificate);
        if (!pin.empty() && APeer.Fingerprint != pin)
            throw ETlsError("TLS: відбиток сертифіката моста не збігається з tls_fingerprint", TTlsFailure::Certificate);
        if (pin.empty())
            CheckChainAndName(certificate, AOptions, name);
    } catch (...) {
        CertFreeCertificateContext(certificate);
        throw;
    }
    CertFreeCertificateContext(certificate);
    return std::make_unique<TSchannelStream>(ASocket, std::move(link), std::move(raw));
}
