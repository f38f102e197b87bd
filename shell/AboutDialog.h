// The modal About window: the program's name, version and purpose, the rights notice and the web address.
#pragma once
#include <windows.h>

// Shows the About window over `owner`; while one is open, a further call only brings it forward.
void ShowAboutDialog(HWND owner);
// Registers the window's class, "VornuAboutDlgClass"; called once while the main window is created.
void RegisterAboutDialogClass();
