#include "SettingsValues.h"
#include "ProfileReader.h"

#include <cstdint>

std::string TrimBlanks(const std::string &text) {
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

bool SameFoldingAsciiCase(const std::string &a, const std::string &b) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

std::string ReadIniString(const std::string &section, const std::string &key, const std::string &defaultValue,
                          const std::string &file) {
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
    if (negative)
        value = 0u - value;
    return static_cast<int>(value);
}

int ReadIniInt(const std::string &section, const std::string &key, int defaultValue, const std::string &file) {
    return ParseIniInt(ReadProfileString(section, key, "", IniValueLimit + 1, file), defaultValue);
}

TSettingsValues ReadSettingsFile(const std::string &path) {
    TSettingsValues values;
    values.LocalPort = ReadIniInt("local", "port", DefaultLocalPort, path);
    values.BridgeHost = ReadIniString("bridge", "host", DefaultBridgeHost, path);
    values.BridgePort = ReadIniInt("bridge", "port", DefaultBridgePort, path);
    values.KassaId = ReadIniString("bridge", "kassa_id", DefaultKassaId, path);
    values.BridgePassword = ReadIniString("bridge", "password", "", path);
    values.LocalBind = ReadIniString("local", "bind", DefaultLocalBind, path);
    if (values.LocalBind.empty())
        values.LocalBind = DefaultLocalBind;
    values.BridgePasswordProtected = ReadIniString("bridge", "password_protected", "", path);
    // A time or count below 1 is no setting at all: the default stands.
    auto positive = [&path](const char *key, int defaultValue) {
        int value = ReadIniInt("keepalive", key, defaultValue, path);
        return value >= 1 ? value : defaultValue;
    };
    const TKeepAlive defaults;
    values.KeepAlive.Enabled = ReadIniInt("keepalive", "enabled", defaults.Enabled ? 1 : 0, path) != 0;
    values.KeepAlive.IdleSeconds = positive("idle_seconds", defaults.IdleSeconds);
    values.KeepAlive.IntervalSeconds = positive("interval_seconds", defaults.IntervalSeconds);
    values.KeepAlive.Probes = positive("probes", defaults.Probes);
    return values;
}

bool HoldsAnySetting(const std::string &path) {
    static const struct {
        const char *Section, *Key;
    } keys[] = {{"local", "port"},
                {"local", "bind"},
                {"bridge", "host"},
                {"bridge", "port"},
                {"bridge", "kassa_id"},
                {"bridge", "password"},
                {"bridge", "password_protected"}};
    const std::string absent = "\x01";
    for (const auto &k : keys)
        if (ReadProfileString(k.Section, k.Key, absent, IniValueLimit + 1, path) != absent)
            return true;
    return false;
}
