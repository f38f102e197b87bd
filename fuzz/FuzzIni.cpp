// The settings file reader and its value rules on arbitrary file contents: nothing may crash, and what comes back
// must be what a value can be (one line, no NUL, within its length).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "ProfileReader.h"
#include "SettingsValues.h"

namespace {

void Require(bool AHolds) {
    if (!AHolds)
        std::abort();
}

const std::string &FilePath() {
    static const std::string path = "/tmp/vornu-fuzz-ini-" + std::to_string(getpid()) + ".ini";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *AData, std::size_t ASize) {
    const std::string bytes(reinterpret_cast<const char *>(AData), ASize);
    std::ofstream(FilePath(), std::ios::binary | std::ios::trunc) << bytes;

    for (const char *key : {"host", "port", "kassa_id", "password"}) {
        for (std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{8}, IniValueLimit + 1}) {
            const std::string value = ReadProfileString("bridge", key, "dflt", capacity, FilePath());
            Require(value.size() < (capacity ? capacity : 1));
            Require(value == std::string("dflt").substr(0, capacity ? capacity - 1 : 0) ||
                    value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
        }
    }
    const TSettingsValues values = ReadSettingsFile(FilePath());
    for (const std::string *text : {&values.BridgeHost, &values.KassaId, &values.BridgePassword}) {
        Require(text->size() <= IniValueLimit);
        Require(*text == TrimBlanks(*text));
        Require(text->find_first_of("\r\n") == std::string::npos);
    }
    HoldsAnySetting(FilePath());

    // The value rules on the raw bytes as a value text.
    ParseIniInt(bytes, 7);
    const std::string trimmed = TrimBlanks(bytes);
    Require(trimmed.empty() ||
            (static_cast<unsigned char>(trimmed.front()) > 32 && static_cast<unsigned char>(trimmed.back()) > 32));
    // Case folding: flipping the case of ASCII letters keeps the text the same; flipping that bit of any other byte
    // (digits, punctuation, Cyrillic of the ini's code page) makes it another text.
    auto isAsciiLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::string flipped = bytes;
    for (char &c : flipped)
        if (isAsciiLetter(c))
            c ^= 0x20;
    Require(SameFoldingAsciiCase(bytes, flipped));
    const auto other = std::find_if_not(bytes.begin(), bytes.end(), isAsciiLetter);
    if (other != bytes.end()) {
        flipped[other - bytes.begin()] ^= 0x20;
        Require(!SameFoldingAsciiCase(bytes, flipped));
    }
    Require(!SameFoldingAsciiCase(bytes, bytes + "a"));
    return 0;
}
