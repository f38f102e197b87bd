#include "TlsStream.h"

#include <cctype>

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
