/*
 * Builds the main window from one table of controls and routes its messages to the functions that
 * own them. OnCreate fixes the DPI first, then makes the fonts, then the controls that use them,
 * then loads the settings and starts the log, the tray icon and the tunnel; OnDestroy takes these
 * down and ends the message loop. Each row of the table names a global for its handle, a global
 * for its font and a layout rule, so creation, resizing and a change of DPI all walk the same
 * rows. The rules are written for 96 DPI and pass through ClientPlace before they reach a window.
 */
#include "MainWindow.h"
#include "AboutDialog.h"
#include "BookColumns.h"
#include "BridgeDialog.h"
#include "ComputerBook.h"
#include "Commands.h"
#include "ComputerDialog.h"
#include "LogChannel.h"
#include "Settings.h"
#include "SessionsWindow.h"
#include "SettingsReport.h"
#include "Tray.h"
#include "TunnelControl.h"
#include "TunnelStatus.h"
#include "UiGlobals.h"
#include "UiScale.h"
#include "WindowHelpers.h"
#include <commctrl.h>
#include <string>
#include <vector>

namespace {

// The outer size at 96 DPI, caption and borders included, so the client area that the layout rules
// work with is smaller.
const int MainWidth = 650, MainHeight = 500;
const COLORREF LogTextColour = RGB(0, 255, 0);
const COLORREF LogBackColour = RGB(26, 26, 26);

const DWORD Label = WS_CHILD | WS_VISIBLE;
const DWORD Tabbed = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
const DWORD Button = Tabbed | BS_PUSHBUTTON;
// LVS_SHOWSELALWAYS keeps the chosen row visible while the focus is on one of the buttons.
const DWORD ListStyle = Tabbed | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS;
// Without ES_AUTOHSCROLL a long log line wraps at the edge of the field.
const DWORD LogStyle = Tabbed | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY;
// One line, centred on the logging switch's row; a text longer than the line ends in "...". A click on it, or Enter
// while it has the focus, opens the sessions window.
const DWORD StatusStyle =
    Label | WS_TABSTOP | SS_NOTIFY | SS_LEFTNOWORDWRAP | SS_CENTERIMAGE | SS_NOPREFIX | SS_ENDELLIPSIS;

// The list's own setup, once it has its font.
void SetUpComputerList(HWND list) {
    DWORD extended = LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT;
    // The first value is the mask and the second the new state: passing the same bits twice turns
    // these two on and leaves other extended styles alone.
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, extended, extended);
    SetupComputerColumns();
    ShowBookColumns();
}

// 65535 has five digits; more would let leading zeros carry a port past the field's check.
void SetUpPortEdit(HWND control) {
    SendMessageA(control, EM_LIMITTEXT, 5, 0);
}

// The status line takes Enter like a button and shows when it has the focus.
LRESULT CALLBACK StatusLineProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    switch (message) {
    // IsDialogMessageA in the message loop asks this before it acts on a key. Unless Enter is
    // claimed here, it is taken for the dialog's default button and WM_KEYDOWN below never sees
    // it. The question can also come without a message (lParam is null), and then the static's own
    // answer stands.
    case WM_GETDLGCODE: {
        const MSG *key = reinterpret_cast<const MSG *>(lParam);
        if (key && key->message == WM_KEYDOWN && key->wParam == VK_RETURN)
            return DLGC_WANTMESSAGE;
        break;
    }
    case WM_KEYDOWN:
        if (wParam == VK_RETURN) {
            // The same message that SS_NOTIFY produces for a mouse click, so both ways go through
            // one branch of the parent.
            SendMessageA(GetParent(control), WM_COMMAND, MAKEWPARAM(IDC_STATUS_LINE, STN_CLICKED),
                         reinterpret_cast<LPARAM>(control));
            return 0;
        }
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // The text has not changed, but the focus frame must appear or go, and only a repaint does
        // that.
        InvalidateRect(control, nullptr, TRUE);
        break;
    case WM_PAINT:
        if (GetFocus() == control) {
            // The static paints first and the frame goes over the finished text; in the other
            // order its painting would cover the frame.
            LRESULT painted = DefSubclassProc(control, message, wParam, lParam);
            RECT client{};
            GetClientRect(control, &client);
            HDC dc = GetDC(control);
            DrawFocusRect(dc, &client);
            ReleaseDC(control, dc);
            return painted;
        }
        break;
    }
    return DefSubclassProc(control, message, wParam, lParam);
}

void SetUpStatusLine(HWND control) {
    SetWindowSubclass(control, StatusLineProc, 0, 0);
}

// The book's context menu, on a row: the row is selected and "Сесії..." opens the sessions window.
void ShowBookMenu(HWND window, LPARAM at) {
    // Screen coordinates are negative on a monitor left of or above the primary one. The cast to
    // short keeps the sign: a low word of 65436 becomes -100.
    POINT screen{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
    int row = -1;
    if (at == -1) { // from the keyboard: at the selected row
        row = static_cast<int>(SendMessageA(ComputerList, LVM_GETNEXTITEM, -1, LVNI_SELECTED));
        RECT bounds{};
        // LVM_GETITEMRECT reads from the left field which rectangle is wanted, then overwrites the
        // whole structure with the result.
        bounds.left = LVIR_BOUNDS;
        if (row < 0 || !SendMessageA(ComputerList, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&bounds)))
            return;
        // The item rectangle is in the list's client coordinates, while TrackPopupMenu takes
        // screen ones.
        screen = {bounds.left + Scaled(16), bounds.bottom};
        ClientToScreen(ComputerList, &screen);
    } else {
        LVHITTESTINFO hit{};
        hit.pt = screen;
        ScreenToClient(ComputerList, &hit.pt);
        row = static_cast<int>(SendMessageA(ComputerList, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
        // A click on the empty space below the last row gives -1 and opens no menu.
        if (row < 0 || !(hit.flags & LVHT_ONITEM))
            return;
        // LVM_SETITEMSTATE takes the row from wParam and reads only state and stateMask here. The
        // list is single-selection, so the row selected before loses its mark.
        LVITEMA item{};
        item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageA(ComputerList, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
    }
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, IDM_BOOK_SESSIONS, "Сесії...");
    // Without TPM_RETURNCMD the choice arrives at the window as a WM_COMMAND carrying the item's
    // ID, so the menu can be destroyed as soon as this returns.
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, screen.x, screen.y, 0, window, nullptr);
    DestroyMenu(menu);
}

// A row of the table below. The handle and the font are pointers to globals, because both are
// filled in only after the table exists and the fonts are replaced when the DPI changes.
struct MainControl {
    HWND *handle;
    const char *className;
    const char *text;
    DWORD style, exStyle;
    int id;
    HFONT *font;
    LayoutRule place;
    void (*setUp)(HWND control) = nullptr;
};

const DWORD Edge = WS_EX_CLIENTEDGE;

// One row per control, in creation order, which is also the Z order and the tab order.
// clang-format off
const MainControl Controls[] = {
    {&BookLabel,      "STATIC",     "Записна книжка комп'ютерів (ID / Ім'я):",
     Label,                    0,    0,                    &UiFont,  {8, 2, -146, 18, StretchWidth}},
    {&ComputerList,   WC_LISTVIEWA, "",
     ListStyle,                Edge, IDC_COMPUTER_LIST,    &UiFont,
     {8, 20, -146, -207, StretchWidth | StretchHeight, 50}, SetUpComputerList},
    {&StartButton,    "BUTTON",     "Старт",
     Button,                   0,    IDC_START_BUTTON,     &UiFont,  {-122, 20, 110, 30, FromRight}},
    {&AddButton,      "BUTTON",     "Додати",
     Button,                   0,    IDC_ADD_BUTTON,       &UiFont,  {-122, 60, 110, 24, FromRight}},
    {&EditButton,     "BUTTON",     "Редагувати",
     Button,                   0,    IDC_EDIT_BUTTON,      &UiFont,  {-122, 90, 110, 24, FromRight}},
    {&DeleteButton,   "BUTTON",     "Видалити",
     Button,                   0,    IDC_DELETE_BUTTON,    &UiFont,  {-122, 120, 110, 24, FromRight}},
    {&HideButton,     "BUTTON",     "Сховати в трей",
     Button,                   0,    IDC_HIDE_BUTTON,      &UiFont,  {-122, 160, 110, 30, FromRight}},
    {&PortLabel,      "STATIC",     "Локальний порт:",
     Label,                    0,    IDC_PORT_LABEL,       &UiFont,  {-122, 205, 110, 18, FromRight}},
    {&PortEdit,       "EDIT",       "",
     Tabbed | ES_NUMBER,       Edge, IDC_PORT_EDIT,        &UiFont,  {-122, 225, 110, 22, FromRight}, SetUpPortEdit},
    {&BridgeButton,   "BUTTON",     "Міст...",
     Button,                   0,    IDC_BRIDGE_BUTTON,    &UiFont,  {-122, 252, 110, 22, FromRight}},
    {&LoggingCheck,   "BUTTON",     "Увімкнути логування",
     Tabbed | BS_AUTOCHECKBOX, 0,    IDC_LOGGING_CHECK,    &UiFont,  {8, -183, 200, 20, FromBottom}},
    // The running tunnel's state, in the band between the logging switch and the clear button.
    {&StatusLine,     "STATIC",     "",
     StatusStyle,              0,    IDC_STATUS_LINE,      &UiFont,  {216, -183, -342, 20, FromBottom | StretchWidth},
     SetUpStatusLine},
    {&ClearLogButton, "BUTTON",     "Очистити лог",
     Button,                   0,    IDC_CLEAR_LOG_BUTTON, &UiFont,  {-118, -183, 110, 20, FromRight | FromBottom}},
    {&LogEdit,        "EDIT",       "",
     LogStyle,                 Edge, IDC_LOG_EDIT,         &LogFont, {8, -158, -16, 150, FromBottom | StretchWidth}},
};
// clang-format on

// Fonts replaced after a change of DPI: a modal window may still draw with them, so they go only with the window.
std::vector<HFONT> RetiredFonts;

// Scales the rule before placing it, since the client area is already in real pixels. At 144 DPI
// an offset of -122 from the right edge becomes -183. The anchors are bit flags and stay as they
// are.
ControlPlacement ClientPlace(HWND window, const LayoutRule &rule) {
    RECT client{};
    GetClientRect(window, &client);
    LayoutRule scaled{Scaled(rule.x),      Scaled(rule.y), Scaled(rule.width),
                      Scaled(rule.height), rule.anchors,   Scaled(rule.minHeight)};
    return scaled.Place(client.right - client.left, client.bottom - client.top);
}

// A negative height asks for the size of the characters without internal leading: 12 pixels at 96
// DPI. The result depends on UiDpi at the moment of the call.
HFONT CreateFaceFont(const char *face, DWORD pitchAndFamily) {
    return CreateFontA(-Scaled(12), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, pitchAndFamily, face);
}

void CreateFonts() {
    UiFont = CreateFaceFont("Segoe UI", DEFAULT_PITCH | FF_SWISS);
    if (!UiFont)
        UiFont = CreateFaceFont("Tahoma", DEFAULT_PITCH | FF_SWISS);
    // The last resort is a stock object, which the system owns; DeleteObject on it in OnDestroy
    // has no effect.
    if (!UiFont)
        UiFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    LogFont = CreateFaceFont("Consolas", DEFAULT_PITCH | FF_MODERN);
    // If this fails too, LogFont stays null, and WM_SETFONT with null gives the log the system
    // font.
    if (!LogFont)
        LogFont = CreateFaceFont("Courier New", DEFAULT_PITCH | FF_MODERN);
}

// Each control is created at its place; WM_SIZE moves them all as the client area changes.
void CreateControls(HWND window) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    for (const MainControl &row : Controls) {
        ControlPlacement at = ClientPlace(window, row.place);
        HWND control =
            CreateWindowExA(row.exStyle, row.className, row.text, row.style, at.x, at.y, at.width, at.height, window,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), instance, nullptr);
        *row.handle = control;
        // Reads the font through the row's pointer, so CreateFonts must have run before.
        SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(*row.font), TRUE);
        if (row.setUp)
            row.setUp(control);
    }
}

// The window was made at the system's DPI; on a screen of another one it takes that screen's sizes.
void TakeScreenDpi(HWND window) {
    int dpi = WindowDpi(window);
    if (dpi == UiDpi)
        return;
    UiDpi = dpi;
    // UiDpi is already the new value, so Scaled gives the new size. This happens before
    // CreateControls, which then places the controls in the resized client area.
    SetWindowPos(window, nullptr, 0, 0, Scaled(MainWidth), Scaled(MainHeight),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void OnCreate(HWND window) {
    // CreateWindowExA has not returned yet, so its caller has not set this global; the steps below
    // already run with it set.
    MainWindow = window;
    TakeScreenDpi(window);
    RegisterComputerDialogClass();
    RegisterAboutDialogClass();
    RegisterBridgeDialogClass();
    RegisterSessionsWindowClass(GetModuleHandleA(nullptr));
    CreateFonts();
    LogBackBrush = CreateSolidBrush(LogBackColour);
    CreateControls(window);
    // Must come before StartLogFile, which takes its options from LogSettings.
    LoadSettings();
    StartLogFile(LogFileOptions(LogSettings.Enabled, LogSettings.Folder, LogSettings.MaxFileMb, LogSettings.KeepDays,
                                LogSettings.MaxTotalMb));
    ReportLoadedSettings();
    // SetUpComputerList did this once already, but before the settings were loaded.
    ShowBookColumns();
    SetWindowTextA(PortEdit, std::to_string(LocalPort).c_str());
    TrayAdd(window);
    // Last, when the window, its controls, the log and the tray icon have been set up.
    StartTunnelAtCreation();
}

// Takes the variable by reference and clears it, so no stale handle remains and a second call does
// nothing.
template <typename Handle> void DeleteGdiObject(Handle &object) {
    if (object)
        DeleteObject(object);
    object = nullptr;
}

void OnDestroy() {
    // Cleared first, so that the message loop and the steps below no longer see a window that is
    // going away.
    MainWindow = nullptr;
    TrayRemove();
    StopTunnelAtDestruction();
    StopLogFile();
    DeleteGdiObject(UiFont);
    DeleteGdiObject(LogFont);
    DeleteGdiObject(LogBackBrush);
    ReleaseRunningRowFont();
    for (HFONT &font : RetiredFonts)
        DeleteGdiObject(font);
    // The queue goes only after the tunnel and the log file have been stopped.
    DestroyLogQueue();
    // Makes GetMessageA return 0, which ends the main loop.
    PostQuitMessage(0);
}

// Minimizing comes through here too, with an empty client area; restoring sends another WM_SIZE
// that lays everything out again. SWP_NOZORDER preserves the tab order.
void OnSize(HWND window) {
    for (const MainControl &row : Controls) {
        ControlPlacement p = ClientPlace(window, row.place);
        SetWindowPos(*row.handle, nullptr, p.x, p.y, p.width, p.height, SWP_NOZORDER);
    }
    ShowBookColumns();
}

// The window went to a screen of another DPI (or the screen's DPI changed): new fonts, column widths and the size
// the system suggests, whose WM_SIZE lays the controls out again.
void OnDpiChanged(HWND window, WPARAM wParam, const RECT *suggested) {
    UiDpi = HIWORD(wParam);
    // The old handles must be saved before CreateFonts overwrites the globals, or nothing could
    // delete them later.
    RetiredFonts.push_back(UiFont);
    RetiredFonts.push_back(LogFont);
    CreateFonts();
    for (const MainControl &row : Controls)
        SendMessageA(*row.handle, WM_SETFONT, reinterpret_cast<WPARAM>(*row.font), TRUE);
    ShowBookColumns();
    SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The log is read-only, so it asks with WM_CTLCOLORSTATIC; it stays green on near-black all the same.
LRESULT OnControlColour(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    HDC dc = reinterpret_cast<HDC>(wParam);
    // The brush fills the field and the background colour fills the cells behind the letters; they
    // have to match or the text would stand on stripes.
    if (reinterpret_cast<HWND>(lParam) == LogEdit) {
        SetTextColor(dc, LogTextColour);
        SetBkColor(dc, LogBackColour);
        return reinterpret_cast<LRESULT>(LogBackBrush);
    }
    // What remains here is the editable port field, which keeps the system colours. Labels, the
    // status line and the check box ask with WM_CTLCOLORSTATIC.
    if (message == WM_CTLCOLOREDIT)
        return DefWindowProcA(window, message, wParam, lParam);
    return ButtonFaceStatic(dc);
}

void OnTimer(WPARAM timer) {
    if (timer == StatusTimerId)
        OnStatusTimer();
    else if (timer == TrayRetryTimerId)
        OnTrayRetryTimer();
}

} // namespace

// In a client area of 634 x 461 the computer list (8, 20, -146, -207) gets 488 x 254 at (8, 20),
// and the start button's x of -122 becomes 512. Only the height has a floor: with a client height
// of 200 the list would be -7 high and gets its minimum of 50.
ControlPlacement LayoutRule::Place(int w, int h) const {
    int placedHeight = height + (anchors & StretchHeight ? h : 0);
    return {x + (anchors & FromRight ? w : 0), y + (anchors & FromBottom ? h : 0),
            width + (anchors & StretchWidth ? w : 0), placedHeight < minHeight ? minHeight : placedHeight};
}

// Works on the unscaled rules, unlike ClientPlace, so w and h are meant at 96 DPI. An ID that is
// not in the table gives a placement of zeros.
ControlPlacement MainWindowPlace(int controlId, int w, int h) {
    for (const MainControl &row : Controls)
        if (row.id == controlId)
            return row.place.Place(w, h);
    return {};
}

bool RegisterMainWindowClass(HINSTANCE instance) {
    HICON icon = LoadIconA(instance, "MAINICON");
    if (!icon)
        icon = LoadIconA(nullptr, IDI_APPLICATION);
    return RegisterProgramWindowClass(instance, MainWindowClassName, MainWndProc, icon, LoadSmallProgramIcon());
}

HWND CreateMainWindow(HINSTANCE instance) {
    // There is no window to ask yet, so the system's DPI is assumed; TakeScreenDpi corrects it
    // during WM_CREATE. At 96 DPI a 1920 x 1080 screen puts the window at (635, 290).
    UiDpi = SystemDpi();
    int width = Scaled(MainWidth), height = Scaled(MainHeight);
    // Integer division truncating toward zero: a screen narrower than the window gives a negative offset.
    int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    // Without WS_VISIBLE the window starts hidden, and without WS_THICKFRAME it has no sizing
    // border. OnCreate has run to its end by the time this returns.
    return CreateWindowExA(0, MainWindowClassName, MainWindowTitle,
                           WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, x, y, width, height, nullptr,
                           nullptr, instance, nullptr);
}

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Registered at run time, so it cannot be a case of the switch.
    if (message == TaskbarCreatedMessage()) {
        // Explorer broadcasts this message when it has made a new taskbar, for instance after a
        // restart, and the earlier icons are gone with the old one.
        TrayAddAgain();
        return 0;
    }
    switch (message) {
    case WM_CREATE:
        OnCreate(window);
        return 0;
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_SIZE:
        OnSize(window);
        return 0;
    // Answered here, because DefWindowProcA would destroy the window.
    case WM_CLOSE:
        OnMainClose(window);
        return 0;
    case WM_DRAWITEM:
        return DrawTrayMenuItem(wParam, reinterpret_cast<const DRAWITEMSTRUCT *>(lParam));
    case WM_MEASUREITEM:
        return MeasureTrayMenuItem(wParam, reinterpret_cast<MEASUREITEMSTRUCT *>(lParam));
    case WM_NOTIFY:
        return OnMainNotify(reinterpret_cast<NMHDR *>(lParam));
    case WM_COMMAND:
        // Only the ID is passed on; the notification code in the high word is dropped.
        OnMainCommand(window, LOWORD(wParam));
        return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
        return OnControlColour(window, message, wParam, lParam);
    case WM_TRAYNOTIFY:
        OnTrayNotify(window, lParam);
        return 0;
    case WM_LOGNOTIFY:
        DrainPendingLog();
        return 0;
    case WM_LISTENERLOST:
        OnListenerLost(wParam);
        return 0;
    case WM_DPICHANGED:
        OnDpiChanged(window, wParam, reinterpret_cast<const RECT *>(lParam));
        return 0;
    case WM_TIMER:
        OnTimer(wParam);
        return 0;
    // The message climbs from a child to its parent, and wParam still names the window where it
    // began. Controls other than the list get the default handling.
    case WM_CONTEXTMENU:
        if (reinterpret_cast<HWND>(wParam) != ComputerList)
            break;
        ShowBookMenu(window, lParam);
        return 0;
    // wParam is false when the end of the session was called off; the program goes on and the log
    // stays open.
    case WM_ENDSESSION:
        // The process may be ended as soon as this returns.
        if (wParam)
            StopLogFile();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
