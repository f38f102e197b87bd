// The program's entry: one copy per logon session, a hidden main window and the message loop.
#include "LogChannel.h"
#include "MainWindow.h"
#include "SessionsWindow.h"
#include "UiGlobals.h"
#include "WindowHelpers.h"
#include <commctrl.h>

namespace {

const char *const SingleInstanceMutexName = "VornuTunelAdmin_SingleInstance_Mutex";

void RunMessageLoop() {
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        // Read afresh on every pass: once the window is destroyed IsDialogMessageA gets null and handles nothing.
        if (SessionsWindow && IsDialogMessageA(SessionsWindow, &message))
            continue;
        if (IsDialogMessageA(MainWindow, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void RunApplication() {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, SingleInstanceMutexName);
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        if (HWND running = FindWindowA(MainWindowClassName, nullptr))
            BringWindowForward(running);
        return;
    }
    InitCommonControls();
    CreateLogQueue();
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (RegisterMainWindowClass(instance)) {
        MainWindow = CreateMainWindow(instance);
        if (MainWindow)
            RunMessageLoop();
    }
    if (mutex)
        CloseHandle(mutex);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    RunApplication();
    return 0;
}
