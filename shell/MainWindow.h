// The main window: its class, its controls and their layout, colours and life cycle.
#pragma once
#include <windows.h>
#include <array>

constexpr const char *MainWindowClassName = "VornuTunelMainClass";
// The title while no tunnel has been started or stopped; the tunnel state is appended to it after " - ".
constexpr const char *MainWindowTitle = "VornuTunel Admin v.2.0";

// Registers "VornuTunelMainClass"; false when the system refuses it.
bool RegisterMainWindowClass(HINSTANCE instance);
// Creates the hidden 650 x 500 main window centred on the primary screen; its creation loads the settings,
// adds the tray icon and may start the tunnel of the previous run.
HWND CreateMainWindow(HINSTANCE instance);
LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Shows, restores and raises a main window: from the tray, from its menu, or from a second start of the program.
void BringWindowForward(HWND window);

// MAINICON of the program's module at 16 x 16 pixels, or the system's application icon.
HICON LoadSmallProgramIcon();

struct ControlPlacement {
    int x, y, width, height;
};
// Where the controls go in a client area of width w and height h, in the order ComputerList, BookLabel,
// StartButton, AddButton, EditButton, DeleteButton, HideButton, PortLabel, PortEdit, LoggingCheck,
// ClearLogButton, LogEdit.
std::array<ControlPlacement, 12> MainWindowLayout(int w, int h);
