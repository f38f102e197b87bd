#include "Tray.h"
#include "UiScale.h"
#include "WindowHelpers.h"
#include "UiGlobals.h"
#include <algorithm>
#include <cstring>

NOTIFYICONDATAA TrayIconData;

namespace {

const char AboutText[] = "Про програму";
const char ShowText[] = "Панель керування";
const char ExitText[] = "Вихід";

// The first, 88-byte form of the record: its tip holds 63 characters and a NUL.
const DWORD TrayRecordSize = NOTIFYICONDATAA_V1_SIZE;
static_assert(NOTIFYICONDATAA_V1_SIZE == 88, "the first form of NOTIFYICONDATAA");

void CopyTip(const std::string &text) {
    size_t length = std::min<size_t>(text.size(), 63);
    std::memcpy(TrayIconData.szTip, text.data(), length);
    TrayIconData.szTip[length] = '\0';
}

void ShowTrayMenu(HWND window) {
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_OWNERDRAW, IDM_TRAY_ABOUT, AboutText);
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_OWNERDRAW | MF_DEFAULT, IDM_TRAY_SHOW, ShowText);
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_OWNERDRAW, IDM_TRAY_EXIT, ExitText);
    POINT cursor{};
    GetCursorPos(&cursor);
    // Without the foreground the menu stays open after a click elsewhere; without WM_NULL it may close at once
    // the next time.
    SetForegroundWindow(window);
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, nullptr);
    PostMessageA(window, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

} // namespace

void TrayAdd(HWND window) {
    std::memset(&TrayIconData, 0, sizeof(TrayIconData));
    TrayIconData.cbSize = TrayRecordSize;
    TrayIconData.hWnd = window;
    TrayIconData.uID = 1;
    TrayIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    TrayIconData.uCallbackMessage = WM_TRAYNOTIFY;
    TrayIconData.hIcon = LoadSmallProgramIcon();
    CopyTip("Vornu Tunnel Admin");
    Shell_NotifyIconA(NIM_ADD, &TrayIconData);
}

void TraySetTip(const std::string &status) {
    CopyTip("Vornu Tunnel: " + status);
    Shell_NotifyIconA(NIM_MODIFY, &TrayIconData);
}

void TrayRemove() {
    Shell_NotifyIconA(NIM_DELETE, &TrayIconData);
}

void OnTrayNotify(HWND window, LPARAM mouseMessage) {
    if (static_cast<UINT>(mouseMessage) - WM_LBUTTONUP < 2)
        BringWindowForward(window);
    else if (mouseMessage == WM_RBUTTONUP)
        ShowTrayMenu(window);
}

LRESULT MeasureTrayMenuItem(WPARAM controlId, MEASUREITEMSTRUCT *item) {
    if (controlId != 0 || item->CtlType != ODT_MENU)
        return 0;
    item->itemWidth = Scaled(160);
    item->itemHeight = Scaled(item->itemData ? 32 : 6);
    return 1;
}

LRESULT DrawTrayMenuItem(WPARAM controlId, const DRAWITEMSTRUCT *item) {
    if (controlId != 0 || item->CtlType != ODT_MENU)
        return 0;
    HDC dc = item->hDC;
    RECT area = item->rcItem;
    if (!item->itemData) {
        FillRect(dc, &area, GetSysColorBrush(COLOR_MENU));
        RECT line = area;
        line.top = area.top + (area.bottom - area.top) / 2;
        line.bottom = line.top + Scaled(1);
        FillRect(dc, &line, GetSysColorBrush(COLOR_GRAYTEXT));
        return 1;
    }
    bool selected = item->itemState & ODS_SELECTED;
    FillRect(dc, &area, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_MENU));
    COLORREF oldText = SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
    int oldMode = SetBkMode(dc, TRANSPARENT);
    HGDIOBJ oldFont = SelectObject(dc, UiFont);
    RECT text = area;
    text.left += Scaled(24);
    DrawTextA(dc, reinterpret_cast<const char *>(item->itemData), -1, &text, DT_SINGLELINE | DT_VCENTER);
    SelectObject(dc, oldFont);
    SetBkMode(dc, oldMode);
    SetTextColor(dc, oldText);
    return 1;
}
