/*
 * Turns the text of a settings file into typed values, with defaults filling in for absent
 * entries. ReadSettingsFile sends each entry through a reader chosen by its kind: text is cut and
 * trimmed by ReadIniString, numbers go through ParseIniInt, and times and counts get a further
 * range check. No values are kept between calls; each one asks ReadProfileString again.
 * HoldsAnySetting compares raw values instead, to tell a written entry from a default.
 */
#include "SettingsValues.h"
#include "ProfileReader.h"
#include "ProgramPath.h"

#include <cstdint>

std::string TrimEnds(const std::string &text, bool (*isBlank)(char)) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    // Stopping at begin makes an all-blank text come out empty.
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string EntryName(const TIniKey &entry) {
    return std::string(entry.Section) + "/" + entry.Key;
}

std::string TrimBlanks(const std::string &text) {
    // The cast matters where char is signed: a byte above 127 would be negative there, and
    // non-ASCII letters at the ends would be trimmed as blanks.
    return TrimEnds(text, [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

int WholeNumberUpTo(const std::string &text, int most) {
    // Nine digits at most keep std::stoi within a 32-bit int, so it cannot throw; leading zeros
    // count too, so "0000000080" gives 0.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    int value = std::stoi(text);
    return value <= most ? value : 0;
}

bool SameFoldingAsciiCase(const std::string &a, const std::string &b) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    // Equal sizes also keep b[i] in range in the loop below.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

std::string ReadIniString(const std::string &section, const std::string &key, const std::string &defaultValue,
                          const std::string &file) {
    // The Windows profile call counts the terminating null in its capacity, so 1025 leaves room
    // for 1024 characters.
    std::string value = ReadProfileString(section, key, defaultValue, IniValueLimit + 1, file);
    return TrimBlanks(value.substr(0, value.find('\0')));
}

int ParseIniInt(const std::string &text, int defaultValue) {
    if (text.empty())
        return defaultValue;
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= 32)
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    // Wraps around on overflow, as the platform's conversion does.
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
    // Negating while unsigned avoids signed overflow: "-5" becomes 4294967291, which the cast
    // turns into -5.
    if (negative)
        value = 0u - value;
    return static_cast<int>(value);
}

int ReadIniInt(const std::string &section, const std::string &key, int defaultValue, const std::string &file) {
    // With an empty default, an absent key and an empty value look the same to ParseIniInt, and
    // both give defaultValue.
    return ParseIniInt(ReadProfileString(section, key, "", IniValueLimit + 1, file), defaultValue);
}

namespace {

std::string ReadTextEntry(const TIniEntry<const char *> &entry, const std::string &file) {
    return ReadIniString(entry.Section, entry.Key, entry.Default, file);
}

int ReadNumberEntry(const TIniEntry<int> &entry, const std::string &file) {
    return ReadIniInt(entry.Section, entry.Key, entry.Default, file);
}

// A time or count below 1 is no setting at all: the default stands.
int ReadPositiveEntry(const TIniEntry<int> &entry, const std::string &file) {
    // Junk such as "abc" parses to 0, so it ends at the default as well.
    int value = ReadNumberEntry(entry, file);
    return value >= 1 ? value : entry.Default;
}

// As ReadPositiveEntry, but a written 0 is a setting of its own (no limit); a negative or junk value still is none.
int ReadPositiveOrZeroEntry(const TIniEntry<int> &entry, const std::string &file) {
    const std::string text = ReadIniString(entry.Section, entry.Key, "", file);
    const int value = ParseIniInt(text, entry.Default);
    if (value > 0)
        return value;
    // The first character tells a written zero from junk, as both parse to 0: "0" gives 0, while
    // "abc" and "-5" give the default.
    return !text.empty() && text[0] == '0' ? 0 : entry.Default;
}

} // namespace

TSettingsValues ReadSettingsFile(const std::string &path) {
    TSettingsValues values;
    values.LocalPort = ReadNumberEntry(LocalPortEntry, path);
    values.BridgeHost = ReadTextEntry(BridgeHostEntry, path);
    values.BridgePort = ReadNumberEntry(BridgePortEntry, path);
    values.KassaId = ReadTextEntry(KassaIdEntry, path);
    values.BridgePassword = ReadTextEntry(BridgePasswordEntry, path);
    values.LocalBind = ReadTextEntry(LocalBindEntry, path);
    // A key written with no value reads as empty rather than as its default, so the default is put
    // in here.
    if (values.LocalBind.empty())
        values.LocalBind = LocalBindEntry.Default;
    values.BridgePasswordProtected = ReadTextEntry(BridgePasswordProtectedEntry, path);
    values.KeepAlive.Enabled = ReadNumberEntry(KeepAliveEnabledEntry, path) != 0;
    values.KeepAlive.IdleSeconds = ReadPositiveEntry(KeepAliveIdleEntry, path);
    values.KeepAlive.IntervalSeconds = ReadPositiveEntry(KeepAliveIntervalEntry, path);
    values.KeepAlive.Probes = ReadPositiveEntry(KeepAliveProbesEntry, path);
    values.KeepAlive.HalfOpenSeconds = ReadPositiveOrZeroEntry(HalfOpenSecondsEntry, path);
    values.BridgeTls.Enabled = ReadNumberEntry(BridgeTlsEntry, path) != 0;
    values.BridgeTls.Fingerprint = ReadTextEntry(BridgeTlsFingerprintEntry, path);
    values.BridgeTls.CaFile = ReadTextEntry(BridgeTlsCaFileEntry, path);
    values.BridgeTls.ServerName = ReadTextEntry(BridgeTlsServerNameEntry, path);
    // A word such as "yes" parses to 0 and turns the log off; an absent or empty entry leaves it
    // on.
    values.Log.Enabled = ReadNumberEntry(LogEnabledEntry, path) != 0;
    // An empty folder passes through PathBesideFile unchanged and so stays distinguishable from a
    // chosen one.
    values.Log.Folder = PathBesideFile(path, ReadTextEntry(LogFolderEntry, path));
    values.Log.MaxFileMb = ReadPositiveEntry(LogMaxFileMbEntry, path);
    values.Log.KeepDays = ReadPositiveEntry(LogKeepDaysEntry, path);
    values.Log.MaxTotalMb = ReadPositiveEntry(LogMaxTotalMbEntry, path);
    return values;
}

bool HoldsAnySetting(const std::string &path) {
    static const TIniKey *const keys[] = {&LocalPortEntry,
                                          &LocalBindEntry,
                                          &BridgeHostEntry,
                                          &BridgePortEntry,
                                          &KassaIdEntry,
                                          &BridgePasswordEntry,
                                          &BridgePasswordProtectedEntry,
                                          &BridgeTlsEntry,
                                          &BridgeTlsFingerprintEntry,
                                          &BridgeTlsCaFileEntry,
                                          &BridgeTlsServerNameEntry};
    // Returned as the default, this marks a missing key, while a key with an empty value still
    // counts as held. ReadIniString would not do here: it trims character 1 away, so a missing key
    // would never match the marker.
    const std::string absent = "\x01";
    for (const TIniKey *k : keys)
        if (ReadProfileString(k->Section, k->Key, absent, IniValueLimit + 1, path) != absent)
            return true;
    return false;
}
