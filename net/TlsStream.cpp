#include "TlsStream.h"

#include <algorithm>
#include <cctype>
#include <climits>

std::string NormalisedFingerprint(const std::string &AText) {
    std::string hex;
    for (char c : AText) {
        if (c == ':' || c == ' ')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::string();
        hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hex.size() == 64 ? hex : std::string();
}

std::string FingerprintStart(const std::string &AFingerprint) {
    std::string shown;
    for (std::size_t i = 0; i + 1 < AFingerprint.size() && i < 16; i += 2)
        shown += (i ? ":" : "") + AFingerprint.substr(i, 2);
    return shown + "...";
}

std::string CheckedPin(const TTlsOptions &AOptions) {
    const std::string pin = NormalisedFingerprint(AOptions.Fingerprint);
    if (!AOptions.Fingerprint.empty() && pin.empty())
        throw ETlsError("TLS: tls_fingerprint має бути 64 шістнадцятковими цифрами SHA-256", TTlsFailure::Settings);
    return pin;
}

void WaitForHandshake(socket_t ASocket, TWaitFor AFor, std::chrono::steady_clock::time_point ADeadline,
                      socket_t AWake) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(ADeadline - std::chrono::steady_clock::now()).count();
    if (left <= 0)
        throw EIdConnectTimeout();
    switch (wait_socket(ASocket, AFor, static_cast<int>(std::min<long long>(left, INT_MAX)), AWake)) {
    case TWaitResult::Ready:
        return;
    case TWaitResult::TimedOut:
        throw EIdConnectTimeout();
    case TWaitResult::Woken:
        throw EIdClosedSocket();
    case TWaitResult::Failed:
        throw EIdSocketError(last_socket_error());
    }
}
