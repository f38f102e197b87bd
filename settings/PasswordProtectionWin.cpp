/*
 * Turns a password into base64 text that only the current Windows user can turn back. Data passes
 * through two steps each way, protection and encoding, and an output string is assigned only after
 * both have worked, so a failure leaves the caller's value as it was.
 */
#include "PasswordProtection.h"

#include <windows.h>
#include <wincrypt.h>

namespace {
const DWORD Base64OneLine = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;

// Owns a buffer that the system allocated, which must go back through LocalFree. It is wiped
// first, as it may hold the plain password.
struct LocalBlob {
    DATA_BLOB blob{};
    ~LocalBlob() {
        if (blob.pbData) {
            SecureZeroMemory(blob.pbData, blob.cbData);
            LocalFree(blob.pbData);
        }
    }
};

// Only points into the string, which must outlive the blob and stay unchanged.
DATA_BLOB BlobOf(const std::string &bytes) {
    return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE *>(const_cast<char *>(bytes.data()))};
}
} // namespace

bool ProtectPassword(const std::string &password, std::string &protectedText) {
    DATA_BLOB plain = BlobOf(password);
    LocalBlob sealed;
    if (!CryptProtectData(&plain, L"VornuTunel Admin bridge password", nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &sealed.blob))
        return false;
    DWORD length = 0;
    if (!CryptBinaryToStringA(sealed.blob.pbData, sealed.blob.cbData, Base64OneLine, nullptr, &length))
        return false;
    std::string text(length, '\0');
    if (!CryptBinaryToStringA(sealed.blob.pbData, sealed.blob.cbData, Base64OneLine, &text[0], &length))
        return false;
    // The first call counted the closing NUL and the second does not, so this cuts it off.
    text.resize(length);
    protectedText = text;
    return true;
}

bool UnprotectPassword(const std::string &protectedText, std::string &password) {
    DWORD size = 0;
    if (protectedText.empty() ||
        !CryptStringToBinaryA(protectedText.c_str(), 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr))
        return false;
    std::string bytes(size, '\0');
    if (!CryptStringToBinaryA(protectedText.c_str(), 0, CRYPT_STRING_BASE64, reinterpret_cast<BYTE *>(&bytes[0]), &size,
                              nullptr, nullptr))
        return false;
    bytes.resize(size);
    DATA_BLOB sealed = BlobOf(bytes);
    LocalBlob plain;
    if (!CryptUnprotectData(&sealed, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain.blob))
        return false;
    password.assign(reinterpret_cast<const char *>(plain.blob.pbData), plain.blob.cbData);
    return true;
}

bool RevealBridgePassword(TSettingsValues &values) {
    // No password at all also counts as success.
    if (!values.BridgePassword.empty() || values.BridgePasswordProtected.empty())
        return true;
    return UnprotectPassword(values.BridgePasswordProtected, values.BridgePassword);
}
