/*
 * Finds a DPI from the window, else the system, else settles for 96.
 */
#include "UiScale.h"

int UiDpi = 96;

int SystemDpi() {
    HDC screen = GetDC(nullptr);
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen)
        ReleaseDC(nullptr, screen);
    // Zero here means no screen DC or a failed query.
    return dpi > 0 ? dpi : 96;
}

int WindowDpi(HWND window) {
    // Looked up at run time: Windows 7 and 8 do not have it.
    using GetDpiForWindowCall = UINT(WINAPI *)(HWND);
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowCall>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
    // A missing export, null window or invalid handle gives 0.
    UINT dpi = getDpiForWindow && window ? getDpiForWindow(window) : 0;
    return dpi ? static_cast<int>(dpi) : SystemDpi();
}
