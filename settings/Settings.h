// The settings globals and the configuration file beside the executable. Main thread only.
#pragma once
#include "SettingsValues.h"

#include <string>

extern int LocalPort;
extern int BridgePort;
extern std::string BridgeHost;
extern std::string KassaId;        // the computer of the running or most recent tunnel
extern std::string BridgePassword; // read from the file by hand-edit only; never shown, logged or written

// "vornutuneladmin.ini" in the folder of the running executable.
std::string SettingsFilePath();

// Fills the globals (creating the file with its first-start entries when there is none), then the computer book.
void LoadSettings();

// Writes port, host, bridge port and kassa_id, then rewrites the computer book; password entries are left alone.
void SaveSettings();

// Tests only: makes SettingsFilePath return path instead (an empty path restores the executable's folder).
void OverrideSettingsFilePath(const std::string &path);
