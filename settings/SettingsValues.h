// The settings as the configuration file holds them, readable on every platform: the Windows shell loads its
// globals through ReadSettingsFile, and the console runner uses it directly.
#pragma once
#include <cstddef>
#include <string>

#include "SocketShim.h"

constexpr int DefaultLocalPort = 3535;
constexpr const char *DefaultBridgeHost = "127.0.0.1";
constexpr int DefaultBridgePort = 7500;
constexpr const char *DefaultKassaId = "kassa_shop_1";
// Every local interface; "127.0.0.1" lets only this computer's clients in.
constexpr const char *DefaultLocalBind = "0.0.0.0";
constexpr const char *LoopbackOnlyBind = "127.0.0.1";

// At most this many characters of a string value are read; the rest of a longer value is ignored.
constexpr std::size_t IniValueLimit = 1024;

struct TSettingsValues {
    int LocalPort = DefaultLocalPort;
    std::string BridgeHost = DefaultBridgeHost;
    int BridgePort = DefaultBridgePort;
    std::string KassaId = DefaultKassaId;
    std::string BridgePassword; // [bridge] password, the plain form written by hand
    std::string LocalBind = DefaultLocalBind;
    std::string BridgePasswordProtected; // [bridge] password_protected: base64 of the password protected for a user
    // [keepalive] enabled, idle_seconds, interval_seconds, probes: for both connections of every session.
    TKeepAlive KeepAlive;
};

// Removes every leading and trailing character whose code is 32 or less.
std::string TrimBlanks(const std::string &text);

// True when a and b are equal once the ASCII letters are folded to one case; no other character is folded.
bool SameFoldingAsciiCase(const std::string &a, const std::string &b);

// One string value, cut to IniValueLimit characters and trimmed; the default when the key is absent.
std::string ReadIniString(const std::string &section, const std::string &key, const std::string &defaultValue,
                          const std::string &file);

// One integer value: the number its text begins with, 0 when it begins with none, the default when absent or empty.
int ReadIniInt(const std::string &section, const std::string &key, int defaultValue, const std::string &file);

// The integer conversion of ReadIniInt, applied to a value text as the profile reader returned it.
int ParseIniInt(const std::string &text, int defaultValue);

// Every setting of the file at path, with the defaults for what is missing (all defaults for a missing file).
TSettingsValues ReadSettingsFile(const std::string &path);

// True when the file holds at least one of the keys ReadSettingsFile reads; a file without any (empty, another
// program's, binary) gives every default.
bool HoldsAnySetting(const std::string &path);
