// Whether the program starts when the current user logs on to Windows: its value in the user's Run key. Main
// thread only.
#pragma once
#include <string>

// The value's name under HKCU\Software\Microsoft\Windows\CurrentVersion\Run.
constexpr const char *StartWithWindowsValue = "VornuTunelAdmin";

// True when the Run key starts this very executable (a value left by a copy elsewhere does not count).
bool StartsWithWindows();
// Writes the executable's full path, quoted, into the Run key, or removes the value. Empty when done, else why the
// registry refused (WindowsErrorText).
std::string SetStartWithWindows(bool on);
