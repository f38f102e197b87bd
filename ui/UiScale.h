// The program's windows are laid out in pixels at 96 dots per inch; on a screen of another DPI every size, offset
// and font height is scaled by UiDpi / 96, so that at 96 DPI the sizes hold exactly. Main thread only.
#pragma once
#include <windows.h>

// The DPI of the main window's screen (the system's until the main window exists).
extern int UiDpi;

inline int Scaled(int at96) {
    return MulDiv(at96, UiDpi, 96);
}

// The system's DPI, which windows of this program get before they are placed on a screen.
int SystemDpi();
// The DPI of the screen a window is on (Windows 10 and later); the system's DPI elsewhere.
int WindowDpi(HWND window);
