/*
 * Masks a password in a peer's text and spells out control bytes, so the result can be shown.
 */
#include "PeerText.h"

namespace {

std::string WithoutPassword(const std::string &AText, const std::string &APassword) {
    // An empty password matches without advancing the search, so the loop would never end.
    if (APassword.empty())
        return AText;
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = AText.find(APassword, from)) != std::string::npos; from = at + APassword.size())
        out.append(AText, from, at - from).append("***");
    return out.append(AText, from, std::string::npos);
}

} // namespace

std::string ShownText(const std::string &AText) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(AText.size());
    for (std::size_t i = 0; i < AText.size(); ++i) {
        const auto c = static_cast<unsigned char>(AText[i]);
        // A lone CR or LF is escaped, as \x0D or \x0A.
        const bool lineBreak = c == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n';
        if (lineBreak) {
            out += "\r\n";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string ShownPeerText(const std::string &AText, const std::string &APassword) {
    // Masking comes first: escaping would alter a password holding control bytes, so it would not
    // match.
    return ShownText(WithoutPassword(AText, APassword));
}
