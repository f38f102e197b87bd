#include "WindowHelpers.h"
#include "UiGlobals.h"

void BringWindowForward(HWND window) {
    ShowWindow(window, SW_SHOW);
    ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

HICON LoadSmallProgramIcon() {
    HANDLE icon = LoadImageA(GetModuleHandleA(nullptr), "MAINICON", IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR);
    return icon ? static_cast<HICON>(icon) : LoadIconA(nullptr, IDI_APPLICATION);
}

int ShowMessage(const char *text, const char *caption, UINT flags) {
    return MessageBoxA(MainWindow, text, caption, flags);
}
