#define SCHANNEL_USE_BLACKLISTS // the newer credentials structure and its TLS parameters
#include "TlsCredentialsWin.h"

#include <subauth.h>
#include <schannel.h>

#include <cstdio>

namespace {

constexpr DWORD kLinkProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
constexpr DWORD kBelowTls12 =
    SP_PROT_PCT1_CLIENT | SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
constexpr DWORD kCredentialFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;

SECURITY_STATUS Acquire(void *AAuthData, CredHandle &AHandle) {
    return AcquireCredentialsHandleW(nullptr, const_cast<SEC_WCHAR *>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                     AAuthData, nullptr, nullptr, &AHandle, nullptr);
}

// The structure that knows TLS 1.3 (Windows 10 1809 on), every other protocol switched off. Wine 8 takes it, ignores
// its parameters and enables everything from SSL 3.0 on: credentials that would speak less than TLS 1.2, or that do
// not tell what they speak, are given back.
bool AcquireTls12And13(CredHandle &AHandle) {
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols = ~kLinkProtocols;
    SCH_CREDENTIALS credentials{};
    credentials.dwVersion = SCH_CREDENTIALS_VERSION;
    credentials.dwFlags = kCredentialFlags;
    credentials.cTlsParameters = 1;
    credentials.pTlsParameters = &parameters;
    if (Acquire(&credentials, AHandle) != SEC_E_OK)
        return false;
    SecPkgCred_SupportedProtocols enabled{};
    if (QueryCredentialsAttributesW(&AHandle, SECPKG_ATTR_SUPPORTED_PROTOCOLS, &enabled) == SEC_E_OK &&
        !(enabled.grbitProtocol & kBelowTls12))
        return true;
    FreeCredentialsHandle(&AHandle);
    return false;
}

SECURITY_STATUS AcquireTls12(CredHandle &AHandle) {
    SCHANNEL_CRED credentials{};
    credentials.dwVersion = SCHANNEL_CRED_VERSION;
    credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    credentials.dwFlags = kCredentialFlags;
    return Acquire(&credentials, AHandle);
}

} // namespace

std::shared_ptr<TTlsSessionShare> NewTlsSessionShare() {
    return std::make_shared<TTlsSessionShare>();
}

TTlsSessionShare::~TTlsSessionShare() {
    if (FAcquired)
        FreeCredentialsHandle(&FCredentials);
}

CredHandle *TTlsSessionShare::Credentials() {
    std::lock_guard<std::mutex> guard(FLock);
    if (!FAcquired && !AcquireTls12And13(FCredentials)) {
        const SECURITY_STATUS status = AcquireTls12(FCredentials);
        if (status != SEC_E_OK)
            RefuseTls(TTlsRefusal::HandshakeFailed, "Schannel не дав облікових даних, " + StatusText(status));
    }
    FAcquired = true;
    return &FCredentials;
}

std::string StatusText(SECURITY_STATUS AStatus) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(AStatus));
    return text;
}
