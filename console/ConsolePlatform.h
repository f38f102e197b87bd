#pragma once
// What the console runner needs from the operating system.
#include <ctime>
#include <string>

#include "SettingsValues.h"

// True for a regular file this process may read; false for a missing or unreadable file, a folder, a device.
bool IsReadableRegularFile(const std::string &APath);

// Call before any thread starts, so that Ctrl+C and SIGTERM reach WaitForStopRequest and nothing else.
void PrepareStopRequest();
// Blocks until Ctrl+C (or SIGTERM, or the console closing) asks the program to stop, or for at most ATimeoutMs
// (negative: no limit). True when the stop was asked for.
bool WaitForStopRequest(int ATimeoutMs = -1);

// Writes one Windows-1251 log line and a line end to standard output, as the terminal shows text: unchanged on
// Windows, converted to UTF-8 elsewhere. Safe from any thread.
void PrintConsoleLine(const std::string &ALine);

// The local calendar time of AAt.
std::tm LocalCalendarTime(std::time_t AAt);

// The password the tunnel sends, into ASettings.BridgePassword: the plain entry when there is one, else the protected
// entry where this platform can read it. False when only the protected entry is there and it cannot be read here;
// AReason then says why, as a message goes on after the entry's name.
bool RevealPassword(TSettingsValues &ASettings, std::string &AReason);
