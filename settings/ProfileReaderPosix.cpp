// Reads the file the way the platform's private-profile reader does: a line "[name]" opens a section, a line
// key=value is an entry (a line without "=" is a key without value, read as absent), blanks around names and values are
// ignored, entries before the first section belong to none, and only the first section of a name is searched.
#include "ProfileReader.h"
#include "SettingsValues.h"

#include <fstream>

namespace {

// The reader skips white space only; the settings trim wider (TrimBlanks) after it.
bool IsProfileBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string StripProfileBlanks(const std::string &text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && IsProfileBlank(text[begin]))
        ++begin;
    while (end > begin && IsProfileBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string StripEnclosingQuotes(const std::string &value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

std::string ReadProfileString(const std::string &section, const std::string &key, const std::string &defaultValue,
                              std::size_t capacity, const std::string &file) {
    auto fitted = [capacity](const std::string &text) { return text.substr(0, capacity ? capacity - 1 : 0); };
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return fitted(defaultValue);

    bool inMatchingSection = false;
    std::string line;
    while (std::getline(in, line)) {
        line = StripProfileBlanks(line);
        if (!line.empty() && line.front() == '[') {
            std::size_t close = line.rfind(']');
            if (close != std::string::npos) {
                if (inMatchingSection)
                    break;
                inMatchingSection = SameFoldingAsciiCase(StripProfileBlanks(line.substr(1, close - 1)), section);
                continue;
            }
        }
        if (!inMatchingSection || line.empty())
            continue;
        std::size_t equals = line.find('=');
        if (!SameFoldingAsciiCase(StripProfileBlanks(line.substr(0, equals)), key))
            continue;
        if (equals == std::string::npos)
            break; // a key without value reads as absent
        return fitted(StripEnclosingQuotes(StripProfileBlanks(line.substr(equals + 1))));
    }
    return fitted(defaultValue);
}
