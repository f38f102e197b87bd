// Process-wide window handles, GDI objects and private messages of the main window.
// All of them belong to the main thread; worker threads only post WM_LOGNOTIFY and WM_LISTENERLOST.
#pragma once
#include <windows.h>

#include <atomic>

constexpr UINT WM_TRAYNOTIFY = WM_USER + 100; // the tray icon's callback
constexpr UINT WM_LOGNOTIFY = WM_USER + 101;  // log lines are waiting in the queue
// The running tunnel's listener is gone for good; wParam is the number of the tunnel that lost it.
constexpr UINT WM_LISTENERLOST = WM_USER + 102;

// Control and command identifiers of the main window and its tray menu.
enum : int {
    IDC_COMPUTER_LIST = 1001,
    IDC_START_BUTTON = 1002,
    IDC_ADD_BUTTON = 1003,
    IDC_EDIT_BUTTON = 1004,
    IDC_DELETE_BUTTON = 1005,
    IDC_HIDE_BUTTON = 1006,
    IDC_LOGGING_CHECK = 1007,
    IDC_CLEAR_LOG_BUTTON = 1008,
    IDC_LOG_EDIT = 1009,
    IDC_PORT_LABEL = 1010,
    IDC_PORT_EDIT = 1011,
    IDC_BRIDGE_BUTTON = 1012,
    IDC_STATUS_LINE = 1013,
    IDM_TRAY_SHOW = 1101,
    IDM_TRAY_EXIT = 1102,
    IDM_TRAY_ABOUT = 1103,
    IDM_TRAY_START_WITH_WINDOWS = 1104,
    IDM_BOOK_SESSIONS = 1201, // the book's context menu: the sessions window
    IDC_SESSIONS_LIST = 5001,
    IDC_SESSIONS_END = 5002,
};

// Atomic: engine threads read it to post WM_LOGNOTIFY while the main thread may clear it in WM_DESTROY.
extern std::atomic<HWND> MainWindow;
extern HWND BookLabel, ComputerList, StartButton, AddButton, EditButton, DeleteButton, HideButton;
extern HWND PortLabel, PortEdit, BridgeButton, LoggingCheck, StatusLine, ClearLogButton, LogEdit;
extern HFONT UiFont, LogFont;
extern HBRUSH LogBackBrush;
