// The sessions window: every session of the running tunnels, live ones first and the last ended ones greyed below,
// refreshed once a second; "Завершити" and the Delete key end the selected live ones. Non-modal, owned by the main
// window. Main thread only.
#pragma once
#include <windows.h>

constexpr const char *SessionsWindowClassName = "VornuSessionsClass";

// The open sessions window, or null; the message loop hands it its keyboard messages.
extern HWND SessionsWindow;

bool RegisterSessionsWindowClass(HINSTANCE instance);
// Opens the window, or brings the open one forward.
void ShowSessionsWindow(HWND owner);
