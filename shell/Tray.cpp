/*
 * Puts an icon in the notification area and keeps its picture, two-line tip and owner-drawn popup
 * menu current. The tip's pieces are kept apart in globals: a setter changes its piece, CopyTip
 * rebuilds the text in the shared record TrayIconData, and NIM_MODIFY sends that record to the
 * shell. TrayAdd has to come first, since it fills the record and resets the pieces. A failed add
 * is repeated from a window timer, with whatever the record holds by then. Clicks come back
 * through OnTrayNotify, and the open menu's measure and draw requests go to the last two
 * functions.
 */
#include "Tray.h"
#include "StartWithWindows.h"
#include "UiScale.h"
#include "WindowHelpers.h"
#include "UiGlobals.h"
#include <algorithm>
#include <cstring>

NOTIFYICONDATAA TrayIconData;

namespace {

// The menu keeps pointers to these texts as item data and DrawTrayMenuItem reads through them, so
// they must outlive the menu.
const char AboutText[] = "Про програму";
const char ShowText[] = "Панель керування";
const char ExitText[] = "Вихід";
const char StartWithWindowsText[] = "Запускати разом з Windows";
const int TipLimit = 63;

// The first, 88-byte form of the record: its tip holds 63 characters and a NUL.
const DWORD TrayRecordSize = NOTIFYICONDATAA_V1_SIZE;
static_assert(NOTIFYICONDATAA_V1_SIZE == 88, "the first form of NOTIFYICONDATAA");

// Tries to add the icon this many times more, this far apart, before the notification area is given up on.
const int AddRetries = 5;
const UINT AddRetryMs = 2000;

std::string TipFirstLine;
std::vector<std::string> TipNames; // named after TipFirstLine, then TipTail; none for a plain first line
std::string TipTail;
std::string TipDetail;
TrayPicture Picture = TrayPicture::Stopped;
int AddRetriesLeft = 0;

// The first line keeps its beginning; with a second line it gives up its end to make room for it.
void CopyTip() {
    const bool detailFits = !TipDetail.empty() && TipDetail.size() < TipLimit;
    // The 1 is the line break: a detail of 20 characters leaves 42 for the first line, and 42 + 1
    // + 20 = 63. A detail of 63 or more is left out whole.
    const std::size_t room = detailFits ? TipLimit - 1 - TipDetail.size() : TipLimit;
    std::string text = TipFirstLine;
    if (!TipNames.empty()) {
        std::size_t fixed = TipFirstLine.size() + TipTail.size();
        // The sizes are unsigned: without the test, a head and tail longer than the room would
        // wrap round to a huge allowance for the names.
        text += NamesWithin(TipNames, room > fixed ? room - fixed : 0) + TipTail;
    }
    text = text.substr(0, room);
    if (detailFits)
        text += "\n" + TipDetail;
    std::memcpy(TrayIconData.szTip, text.data(), text.size());
    TrayIconData.szTip[text.size()] = '\0';
}

// A failed modify is ignored: if the icon is not there yet, the record still holds the new tip and
// the next add carries it.
void SendTip() {
    CopyTip();
    Shell_NotifyIconA(NIM_MODIFY, &TrayIconData);
}

const char *PictureResource(TrayPicture picture) {
    switch (picture) {
    case TrayPicture::Running:
        return "TRAYRUNNING";
    case TrayPicture::Trouble:
        return "TRAYTROUBLE";
    case TrayPicture::Failed:
        return "TRAYFAILED";
    case TrayPicture::Stopped:
        break;
    }
    return "TRAYSTOPPED";
}

// An add that finds the icon still there (the shell kept it) counts as done once the icon is brought up to date.
void TryAdd() {
    HWND window = TrayIconData.hWnd;
    if (Shell_NotifyIconA(NIM_ADD, &TrayIconData) || Shell_NotifyIconA(NIM_MODIFY, &TrayIconData)) {
        AddRetriesLeft = 0;
        KillTimer(window, TrayRetryTimerId);
    } else if (AddRetriesLeft-- > 0) {
        // Setting the same ID replaces the running timer. From 5 retries, one add and five repeats
        // are made, about 10 seconds in all, before the timer is killed.
        SetTimer(window, TrayRetryTimerId, AddRetryMs, nullptr);
    } else {
        KillTimer(window, TrayRetryTimerId);
    }
}

// Measures with UiFont, the font DrawTrayMenuItem selects, so that the width matches what is
// drawn.
UINT TextWidth(const char *text) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ oldFont = SelectObject(dc, UiFont);
    SIZE size{};
    GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &size);
    SelectObject(dc, oldFont);
    ReleaseDC(nullptr, dc);
    return static_cast<UINT>(size.cx);
}

// A tick in the 24 pixels left of the item's text, in the text's colour.
void DrawCheckMark(HDC dc, const RECT &item, COLORREF colour) {
    int middle = item.top + (item.bottom - item.top) / 2;
    // Unscaled, in a row 32 high with its corner at 0,0, the points are (7,16), (10,19) and
    // (17,12).
    POINT tick[] = {{item.left + Scaled(7), middle},
                    {item.left + Scaled(10), middle + Scaled(3)},
                    {item.left + Scaled(17), middle - Scaled(4)}};
    HPEN pen = CreatePen(PS_SOLID, Scaled(2), colour);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    Polyline(dc, tick, 3);
    // The pen has to leave the device context before it is deleted.
    SelectObject(dc, oldPen);
    DeleteObject(pen);
}

void ShowTrayMenu(HWND window) {
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_OWNERDRAW, IDM_TRAY_ABOUT, AboutText);
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_OWNERDRAW | MF_DEFAULT, IDM_TRAY_SHOW, ShowText);
    // The registry is read each time the menu is built, so the tick also follows changes made
    // outside the program.
    AppendMenuA(menu, MF_OWNERDRAW | (StartsWithWindows() ? MF_CHECKED : MF_UNCHECKED), IDM_TRAY_START_WITH_WINDOWS,
                StartWithWindowsText);
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_OWNERDRAW, IDM_TRAY_EXIT, ExitText);
    POINT cursor{};
    GetCursorPos(&cursor);
    // Without the foreground the menu stays open after a click elsewhere; without WM_NULL it may close at once
    // the next time.
    SetForegroundWindow(window);
    // Returns once the menu has closed; the choice reaches the window as WM_COMMAND, because
    // TPM_RETURNCMD is not asked for.
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, nullptr);
    PostMessageA(window, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

} // namespace

// Shared icons belong to the module: changing pictures never leaks one.
HICON LoadTrayPicture(TrayPicture picture) {
    HANDLE icon = LoadImageA(GetModuleHandleA(nullptr), PictureResource(picture), IMAGE_ICON, 16, 16,
                             LR_DEFAULTCOLOR | LR_SHARED);
    return icon ? static_cast<HICON>(icon) : LoadSmallProgramIcon();
}

void TrayAdd(HWND window) {
    std::memset(&TrayIconData, 0, sizeof(TrayIconData));
    TrayIconData.cbSize = TrayRecordSize;
    TrayIconData.hWnd = window;
    TrayIconData.uID = 1;
    TrayIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    TrayIconData.uCallbackMessage = WM_TRAYNOTIFY;
    // Picture must agree with hIcon, or TraySetPicture would take a needed change for a repeat and
    // skip it.
    Picture = TrayPicture::Stopped;
    TrayIconData.hIcon = LoadTrayPicture(Picture);
    TipFirstLine = "Vornu Tunnel Admin";
    TipNames.clear();
    TipTail.clear();
    TipDetail.clear();
    CopyTip();
    AddRetriesLeft = AddRetries;
    TryAdd();
}

void TraySetTip(const std::string &status) {
    TipFirstLine = "Vornu Tunnel: " + status;
    // Names left from TraySetTipNames would otherwise be added after the status. The detail line
    // stays.
    TipNames.clear();
    TipTail.clear();
    SendTip();
}

void TraySetTipNames(const std::string &head, const std::vector<std::string> &names, const std::string &tail) {
    TipFirstLine = "Vornu Tunnel: " + head;
    TipNames = names;
    TipTail = tail;
    SendTip();
}

std::string NamesWithin(const std::vector<std::string> &names, std::size_t room) {
    auto joined = [&](std::size_t longest) {
        std::string text;
        for (const std::string &name : names)
            text += (text.empty() ? "" : ", ") + (name.size() <= longest ? name : name.substr(0, longest - 1) + "…");
        return text;
    };
    std::size_t longest = 1;
    for (const std::string &name : names)
        longest = std::max(longest, name.size());
    // Shortens the longest allowed name step by step until the list fits. With a one-byte "…",
    // "Alpha" and "Bo" in 7 characters go from "Alpha, Bo" (9) through "Alp…, Bo" (8) to "Al…, Bo"
    // (7).
    for (; longest > 1; --longest)
        if (joined(longest).size() <= room)
            return joined(longest);
    // Even one character a name may be too much, so the list itself is cut; no names give an empty
    // text.
    return joined(1).substr(0, room);
}

void TraySetDetail(const std::string &detail) {
    if (detail == TipDetail)
        return;
    TipDetail = detail;
    SendTip();
}

void TraySetPicture(TrayPicture picture) {
    if (picture == Picture)
        return;
    Picture = picture;
    TrayIconData.hIcon = LoadTrayPicture(picture);
    Shell_NotifyIconA(NIM_MODIFY, &TrayIconData);
}

void TrayRemove() {
    // A retry still pending would put the icon back after its removal.
    KillTimer(TrayIconData.hWnd, TrayRetryTimerId);
    Shell_NotifyIconA(NIM_DELETE, &TrayIconData);
}

UINT TaskbarCreatedMessage() {
    // The number is assigned at run time, so it cannot be a case label in a window procedure.
    static const UINT message = RegisterWindowMessageA("TaskbarCreated");
    return message;
}

void TrayAddAgain() {
    AddRetriesLeft = AddRetries;
    TryAdd();
}

void OnTrayRetryTimer() {
    TryAdd();
}

void OnTrayNotify(HWND window, LPARAM mouseMessage) {
    // Takes WM_LBUTTONUP and WM_LBUTTONDBLCLK, the next number. The subtraction is unsigned, so
    // lower messages such as WM_MOUSEMOVE wrap to large values and fail the test.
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
    // The one item whose text is longer than the others' width is measured to fit it.
    if (item->itemID == IDM_TRAY_START_WITH_WINDOWS)
        item->itemWidth = std::max<UINT>(item->itemWidth, Scaled(24 + 16) + TextWidth(StartWithWindowsText));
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
    // The text is drawn over the fill without a background box of its own.
    int oldMode = SetBkMode(dc, TRANSPARENT);
    HGDIOBJ oldFont = SelectObject(dc, UiFont);
    if (item->itemState & ODS_CHECKED)
        DrawCheckMark(dc, area, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
    RECT text = area;
    // The same 24 that MeasureTrayMenuItem allows for the tick; change both together.
    text.left += Scaled(24);
    DrawTextA(dc, reinterpret_cast<const char *>(item->itemData), -1, &text, DT_SINGLELINE | DT_VCENTER);
    // The device context is lent by the system, so its font, mode and colour are put back.
    SelectObject(dc, oldFont);
    SetBkMode(dc, oldMode);
    SetTextColor(dc, oldText);
    return 1;
}
