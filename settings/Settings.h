// The settings globals and the configuration file: beside the executable, or the per-user file
// %APPDATA%\VornuTunel\vornutuneladmin.ini while the file or the folder there cannot be written. Main thread only.
#pragma once
#include "SettingsValues.h"

#include <string>

extern int LocalPort;
extern int BridgePort;
extern std::string BridgeHost;
extern std::string KassaId;        // the computer of the running or most recent tunnel
extern std::string BridgePassword; // never shown, logged or written in clear
extern std::string LocalBind;      // the address the tunnel's listener binds
extern TKeepAlive KeepAlive;       // for both connections of every session
extern TTlsOptions BridgeTls;      // TLS to the bridge, read from the file only
extern TLogSettings LogSettings;   // the log's day files, read from the file only

// The configuration file in use: "vornutuneladmin.ini" in the folder of the running executable, or the per-user
// file once LoadSettings or a failed save has moved there.
std::string SettingsFilePath();
// True while the per-user file is in use.
bool SettingsInPerUserFile();

// Fills the globals (creating the file with its first-start entries when there is none), then the computer book.
// The file beside the executable is read whenever it is there, unless it cannot be written and the per-user file
// (made by an earlier save that failed there) is newer. Nothing is written to find this out.
void LoadSettings();
// What LoadSettings changed about the place of the settings, for the log; empty when nothing.
std::string SettingsPlaceNotice();
// False when LoadSettings found only a protected password that this user cannot unprotect; the password is empty.
bool BridgePasswordUnreadable();

// Writes port, bind address, host, bridge port and kassa_id, then rewrites the computer book; password entries are
// left alone. A save that fails beside the executable moves to the per-user file and is done again there. False
// when no place took it: SettingsWriteFailure then tells where and why.
bool SaveSettings();
// Writes only the also_running entry (the tunnels running beside KassaId's), as the program ends.
bool SaveAlsoRunning();
// Stores the password protected for this Windows user in [bridge] password_protected and removes a plain
// [bridge] password entry; an empty password removes both. BridgePassword holds it afterwards. False when it could
// not be protected or written anywhere (see SettingsWriteFailure).
bool SaveBridgePassword(const std::string &password);
// Each place a failed save tried, with the system's reason; empty after a save that succeeded.
std::string SettingsWriteFailure();

// Tests only: makes the file beside the executable this path instead (an empty path restores the real one).
void OverrideSettingsFilePath(const std::string &path);
