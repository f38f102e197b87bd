// Small window helpers the windows of the program share; they depend on nothing else of the shell.
#pragma once
#include <windows.h>

// The title while no tunnel has been started or stopped; the tunnel state is appended to it after " - ".
constexpr const char *MainWindowTitle = "VornuTunel Admin v.2.0";

// Shows, restores and raises a main window: from the tray, from its menu, or from a second start of the program.
void BringWindowForward(HWND window);

// MAINICON of the program's module at 16 x 16 pixels, or the system's application icon.
HICON LoadSmallProgramIcon();

// Registers a window class of the program: arrow cursor, button-face background, redrawn whole on resizing; the
// icons may be null. False when the system refuses it.
bool RegisterProgramWindowClass(HINSTANCE instance, const char *className, WNDPROC procedure, HICON icon,
                                HICON smallIcon);

// The answer to WM_CTLCOLORSTATIC of the program's windows: transparent text on the button-face background.
LRESULT ButtonFaceStatic(HDC context);

// A message box over the main window.
int ShowMessage(const char *text, const char *caption, UINT flags);
