/*
 * Wraps a few Win32 calls for window classes, icons, message boxes and raising a window. Nothing
 * is kept between calls; the message box alone reads shared state, the main window's handle.
 */
#include "WindowHelpers.h"
#include "UiGlobals.h"

void BringWindowForward(HWND window) {
    ShowWindow(window, SW_SHOW);
    // SW_SHOW reveals a hidden window but leaves a minimised one minimised, hence the second call.
    ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

HICON LoadSmallProgramIcon() {
    HANDLE icon = LoadImageA(GetModuleHandleA(nullptr), "MAINICON", IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR);
    return icon ? static_cast<HICON>(icon) : LoadIconA(nullptr, IDI_APPLICATION);
}

bool RegisterProgramWindowClass(HINSTANCE instance, const char *className, WNDPROC procedure, HICON icon,
                                HICON smallIcon) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = icon;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    // A class brush given as a system colour is its index plus one, as zero means no brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = className;
    windowClass.hIconSm = smallIcon;
    return RegisterClassExA(&windowClass) != 0;
}

LRESULT ButtonFaceStatic(HDC context) {
    SetBkMode(context, TRANSPARENT);
    // The system owns this brush, so callers must not delete it.
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

int ShowMessage(const char *text, const char *caption, UINT flags) {
    return MessageBoxA(MainWindow, text, caption, flags);
}
