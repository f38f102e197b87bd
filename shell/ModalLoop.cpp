/*
 * Runs a window modally by disabling its owner and pumping the thread's messages in a nested loop
 * until the window is gone. RunOkCancelWindow adds a form on top: OkCancelWindowProc records the
 * outcome in the form, posts WM_CLOSE, and the result is read once the loop has ended. A shared
 * count of open modal windows decides who disables and enables the owner, so window procedures
 * used here must pass their closing messages to HandleModalWindowEnd.
 */
#include "ModalLoop.h"
#include "UiScale.h"
#include "WindowHelpers.h"

namespace {
int OpenModalWindows; // more than one when the About window is opened from the tray over the computer dialog

void RunModalLoop(HWND window) {
    MSG message;
    while (IsWindow(window)) {
        BOOL got = GetMessageA(&message, nullptr, 0, 0);
        // A result of -1 is a failure of GetMessageA: the window is closed, but no quit is posted.
        if (got <= 0) {
            if (got == 0)
                PostQuitMessage(static_cast<int>(message.wParam));
            DestroyWindow(window);
            break;
        }
        if (IsDialogMessageA(window, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}
} // namespace

// For an owner from 100 to 750 and a width of 400, x is 100 + (650 - 400) / 2 = 225.
POINT ModalWindowPosition(HWND owner, int width, int height) {
    RECT area{};
    if (owner && IsWindow(owner) && !IsIconic(owner))
        GetWindowRect(owner, &area);
    else
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    return {area.left + (area.right - area.left - width) / 2, area.top + (area.bottom - area.top - height) / 2};
}

void RunModalWindow(HWND owner, const char *className, const char *title, int width, int height) {
    width = Scaled(width);
    height = Scaled(height);
    POINT at = ModalWindowPosition(owner, width, height);
    // Only the first window disables its owner. The count rises even if creation then fails, and
    // the decrement below balances it.
    if (OpenModalWindows++ == 0 && owner)
        EnableWindow(owner, FALSE);
    HWND window =
        CreateWindowExA(WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE, className, title, WS_POPUP | WS_CAPTION | WS_SYSMENU,
                        at.x, at.y, width, height, owner, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (window) {
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
        RunModalLoop(window);
    }
    if (--OpenModalWindows > 0 || !owner || !IsWindow(owner))
        return;
    EnableWindow(owner, TRUE);
    SetForegroundWindow(owner);
}

bool HandleModalWindowEnd(HWND window, UINT message) {
    switch (message) {
    case WM_CLOSE: {
        // Enabled before the window goes, activation returns to the owner instead of another program.
        HWND owner = GetWindow(window, GW_OWNER);
        if (OpenModalWindows == 1 && owner)
            EnableWindow(owner, TRUE);
        DestroyWindow(window);
        return true;
    }
    case WM_DESTROY:
        // Wakes a loop waiting in GetMessageA, so that it sees its window gone.
        PostMessageA(nullptr, WM_NULL, 0, 0);
        return true;
    }
    return false;
}

bool RunOkCancelWindow(OkCancelWindow &form, HWND owner, const char *className, const char *title, int width,
                       int height) {
    // Cleared for each run, so closing from the caption counts as a cancel.
    form.accepted = false;
    RunModalWindow(owner, className, title, width, height);
    return form.accepted;
}

LRESULT OkCancelWindowProc(OkCancelWindow &form, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        CreateModalControls(window, form.controls);
        return 0;
    case WM_COMMAND:
        FollowCheckBox(window, form.controls, LOWORD(wParam));
        if (LOWORD(wParam) == form.okId) {
            // The values must be current before accept checks them, as it is handed only the
            // window.
            ReadModalControls(window, form.controls);
            if (form.accept(window)) {
                form.accepted = true;
                // Posted, so the window is destroyed only after this command has been handled.
                PostMessageA(window, WM_CLOSE, 0, 0);
            }
        } else if (LOWORD(wParam) == form.cancelId) {
            form.accepted = false;
            PostMessageA(window, WM_CLOSE, 0, 0);
        }
        return 0;
    case WM_CTLCOLORSTATIC:
        return ButtonFaceStatic(reinterpret_cast<HDC>(wParam));
    }
    if (HandleModalWindowEnd(window, message))
        return 0;
    return DefWindowProcA(window, message, wParam, lParam);
}

bool RefuseInput(HWND window, const char *text, int focusId) {
    MessageBoxA(window, text, "Помилка", MB_ICONERROR);
    // After the box, whose closing gives activation back to the window.
    if (focusId != 0)
        SetFocus(GetDlgItem(window, focusId));
    return false;
}
