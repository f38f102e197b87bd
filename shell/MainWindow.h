// The main window: its class, its controls and their layout, colours and life cycle.
#pragma once
#include <windows.h>

constexpr const char *MainWindowClassName = "VornuTunelMainClass";

// Registers "VornuTunelMainClass"; false when the system refuses it.
bool RegisterMainWindowClass(HINSTANCE instance);
// Creates the hidden 650 x 500 main window centred on the primary screen; its creation loads the settings,
// adds the tray icon and may start the tunnel of the previous run.
HWND CreateMainWindow(HINSTANCE instance);
LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct ControlPlacement {
    int x, y, width, height;
};

// How a control's place follows the client area: each anchor adds the client width or height to one of the
// offsets, so that a control keeps its distance from the right or bottom edge, or grows with the window.
enum LayoutAnchor : unsigned { FromRight = 1, FromBottom = 2, StretchWidth = 4, StretchHeight = 8 };
struct LayoutRule {
    int x, y, width, height;
    unsigned anchors;
    int minHeight = 0;
    ControlPlacement Place(int clientWidth, int clientHeight) const;
};

// Where the main window's control with the ID goes in a client area of width w and height h.
ControlPlacement MainWindowPlace(int controlId, int w, int h);
