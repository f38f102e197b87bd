#include "TlsCertificateWin.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

struct TStoreClose {
    void operator()(HCERTSTORE AStore) const { CertCloseStore(AStore, 0); }
};
struct TEngineFree {
    void operator()(HCERTCHAINENGINE AEngine) const { CertFreeCertificateChainEngine(AEngine); }
};
struct TChainFree {
    void operator()(PCCERT_CHAIN_CONTEXT AChain) const { CertFreeCertificateChain(AChain); }
};
using TStore = std::unique_ptr<void, TStoreClose>;
using TEngine = std::unique_ptr<void, TEngineFree>;

// The certificates of a PEM file in a memory store; fails unless it holds at least one.
TStore LoadAnchors(const std::string &APath) {
    std::ifstream file(APath, std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    TStore store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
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
            CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE *>(der.data()),
                                             size, CERT_STORE_ADD_ALWAYS, nullptr))
            ++added;
    }
    if (added == 0)
        RefuseTls(TTlsRefusal::CaFileUnreadable, APath);
    return store;
}

// An engine that trusts exactly AAnchors as roots, or the system's roots without them, and never goes to the
// network. The structure is given in its Windows 7 size: hExclusiveRoot is there from Windows 7 on, the fields
// after hExclusiveTrustedPeople only from Windows 8.
TEngine ChainEngine(HCERTSTORE AAnchors, DWORD ATimeoutMs) {
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, hExclusiveTrustedPeople) + sizeof config.hExclusiveTrustedPeople;
    config.hExclusiveRoot = AAnchors;
    config.dwFlags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL;
    config.dwUrlRetrievalTimeout = ATimeoutMs;
    HCERTCHAINENGINE engine = nullptr;
    if (!CertCreateCertificateChainEngine(&config, &engine))
        RefuseTls(TTlsRefusal::CertificateRefused, "рушій ланцюжків не створено, " + std::to_string(GetLastError()));
    return TEngine(engine);
}

TChainVerdict VerdictOfPolicy(DWORD AError, const std::string &AName) {
    TChainVerdict verdict;
    switch (AError) {
    case ERROR_SUCCESS:
        verdict.Passed = true;
        break;
    case static_cast<DWORD>(CERT_E_EXPIRED):
    case static_cast<DWORD>(CERT_E_VALIDITYPERIODNESTING):
        verdict.Reason = TTlsRefusal::Expired;
        break;
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
        verdict.Reason = TTlsRefusal::WrongName;
        verdict.Detail = AName;
        break;
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
        verdict.Reason = TTlsRefusal::NotForServers;
        break;
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
        verdict.Reason = TTlsRefusal::Untrusted;
        break;
    default:
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(AError));
        verdict.Detail = code;
    }
    return verdict;
}

} // namespace

TChainVerdict CheckChainAndName(PCCERT_CONTEXT ACertificate, const TTlsOptions &AOptions, const std::string &AName,
                                std::chrono::steady_clock::time_point ADeadline) {
    const TStore anchors = AOptions.CaFile.empty() ? TStore() : LoadAnchors(AOptions.CaFile);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(ADeadline - std::chrono::steady_clock::now());
    const auto engine = ChainEngine(anchors.get(), static_cast<DWORD>(std::max<long long>(left.count(), 1)));
    // A server's certificate: the chain is built for that use, and the policy checks it again.
    LPSTR serverUse = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = &serverUse;
    // Nothing is fetched, neither a missing issuer nor a root from Windows Update: the check stays within the
    // connect limit and tells the network nothing.
    const DWORD offline = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE;
    PCCERT_CHAIN_CONTEXT built = nullptr;
    if (!CertGetCertificateChain(static_cast<HCERTCHAINENGINE>(engine.get()), ACertificate, nullptr,
                                 ACertificate->hCertStore, &parameters, offline, nullptr, &built))
        return VerdictOfPolicy(static_cast<DWORD>(CERT_E_CHAINING), AName);
    const std::unique_ptr<const CERT_CHAIN_CONTEXT, TChainFree> chain(built);
    std::wstring name(AName.begin(), AName.end()); // host names and addresses are ASCII
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = &name[0];
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status))
        return VerdictOfPolicy(static_cast<DWORD>(CERT_E_CHAINING), AName);
    // The chain's own status is the engine's verdict too, and comes first: Wine's policy passes a partial chain (a
    // leaf whose issuer is nowhere) and reports a wrong usage only through this status. Revocation is not asked.
    const DWORD chainErrors =
        chain->TrustStatus.dwErrorStatus & ~(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
    if (chainErrors & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_NOT_SIGNATURE_VALID))
        return VerdictOfPolicy(static_cast<DWORD>(CERT_E_UNTRUSTEDROOT), AName);
    if (chainErrors & CERT_TRUST_IS_NOT_TIME_VALID)
        return VerdictOfPolicy(static_cast<DWORD>(CERT_E_EXPIRED), AName);
    if (chainErrors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
        return VerdictOfPolicy(static_cast<DWORD>(CERT_E_WRONG_USAGE), AName);
    if (chainErrors != 0 && status.dwError == ERROR_SUCCESS)
        return VerdictOfPolicy(static_cast<DWORD>(CERT_E_CHAINING), AName);
    // Without subjectAltName the policy takes the subject's common name as a DNS name; this link takes the DNS
    // entries only, as on every platform.
    if (status.dwError == ERROR_SUCCESS && !IsAddress(AName) &&
        !CertFindExtension(szOID_SUBJECT_ALT_NAME2, ACertificate->pCertInfo->cExtension,
                           ACertificate->pCertInfo->rgExtension))
        return VerdictOfPolicy(static_cast<DWORD>(CERT_E_CN_NO_MATCH), AName);
    return VerdictOfPolicy(status.dwError, AName);
}

std::string CertificateFingerprint(PCCERT_CONTEXT ACertificate) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    UCHAR digest[32] = {};
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        RefuseTls(TTlsRefusal::HandshakeFailed, "немає SHA-256");
    NTSTATUS hashed = BCryptHash(algorithm, nullptr, 0, ACertificate->pbCertEncoded, ACertificate->cbCertEncoded,
                                 digest, sizeof digest);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (hashed != 0)
        RefuseTls(TTlsRefusal::HandshakeFailed, "немає SHA-256");
    return HexOf(digest, sizeof digest);
}

std::string CertificateSubject(PCCERT_CONTEXT ACertificate) {
    char subject[512] = {};
    CertNameToStrA(X509_ASN_ENCODING, &ACertificate->pCertInfo->Subject, CERT_X500_NAME_STR, subject, sizeof subject);
    return subject;
}
