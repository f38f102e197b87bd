/*
 * Builds the About window from a table of controls and runs it as a modal window over its owner.
 * The class must be registered before the window is first shown. The window procedure records the
 * window and its link in file-wide handles while it is being created; the cursor, the colour and
 * the check for an already open window depend on them.
 */
#include "AboutDialog.h"
#include "DialogControls.h"
#include "ModalLoop.h"
#include "ProgramInfo.h"
#include "WindowHelpers.h"

#include <shellapi.h>

namespace {
constexpr const char *AboutClassName = "VornuAboutDlgClass";
constexpr int AboutWidth = 340, AboutHeight = 230;
enum : int { IDC_ABOUT_OK = 3001, IDC_ABOUT_LINK = 3002 };
constexpr COLORREF LinkColour = RGB(0, 102, 204);

HWND AboutWindow; // the open About window, null or destroyed when none is open
HWND AboutLink;
HCURSOR HandCursor;

constexpr const char *AboutWebAddress = "https://vornutunel.example.com/";

constexpr DWORD CentredText = WS_CHILD | WS_VISIBLE | SS_CENTER;
const ModalControl AboutControls[] = {
    {"STATIC", VORNU_PRODUCT_NAME, CentredText, 0, 0, 10, 15, 300, 18},
    {"STATIC", VORNU_VERSION_SHOWN, CentredText, 0, 0, 10, 35, 300, 18},
    {"STATIC", VORNU_DESCRIPTION, CentredText, 0, 0, 10, 60, 300, 18},
    {"STATIC", "(Адміністративна частина)", CentredText, 0, 0, 10, 80, 300, 18},
    {"STATIC", VORNU_COPYRIGHT, CentredText, 0, 0, 10, 105, 300, 18},
    {"STATIC", AboutWebAddress, CentredText | SS_NOTIFY, 0, IDC_ABOUT_LINK, 10, 125, 300, 18},
    {"BUTTON", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, IDC_ABOUT_OK, 120, 155, 80, 25},
};

void CreateAboutControls(HWND window) {
    // Every control draws with UiFont, the link too: it has no font of its own and no underline.
    CreateModalControls(window, AboutControls);
    AboutLink = GetDlgItem(window, IDC_ABOUT_LINK);
    SetFocus(GetDlgItem(window, IDC_ABOUT_OK));
}

bool SetLinkCursor(HWND under) {
    if (!under || under != AboutLink)
        return false;
    if (!HandCursor)
        HandCursor = LoadCursorA(nullptr, IDC_HAND);
    // SetCursor with a null handle would hide the pointer, so the default handling is left to
    // choose one.
    if (!HandCursor)
        return false;
    SetCursor(HandCursor);
    return true;
}

LRESULT CALLBACK AboutDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        // Recorded during creation, because ShowAboutDialog gets control back only when the modal
        // run is over.
        AboutWindow = window;
        CreateAboutControls(window);
        return 0;
    case WM_SETCURSOR:
        // TRUE stops further processing; DefWindowProcA would put the class cursor back over the
        // link.
        if (SetLinkCursor(reinterpret_cast<HWND>(wParam)))
            return TRUE;
        break;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_ABOUT_OK)
            PostMessageA(window, WM_CLOSE, 0, 0);
        // A static control reports clicks only because the table gives it SS_NOTIFY.
        if (LOWORD(wParam) == IDC_ABOUT_LINK && HIWORD(wParam) == STN_CLICKED)
            ShellExecuteA(window, "open", AboutWebAddress, nullptr, nullptr, SW_SHOWNORMAL);
        return 0;
    case WM_CTLCOLORSTATIC:
        // The link is an ordinary static text, so its colour has to be set each time it is
        // painted.
        if (reinterpret_cast<HWND>(lParam) == AboutLink)
            SetTextColor(reinterpret_cast<HDC>(wParam), LinkColour);
        return ButtonFaceStatic(reinterpret_cast<HDC>(wParam));
    }
    if (HandleModalWindowEnd(window, message))
        return 0;
    return DefWindowProcA(window, message, wParam, lParam);
}
} // namespace

void RegisterAboutDialogClass() {
    RegisterProgramWindowClass(GetModuleHandleA(nullptr), AboutClassName, AboutDlgProc, nullptr, nullptr);
}

void ShowAboutDialog(HWND owner) {
    // IsWindow covers a handle whose window is already destroyed but not yet cleared below.
    if (AboutWindow && IsWindow(AboutWindow)) {
        SetForegroundWindow(AboutWindow);
        return;
    }
    RunModalWindow(owner, AboutClassName, "Про програму", AboutWidth, AboutHeight);
    AboutWindow = nullptr;
}
