#include "MainWindow.h"
#include "ComputerBook.h"
#include "ComputerDialog.h"
#include "LogChannel.h"
#include "Settings.h"
#include "Tray.h"
#include "TunnelControl.h"
#include "UiGlobals.h"
#include <commctrl.h>
#include <string>

namespace {

const int MainWidth = 650, MainHeight = 500;
const COLORREF LogTextColour = RGB(0, 255, 0);
const COLORREF LogBackColour = RGB(26, 26, 26);

const DWORD Label = WS_CHILD | WS_VISIBLE;
const DWORD Button = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;

struct MainControl {
    HWND *handle;
    const char *className;
    const char *text;
    DWORD style, exStyle;
    int id;
    ControlPlacement initial; // WM_SIZE moves every control to its place before the window is first seen
};

// Creation order, which is also the Z order and the tab order.
const MainControl Controls[] = {
    {&BookLabel, "STATIC", "Записна книжка комп'ютерів (ID / Ім'я):", Label, 0, 0, {8, 2, 300, 18}},
    {&ComputerList,
     WC_LISTVIEWA,
     "",
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
     WS_EX_CLIENTEDGE,
     IDC_COMPUTER_LIST,
     {8, 20, 480, 200}},
    {&StartButton, "BUTTON", "Старт", Button, 0, IDC_START_BUTTON, {}},
    {&AddButton, "BUTTON", "Додати", Button, 0, IDC_ADD_BUTTON, {}},
    {&EditButton, "BUTTON", "Редагувати", Button, 0, IDC_EDIT_BUTTON, {}},
    {&DeleteButton, "BUTTON", "Видалити", Button, 0, IDC_DELETE_BUTTON, {}},
    {&HideButton, "BUTTON", "Сховати в трей", Button, 0, IDC_HIDE_BUTTON, {}},
    {&PortLabel, "STATIC", "Локальний порт:", Label, 0, IDC_PORT_LABEL, {}},
    {&PortEdit, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_NUMBER, WS_EX_CLIENTEDGE, IDC_PORT_EDIT, {}},
    {&LoggingCheck,
     "BUTTON",
     "Увімкнути логування",
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     0,
     IDC_LOGGING_CHECK,
     {}},
    {&ClearLogButton, "BUTTON", "Очистити лог", Button, 0, IDC_CLEAR_LOG_BUTTON, {}},
    {&LogEdit,
     "EDIT",
     "",
     WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY,
     WS_EX_CLIENTEDGE,
     IDC_LOG_EDIT,
     {}},
};

// The controls in the order of MainWindowLayout.
HWND *const LayoutOrder[] = {&ComputerList, &BookLabel, &StartButton, &AddButton,    &EditButton,     &DeleteButton,
                             &HideButton,   &PortLabel, &PortEdit,    &LoggingCheck, &ClearLogButton, &LogEdit};

HFONT CreateFaceFont(const char *face, DWORD pitchAndFamily) {
    return CreateFontA(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, pitchAndFamily, face);
}

void CreateFonts() {
    UiFont = CreateFaceFont("Segoe UI", DEFAULT_PITCH | FF_SWISS);
    if (!UiFont)
        UiFont = CreateFaceFont("Tahoma", DEFAULT_PITCH | FF_SWISS);
    if (!UiFont)
        UiFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    LogFont = CreateFaceFont("Consolas", DEFAULT_PITCH | FF_MODERN);
    if (!LogFont)
        LogFont = CreateFaceFont("Courier New", DEFAULT_PITCH | FF_MODERN);
}

void CreateControls(HWND window) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    for (const MainControl &row : Controls) {
        HWND control = CreateWindowExA(row.exStyle, row.className, row.text, row.style, row.initial.x, row.initial.y,
                                       row.initial.width, row.initial.height, window,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), instance, nullptr);
        *row.handle = control;
        if (control == ComputerList) {
            DWORD extended = LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT;
            SendMessageA(control, LVM_SETEXTENDEDLISTVIEWSTYLE, extended, extended);
        }
        SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(control == LogEdit ? LogFont : UiFont), TRUE);
        if (control == ComputerList)
            SetupComputerColumns();
    }
}

void OnCreate(HWND window) {
    MainWindow = window;
    RegisterDialogClasses();
    CreateFonts();
    LogBackBrush = CreateSolidBrush(LogBackColour);
    CreateControls(window);
    LoadSettings();
    SetWindowTextA(PortEdit, std::to_string(LocalPort).c_str());
    TrayAdd(window);
    StartTunnelAtCreation();
}

template <typename Handle> void DeleteGdiObject(Handle &object) {
    if (object)
        DeleteObject(object);
    object = nullptr;
}

void OnDestroy() {
    MainWindow = nullptr;
    TrayRemove();
    StopTunnelAtDestruction();
    DeleteGdiObject(UiFont);
    DeleteGdiObject(LogFont);
    DeleteGdiObject(LogBackBrush);
    DestroyLogQueue();
    PostQuitMessage(0);
}

void OnSize(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    auto places = MainWindowLayout(client.right - client.left, client.bottom - client.top);
    for (size_t i = 0; i < places.size(); ++i) {
        const ControlPlacement &p = places[i];
        SetWindowPos(*LayoutOrder[i], nullptr, p.x, p.y, p.width, p.height, SWP_NOZORDER);
    }
}

// The log is read-only, so it asks with WM_CTLCOLORSTATIC; it stays green on near-black all the same.
LRESULT OnControlColour(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    HDC dc = reinterpret_cast<HDC>(wParam);
    if (reinterpret_cast<HWND>(lParam) == LogEdit) {
        SetTextColor(dc, LogTextColour);
        SetBkColor(dc, LogBackColour);
        return reinterpret_cast<LRESULT>(LogBackBrush);
    }
    if (message == WM_CTLCOLOREDIT)
        return DefWindowProcA(window, message, wParam, lParam);
    SetBkMode(dc, TRANSPARENT);
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

} // namespace

std::array<ControlPlacement, 12> MainWindowLayout(int w, int h) {
    const int column = w - 122, logRow = h - 183;
    return {{
        {8, 20, w - 146, h - 207 < 50 ? 50 : h - 207},
        {8, 2, w - 146, 18},
        {column, 20, 110, 30},
        {column, 60, 110, 24},
        {column, 90, 110, 24},
        {column, 120, 110, 24},
        {column, 160, 110, 30},
        {column, 205, 110, 18},
        {column, 225, 110, 22},
        {8, logRow, 200, 20},
        {w - 118, logRow, 110, 20},
        {8, h - 158, w - 16, 150},
    }};
}

HICON LoadSmallProgramIcon() {
    HANDLE icon = LoadImageA(GetModuleHandleA(nullptr), "MAINICON", IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR);
    return icon ? static_cast<HICON>(icon) : LoadIconA(nullptr, IDI_APPLICATION);
}

void BringWindowForward(HWND window) {
    ShowWindow(window, SW_SHOW);
    ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

bool RegisterMainWindowClass(HINSTANCE instance) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = MainWndProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, "MAINICON");
    if (!windowClass.hIcon)
        windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = MainWindowClassName;
    windowClass.hIconSm = LoadSmallProgramIcon();
    return RegisterClassExA(&windowClass) != 0;
}

HWND CreateMainWindow(HINSTANCE instance) {
    // Integer division truncating toward zero: a screen narrower than the window gives a negative offset.
    int x = (GetSystemMetrics(SM_CXSCREEN) - MainWidth) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - MainHeight) / 2;
    return CreateWindowExA(0, MainWindowClassName, MainWindowTitle,
                           WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, x, y, MainWidth, MainHeight,
                           nullptr, nullptr, instance, nullptr);
}

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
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
    case WM_CLOSE:
        OnMainClose(window);
        return 0;
    case WM_DRAWITEM:
        return DrawTrayMenuItem(wParam, reinterpret_cast<const DRAWITEMSTRUCT *>(lParam));
    case WM_MEASUREITEM:
        return MeasureTrayMenuItem(wParam, reinterpret_cast<MEASUREITEMSTRUCT *>(lParam));
    case WM_NOTIFY:
        OnMainNotify(reinterpret_cast<const NMHDR *>(lParam));
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_CLEAR_LOG_BUTTON)
            ClearLogView();
        else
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
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
