// The settings as the configuration file holds them, readable on every platform: the Windows shell loads its
// globals through ReadSettingsFile, and the console runner uses it directly.
#pragma once
#include <cstddef>
#include <string>

#include "SocketShim.h"
#include "TlsStream.h"

// The configuration file's name, in the executable's folder (or the per-user folder on Windows).
constexpr const char *SettingsFileName = "vornutuneladmin.ini";

// One entry of the configuration file: its section and key, and the value it has when the file does not hold it.
struct TIniKey {
    const char *Section;
    const char *Key;
};
template <typename T> struct TIniEntry : TIniKey { T Default; };

// Every entry the settings hold, in the order a first start writes the ones it writes. The program never writes the
// keepalive entries, and the passwords only through their own save. The bind address's default is every local
// interface; LoopbackOnlyBind lets only this computer's clients in.
// clang-format off
constexpr TIniEntry<int>          LocalPortEntry{{"local", "port"}, 3535};
constexpr TIniEntry<const char *> LocalBindEntry{{"local", "bind"}, "0.0.0.0"};
constexpr TIniEntry<const char *> BridgeHostEntry{{"bridge", "host"}, "127.0.0.1"};
constexpr TIniEntry<int>          BridgePortEntry{{"bridge", "port"}, 7500};
constexpr TIniEntry<const char *> KassaIdEntry{{"bridge", "kassa_id"}, "kassa_shop_1"};
// The tunnels that ran beside kassa_id's, written only while there are some.
constexpr TIniEntry<const char *> AlsoRunningEntry{{"bridge", "also_running"}, ""};
constexpr TIniEntry<const char *> BridgePasswordEntry{{"bridge", "password"}, ""};
constexpr TIniEntry<const char *> BridgePasswordProtectedEntry{{"bridge", "password_protected"}, ""};
constexpr TIniEntry<int>          BridgeTlsEntry{{"bridge", "tls"}, 0};
constexpr TIniEntry<const char *> BridgeTlsFingerprintEntry{{"bridge", "tls_fingerprint"}, ""};
constexpr TIniEntry<const char *> BridgeTlsCaFileEntry{{"bridge", "tls_ca_file"}, ""};
constexpr TIniEntry<const char *> BridgeTlsServerNameEntry{{"bridge", "tls_server_name"}, ""};
constexpr TIniEntry<int>          KeepAliveEnabledEntry{{"keepalive", "enabled"}, TKeepAlive{}.Enabled};
constexpr TIniEntry<int>          KeepAliveIdleEntry{{"keepalive", "idle_seconds"}, TKeepAlive{}.IdleSeconds};
constexpr TIniEntry<int>          KeepAliveIntervalEntry{{"keepalive", "interval_seconds"},
                                                         TKeepAlive{}.IntervalSeconds};
constexpr TIniEntry<int>          KeepAliveProbesEntry{{"keepalive", "probes"}, TKeepAlive{}.Probes};
constexpr TIniEntry<int>          HalfOpenSecondsEntry{{"keepalive", "half_open_seconds"},
                                                       TKeepAlive{}.HalfOpenSeconds};
// The day files of the log; a relative folder is taken from the settings file's folder.
constexpr TIniEntry<int>          LogEnabledEntry{{"log", "enabled"}, 1};
constexpr TIniEntry<const char *> LogFolderEntry{{"log", "folder"}, ""};
constexpr TIniEntry<int>          LogMaxFileMbEntry{{"log", "max_file_mb"}, 10};
constexpr TIniEntry<int>          LogKeepDaysEntry{{"log", "keep_days"}, 14};
constexpr TIniEntry<int>          LogMaxTotalMbEntry{{"log", "max_total_mb"}, 100};
// clang-format on
constexpr const char *LoopbackOnlyBind = "127.0.0.1";

// At most this many characters of a string value are read; the rest of a longer value is ignored.
constexpr std::size_t IniValueLimit = 1024;

// The [log] entries, as written by hand only; numbers below 1 keep their defaults.
struct TLogSettings {
    bool Enabled = LogEnabledEntry.Default != 0;
    std::string Folder; // absolute, or empty for the platform's default
    int MaxFileMb = LogMaxFileMbEntry.Default;
    int KeepDays = LogKeepDaysEntry.Default;
    int MaxTotalMb = LogMaxTotalMbEntry.Default;
};

struct TSettingsValues {
    int LocalPort = LocalPortEntry.Default;
    std::string BridgeHost = BridgeHostEntry.Default;
    int BridgePort = BridgePortEntry.Default;
    std::string KassaId = KassaIdEntry.Default;
    std::string BridgePassword; // the plain form, written by hand
    std::string LocalBind = LocalBindEntry.Default;
    std::string BridgePasswordProtected; // base64 of the password protected for a user
    // For both connections of every session.
    TKeepAlive KeepAlive;
    // TLS to the bridge, off unless [bridge] tls is a number other than 0.
    TTlsOptions BridgeTls;
    TLogSettings Log;
};

// "section/key", as messages name an entry of the settings file.
std::string EntryName(const TIniKey &entry);

// Removes every leading and trailing character whose code is 32 or less.
std::string TrimBlanks(const std::string &text);
// Removes every leading and trailing character for which isBlank holds.
std::string TrimEnds(const std::string &text, bool (*isBlank)(char));

// A whole decimal number from 1 to most (digits only, as typed in a field or given on a command line), or 0.
int WholeNumberUpTo(const std::string &text, int most);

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

// True when the file holds at least one of the [local] and [bridge] entries; a file without any (empty, another
// program's, binary) gives every default.
bool HoldsAnySetting(const std::string &path);
