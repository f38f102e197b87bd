// Reads the file the way the platform's private-profile reader does: a file opening with a UTF-8 or UTF-16
// byte-order mark is read in that encoding and its text given in Windows-1251, any other file byte for byte; every
// run of CR and LF ends a line; a line "[name]" opens a section, a line key=value is an entry (a line without "=" is a
// key without value, read as absent), blanks around names and values are ignored, a name or value ends at a NUL,
// entries before the first section belong to none, and only the first section of a name is searched.
#include "ProfileReader.h"
#include "SettingsValues.h"

#include <array>
#include <fstream>
#include <iconv.h>
#include <iterator>
#include <mutex>

namespace {

// The reader's blanks: white space and Ctrl+Z; the settings trim wider (TrimBlanks) after it.
bool IsProfileBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1A';
}

std::string StripProfileBlanks(const std::string &text) {
    return TrimEnds(text, IsProfileBlank);
}

// Names and values are C strings to the platform's reader.
std::string UpToNul(const std::string &text) {
    return text.substr(0, text.find('\0'));
}

std::string StripEnclosingQuotes(const std::string &value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// The Windows-1251 byte of a Unicode code point, '?' where the code page has none.
char Cp1251Byte(char32_t code) {
    static std::array<char32_t, 128> upper{}; // code points of the bytes 0x80 to 0xFF
    static std::once_flag made;
    std::call_once(made, [] {
        iconv_t converter = iconv_open("UTF-32LE", "CP1251");
        for (int byte = 0x80; byte <= 0xFF; ++byte) {
            char in = static_cast<char>(byte);
            unsigned char out[4] = {};
            char *inNext = &in, *outNext = reinterpret_cast<char *>(out);
            std::size_t inLeft = 1, outLeft = sizeof out;
            if (converter != reinterpret_cast<iconv_t>(-1) &&
                iconv(converter, &inNext, &inLeft, &outNext, &outLeft) != static_cast<std::size_t>(-1))
                upper[byte - 0x80] = out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24;
        }
        if (converter != reinterpret_cast<iconv_t>(-1))
            iconv_close(converter);
    });
    if (code < 0x80)
        return static_cast<char>(code);
    for (std::size_t i = 0; i < upper.size(); ++i)
        if (upper[i] == code)
            return static_cast<char>(0x80 + i);
    return '?';
}

constexpr char32_t kReplacement = 0xFFFD;

// One code point from UTF-8 at text[at], advancing at; a malformed byte gives the replacement character.
char32_t NextUtf8(const std::string &text, std::size_t &at) {
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80)
        return lead;
    const int follow = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
    if (follow < 0)
        return kReplacement;
    char32_t code = lead & (0x3F >> follow);
    for (int i = 0; i < follow; ++i) {
        if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80)
            return kReplacement;
        code = code << 6 | (static_cast<unsigned char>(text[at++]) & 0x3F);
    }
    const char32_t least[] = {0, 0x80, 0x800, 0x10000};
    return code < least[follow] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ? kReplacement : code;
}

// The file's text as the platform's reader sees it, in Windows-1251.
std::string ProfileText(const std::string &bytes) {
    auto starts = [&bytes](const char *mark) {
        return bytes.compare(0, std::char_traits<char>::length(mark), mark) == 0;
    };
    std::string text;
    if (starts("\xEF\xBB\xBF")) {
        for (std::size_t at = 3; at < bytes.size();)
            text += Cp1251Byte(NextUtf8(bytes, at));
    } else if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
        const bool little = bytes[0] == '\xFF';
        for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
            const auto first = static_cast<unsigned char>(bytes[at]),
                       second = static_cast<unsigned char>(bytes[at + 1]);
            text += Cp1251Byte(little ? first | second << 8 : first << 8 | second);
        }
    } else {
        text = bytes;
    }
    return text;
}

} // namespace

std::string ReadProfileString(const std::string &section, const std::string &key, const std::string &defaultValue,
                              std::size_t capacity, const std::string &file) {
    auto fitted = [capacity](const std::string &text) { return text.substr(0, capacity ? capacity - 1 : 0); };
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fitted(defaultValue);
    const std::string text = ProfileText(std::string(std::istreambuf_iterator<char>(in), {}));

    bool inMatchingSection = false;
    for (std::size_t next = 0; next < text.size();) {
        std::size_t end = text.find_first_of("\r\n", next);
        if (end == std::string::npos)
            end = text.size();
        std::string line = StripProfileBlanks(text.substr(next, end - next));
        next = text.find_first_not_of("\r\n", end);
        if (next == std::string::npos)
            next = text.size();

        if (!line.empty() && line.front() == '[') {
            std::size_t close = line.rfind(']');
            if (close != std::string::npos && close > 0) {
                if (inMatchingSection)
                    break;
                inMatchingSection =
                    SameFoldingAsciiCase(UpToNul(StripProfileBlanks(line.substr(1, close - 1))), section);
                continue;
            }
        }
        if (!inMatchingSection || line.empty())
            continue;
        std::size_t equals = line.find('=');
        if (!SameFoldingAsciiCase(UpToNul(StripProfileBlanks(line.substr(0, equals))), key))
            continue;
        if (equals == std::string::npos)
            break; // a key without value reads as absent
        return fitted(StripEnclosingQuotes(UpToNul(StripProfileBlanks(line.substr(equals + 1)))));
    }
    return fitted(defaultValue);
}
