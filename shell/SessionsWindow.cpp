/*
 * Drives a list view that stores no texts: it knows a row count and its selection, and asks for
 * text and colour through WM_NOTIFY while it paints from Rows. A timer calls Refresh, which
 * replaces Rows, carries the selection and focus over by session Id and repaints what differs.
 * WM_CREATE fills the shared handles and WM_DESTROY clears them together with Rows and StartTexts,
 * so the window can be opened again. The window class has to be registered before the first
 * ShowSessionsWindow.
 */
#include "SessionsWindow.h"
#include "SessionRows.h"
#include "TunnelControl.h"
#include "UiGlobals.h"
#include "UiScale.h"
#include "WindowHelpers.h"
#include <commctrl.h>

#include <algorithm>
#include <map>
#include <vector>

HWND SessionsWindow = nullptr;

namespace {

// Sizes at 96 DPI; they go through Scaled where they are used.
constexpr int WindowWidth = 1100, WindowHeight = 420, MinWidth = 420, MinHeight = 200;
constexpr UINT_PTR RefreshTimerId = 1;
constexpr UINT RefreshMs = 1000;
constexpr COLORREF EndedRowColour = RGB(128, 128, 128);

HWND List = nullptr, EndButton = nullptr;
// What the list shows, row by row: the list asks for its texts (it holds none itself), so a refresh swaps this and
// repaints only the cells whose text has changed, which neither flickers nor moves the scroll position.
std::vector<TSessionRow> Rows;
// A session's start, once made: the time zone is asked once per session, not at every paint.
std::map<std::uint64_t, std::string> StartTexts;

std::string CellText(const TSessionRow &row, int column) {
    if (column != StartColumn)
        return SessionCellText(row, column);
    // The lookup creates an empty entry for a new Id. Empty also means "not made yet", so a
    // conversion that failed is tried again the next time the cell is asked for.
    std::string &start = StartTexts[row.View.Id];
    if (start.empty())
        start = SessionCellText(row, StartColumn);
    return start;
}

void InvalidateCell(int row, int column) {
    RECT cell{};
    // On the way in, the rectangle carries the question: top holds the column and left the kind of
    // area. The list overwrites it with the coordinates. If the message fails, nothing is
    // invalidated.
    cell.top = column;
    cell.left = column == 0 ? LVIR_BOUNDS : LVIR_LABEL; // the first column's cell stands for the whole row
    if (SendMessageA(List, LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&cell)))
        InvalidateRect(List, &cell, FALSE);
}

// The visible rows' cells that now read otherwise than what is on the screen, which shows `shown`.
void RepaintChanged(const std::vector<TSessionRow> &shown) {
    const int top = static_cast<int>(SendMessageA(List, LVM_GETTOPINDEX, 0, 0));
    // The count per page covers only rows that fit whole, so one more is added for a row cut off
    // at the bottom. With top 5 and 10 per page, rows 5 to 15 are checked, or fewer if Rows ends
    // sooner.
    const int end = std::min<int>(static_cast<int>(Rows.size()),
                                  top + static_cast<int>(SendMessageA(List, LVM_GETCOUNTPERPAGE, 0, 0)) + 1);
    for (int row = std::max(top, 0); row < end; ++row) {
        // A row is the same only if it holds the same session and that session has not ended
        // meanwhile, because the end also changes the colour of the whole row. The size check
        // comes first and keeps shown[row] within its bounds.
        const bool same = static_cast<std::size_t>(row) < shown.size() && shown[row].View.Id == Rows[row].View.Id &&
                          shown[row].View.Live == Rows[row].View.Live;
        for (int column = 0; column < SessionColumnCount; ++column)
            if (!same || CellText(shown[row], column) != CellText(Rows[row], column)) {
                // Column 0 invalidates the full row, so for a different row one call is enough and
                // the loop over its columns stops.
                InvalidateCell(row, same ? column : 0);
                if (!same)
                    break;
            }
    }
}

// Sessions that have left the rows take their start texts along.
void ForgetGoneStarts() {
    // Works on the new Rows, so Refresh calls it after replacing them. Without it the map would
    // grow with each session ever painted. RepaintChanged still looks up old rows afterwards, but
    // only those whose Id is also in the new ones, so it brings no dropped entry back.
    std::map<std::uint64_t, std::string> kept;
    for (const TSessionRow &row : Rows) {
        auto known = StartTexts.find(row.View.Id);
        if (known != StartTexts.end())
            kept.insert(*known);
    }
    StartTexts.swap(kept);
}

void AddColumns() {
    for (int column = 0; column < SessionColumnCount; ++column) {
        LVCOLUMNA header{};
        header.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
        // Lengths and byte counts are aligned right so that their digits can be compared down the
        // column.
        header.fmt = column == ToBridgeColumn || column == FromBridgeColumn || column == DurationColumn
                         ? LVCFMT_RIGHT
                         : LVCFMT_LEFT;
        header.cx = Scaled(SessionColumnWidths[column]);
        header.pszText = const_cast<char *>(SessionColumnTitles[column]);
        header.iSubItem = column;
        SendMessageA(List, LVM_INSERTCOLUMNA, column, reinterpret_cast<LPARAM>(&header));
    }
}

std::vector<std::uint64_t> SelectedIds() {
    std::vector<std::uint64_t> ids;
    // The search starts after the given index, so -1 begins at the first row, and a result of -1
    // ends the loop. The bounds check covers a list whose count differs from Rows.
    for (int at = -1; (at = static_cast<int>(SendMessageA(List, LVM_GETNEXTITEM, at, LVNI_SELECTED))) >= 0;)
        if (static_cast<std::size_t>(at) < Rows.size())
            ids.push_back(Rows[at].View.Id);
    return ids;
}

// Only the bits in the mask change. Row -1 applies the change to all rows at once.
void SetRowState(int row, UINT state, UINT mask) {
    LVITEMA item{};
    item.stateMask = mask;
    item.state = state;
    SendMessageA(List, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
}

// "Завершити" acts while a live session is selected.
void ShowEndButton() {
    bool live = false;
    for (int at = -1; !live && (at = static_cast<int>(SendMessageA(List, LVM_GETNEXTITEM, at, LVNI_SELECTED))) >= 0;)
        live = static_cast<std::size_t>(at) < Rows.size() && Rows[at].View.Live;
    // The button is touched only when its state has to change, so the refresh each second does not
    // redraw it for nothing.
    if ((IsWindowEnabled(EndButton) != FALSE) != live)
        EnableWindow(EndButton, live);
}

// The rows move as sessions end, so the selection and the focus follow the sessions, not the row numbers.
void Refresh() {
    // The selection and focus are read before Rows is replaced: the list knows row numbers only,
    // and these can be turned into Ids only with the old rows.
    const std::vector<std::uint64_t> selected = SelectedIds();
    const int focusedRow = static_cast<int>(SendMessageA(List, LVM_GETNEXTITEM, -1, LVNI_FOCUSED));
    // 0 stands for no focused session, and the search below skips it.
    const std::uint64_t focused =
        focusedRow >= 0 && static_cast<std::size_t>(focusedRow) < Rows.size() ? Rows[focusedRow].View.Id : 0;
    std::vector<int> wasAt;
    for (int at = -1; (at = static_cast<int>(SendMessageA(List, LVM_GETNEXTITEM, at, LVNI_SELECTED))) >= 0;)
        wasAt.push_back(at);

    // The old rows live on in `shown`, since RepaintChanged needs them to tell which cells on the
    // screen are out of date.
    std::vector<TSessionRow> shown = std::move(Rows);
    Rows = OrderedSessionRows(RunningSessionRows());
    ForgetGoneStarts();
    // Setting the count costs the list a new layout: only when it changes, and then it is painted whole.
    const bool recounted = Rows.size() != shown.size();
    // The count is set before any row state, so that a selected session that moved to a new last
    // row can be marked there. LVSICF_NOSCROLL keeps the scroll position.
    if (recounted)
        SendMessageA(List, LVM_SETITEMCOUNT, Rows.size(), LVSICF_NOSCROLL | LVSICF_NOINVALIDATEALL);

    std::vector<int> nowAt;
    int focusAt = -1;
    for (std::size_t row = 0; row < Rows.size(); ++row) {
        if (std::find(selected.begin(), selected.end(), Rows[row].View.Id) != selected.end())
            nowAt.push_back(static_cast<int>(row));
        if (focused && Rows[row].View.Id == focused)
            focusAt = static_cast<int>(row);
    }
    // Row numbers are compared, not Ids. If a new live session pushes the selected row from 2 to
    // 3, {3} differs from {2}: the whole selection is cleared and set anew. If nothing moved, no
    // message is sent. Changing states makes the list send LVN_ITEMCHANGED, which runs
    // ShowEndButton inside this function; Rows is already the new set by then.
    if (nowAt != wasAt) {
        SetRowState(-1, 0, LVIS_SELECTED);
        for (int row : nowAt)
            SetRowState(row, LVIS_SELECTED, LVIS_SELECTED);
    }
    // If the focused session has left the rows, the focus stays where the list has it.
    if (focusAt != focusedRow && focusAt >= 0)
        SetRowState(focusAt, LVIS_FOCUSED, LVIS_FOCUSED);
    if (recounted)
        InvalidateRect(List, nullptr, FALSE);
    else
        RepaintChanged(shown);
    // Needed even when the selection did not move, as a selected session may have ended since the
    // last refresh.
    ShowEndButton();
}

// Each selected live session's client connection is closed; the rows show the end at the next refresh.
void EndSelected() {
    // The selection may mix live and ended rows; the ended ones are passed over. Rows does not
    // change here, so the indices hold through the loop.
    for (int at = -1; (at = static_cast<int>(SendMessageA(List, LVM_GETNEXTITEM, at, LVNI_SELECTED))) >= 0;)
        if (static_cast<std::size_t>(at) < Rows.size() && Rows[at].View.Live)
            EndRunningSession(Rows[at].View.Id);
}

// The list takes all but a strip at the bottom for the button, with gaps of 8. At 96 DPI a client
// area of 1000 by 400 gives a list of 984 by 350 at (8, 8), ending at 358, and a button at (882,
// 366) that ends at 992 and 392.
void Layout(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    const int w = client.right, h = client.bottom;
    SetWindowPos(List, nullptr, Scaled(8), Scaled(8), w - Scaled(16), h - Scaled(50), SWP_NOZORDER);
    SetWindowPos(EndButton, nullptr, w - Scaled(118), h - Scaled(34), Scaled(110), Scaled(26), SWP_NOZORDER);
}

void OnCreate(HWND window) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    // LVS_OWNERDATA makes the list ask for its texts instead of storing them. LVS_SHOWSELALWAYS
    // keeps the selection visible while the button has the focus.
    const DWORD listStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS;
    List = CreateWindowExA(WS_EX_CLIENTEDGE, WC_LISTVIEWA, "", listStyle, 0, 0, 0, 0, window,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_SESSIONS_LIST)), instance, nullptr);
    const DWORD extended = LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER;
    SendMessageA(List, LVM_SETEXTENDEDLISTVIEWSTYLE, extended, extended);
    EndButton = CreateWindowExA(0, "BUTTON", "Завершити", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 0,
                                0, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_SESSIONS_END)), instance,
                                nullptr);
    for (HWND control : {List, EndButton})
        SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(UiFont), TRUE);
    AddColumns();
    Layout(window);
    // Fills the list at once; the timer would leave it empty for the first second.
    Refresh();
    SetTimer(window, RefreshTimerId, RefreshMs, nullptr);
}

// The list owns the buffer. lstrcpynA cuts the text to cchTextMax, counting the closing zero, and
// a row that Rows does not hold is left without an answer.
void GiveText(NMLVDISPINFOA *info) {
    LVITEMA &item = info->item;
    if (!(item.mask & LVIF_TEXT) || item.iItem < 0 || static_cast<std::size_t>(item.iItem) >= Rows.size() ||
        item.cchTextMax <= 0)
        return;
    lstrcpynA(item.pszText, CellText(Rows[item.iItem], item.iSubItem).c_str(), item.cchTextMax);
}

LRESULT DrawRow(NMLVCUSTOMDRAW *draw) {
    // The list sends the drawing stage of single items only if this first stage asks for it;
    // without this answer ended rows would not turn grey.
    if (draw->nmcd.dwDrawStage == CDDS_PREPAINT)
        return CDRF_NOTIFYITEMDRAW;
    if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        const std::size_t row = draw->nmcd.dwItemSpec;
        if (row < Rows.size() && !Rows[row].View.Live)
            draw->clrText = EndedRowColour;
    }
    return CDRF_DODEFAULT;
}

LRESULT OnNotify(NMHDR *notification) {
    if (notification->hwndFrom != List)
        return 0;
    switch (notification->code) {
    case LVN_GETDISPINFOA:
        GiveText(reinterpret_cast<NMLVDISPINFOA *>(notification));
        return 0;
    case NM_CUSTOMDRAW:
        return DrawRow(reinterpret_cast<NMLVCUSTOMDRAW *>(notification));
    case LVN_KEYDOWN:
        if (reinterpret_cast<NMLVKEYDOWN *>(notification)->wVKey == VK_DELETE)
            EndSelected();
        return 0;
    case LVN_ITEMCHANGED:
    // A list with LVS_OWNERDATA can report a change over a range of rows, such as a selection with
    // Shift, by this one notification, so both kinds update the button.
    case LVN_ODSTATECHANGED:
        ShowEndButton();
        return 0;
    }
    return 0;
}

// A move to a screen of another DPI: the size the system suggests, the main window's fonts and the columns.
void OnDpiChanged(HWND window, WPARAM wParam, const RECT *suggested) {
    const int dpi = HIWORD(wParam);
    // Widths are computed from the unscaled table with the new DPI, so repeated moves add up no
    // rounding errors: 230 at 144 DPI becomes 345. Widths the user had dragged are replaced.
    for (int column = 0; column < SessionColumnCount; ++column)
        SendMessageA(List, LVM_SETCOLUMNWIDTH, column, MulDiv(SessionColumnWidths[column], dpi, 96));
    SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK SessionsWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        // Set before OnCreate runs. ShowSessionsWindow tests this variable and not the result of
        // CreateWindowExA.
        SessionsWindow = window;
        OnCreate(window);
        return 0;
    case WM_DESTROY:
        KillTimer(window, RefreshTimerId);
        // With List null, OnNotify drops notifications that the list may still send while it is
        // being destroyed, and the next ShowSessionsWindow creates a new window.
        SessionsWindow = List = EndButton = nullptr;
        Rows.clear();
        StartTexts.clear();
        return 0;
    case WM_SIZE:
        Layout(window);
        return 0;
    // Windows sends this before WM_CREATE too, so it must not rely on the controls.
    case WM_GETMINMAXINFO: {
        auto *limits = reinterpret_cast<MINMAXINFO *>(lParam);
        limits->ptMinTrackSize = {Scaled(MinWidth), Scaled(MinHeight)};
        return 0;
    }
    case WM_TIMER:
        if (wParam == RefreshTimerId)
            Refresh();
        return 0;
    case WM_NOTIFY:
        return OnNotify(reinterpret_cast<NMHDR *>(lParam));
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_SESSIONS_END)
            EndSelected();
        else if (LOWORD(wParam) == IDCANCEL) // Escape
            DestroyWindow(window);
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_DPICHANGED:
        OnDpiChanged(window, wParam, reinterpret_cast<const RECT *>(lParam));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

bool RegisterSessionsWindowClass(HINSTANCE instance) {
    return RegisterProgramWindowClass(instance, SessionsWindowClassName, SessionsWndProc,
                                      LoadIconA(instance, "MAINICON"), LoadSmallProgramIcon());
}

void ShowSessionsWindow(HWND owner) {
    if (!SessionsWindow) {
        RECT area{};
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
        // No wider or higher than the screen's work area, which a high DPI may make smaller than the window.
        const int width = std::min<int>(Scaled(WindowWidth), area.right - area.left);
        const int height = std::min<int>(Scaled(WindowHeight), area.bottom - area.top);
        // Centred in the work area. With a work area 1920 wide and a window of 1100, the left edge
        // lies 410 from area.left, which is not 0 when the taskbar stands on the left.
        CreateWindowExA(0, SessionsWindowClassName, "Сесії", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                        area.left + (area.right - area.left - width) / 2, area.top + (area.bottom - area.top - height) / 2,
                        width, height, owner, nullptr, GetModuleHandleA(nullptr), nullptr);
        if (!SessionsWindow)
            return;
    }
    BringWindowForward(SessionsWindow);
}
