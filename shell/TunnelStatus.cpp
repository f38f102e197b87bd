#include "TunnelStatus.h"
#include "ComputerBook.h"
#include "Settings.h"
#include "UiGlobals.h"
#include <commctrl.h>

#include <algorithm>
#include <iterator>

namespace {

// The running computer's row carries the tray's picture before its ID. Image 0 is blank, so that the rows the book
// inserts, which name no image, show none.
enum { NoMark = 0, RunningMark, TroubleMark };

HICON BlankIcon() {
    BYTE transparent[16 * 16 / 8], black[16 * 16 / 8] = {};
    std::fill(std::begin(transparent), std::end(transparent), BYTE(0xFF));
    return CreateIcon(GetModuleHandleA(nullptr), 16, 16, 1, 1, transparent, black);
}

void SetMark(int row, int mark) {
    LVITEMA item = {};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    SendMessageA(ComputerList, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    if (item.iImage == mark)
        return;
    item.iImage = mark;
    SendMessageA(ComputerList, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&item));
}

// Writes the cell only when it changes, so that the list does not flicker once a second.
void SetStateCell(int row, const std::string &text) {
    if (ReadCell(row, StateColumn) != text)
        WriteCell(row, StateColumn, text);
}

// The running computer's row gets the text and the mark; every other row is emptied (rows move when one is
// deleted).
void ShowRunningRow(int runningRow, const std::string &text, int mark) {
    for (int row = 0, rows = ComputerRowCount(); row < rows; ++row) {
        SetStateCell(row, row == runningRow ? text : std::string());
        SetMark(row, row == runningRow ? mark : NoMark);
    }
}

void ShowRunningRow(const TTunnelStats &stats) {
    ShowRunningRow(FindComputer(KassaId), StateColumnText(stats), stats.LastJoinFailed ? TroubleMark : RunningMark);
}

} // namespace

std::string ByteCountText(std::uint64_t bytes) {
    static const char *const units[] = {"Б", "КБ", "МБ", "ГБ", "ТБ"};
    if (bytes < 1024)
        return std::to_string(bytes) + " " + units[0];
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1023.5 && unit < 4) { // what would round to 1024 shows in the next unit
        value /= 1024;
        ++unit;
    }
    // One decimal below ten, with the decimal comma; whole units from ten on. Rounding may carry into the next ten.
    long tenths = static_cast<long>(value * 10 + 0.5);
    if (tenths < 100)
        return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " " + units[unit];
    return std::to_string(static_cast<long long>(value + 0.5)) + " " + units[unit];
}

std::string ConnectionCountText(int count) {
    int lastTwo = count % 100, last = count % 10;
    bool few = last >= 1 && last <= 4 && (lastTwo < 11 || lastTwo > 14);
    return std::to_string(count) + (few ? " з'єднання" : " з'єднань");
}

std::string StateColumnText(const TTunnelStats &stats) {
    std::string head = "• ";
    if (stats.LastJoinFailed)
        head = stats.LastFailureRefused ? "! міст відмовив · " : "! міст не відповідає · ";
    return head + ConnectionCountText(stats.SessionsOpen) + " · відправлено " + ByteCountText(stats.BytesToBridge) +
           " · отримано " + ByteCountText(stats.BytesFromBridge);
}

std::string TipDetailText(const TTunnelStats &stats) {
    std::string clients = stats.SessionsOpen > 0 ? "Клієнтів: " + std::to_string(stats.SessionsOpen) : "";
    if (!stats.LastJoinFailed)
        return clients;
    if (clients.empty())
        return stats.LastFailureRefused ? "Міст відмовив" : "Міст не відповідає";
    return clients + (stats.LastFailureRefused ? " · міст відмовив" : " · міст не відповідає");
}

TrayPicture PictureFor(const TTunnelStats &stats) {
    return stats.LastJoinFailed ? TrayPicture::Trouble : TrayPicture::Running;
}

void SetUpStateColumn() {
    InsertBookColumn(StateColumn, "Стан", StateColumnWidth);
    // The list destroys its small image list with itself.
    HIMAGELIST marks = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 3, 0);
    HICON blank = BlankIcon();
    ImageList_AddIcon(marks, blank);
    DestroyIcon(blank);
    ImageList_AddIcon(marks, LoadTrayPicture(TrayPicture::Running));
    ImageList_AddIcon(marks, LoadTrayPicture(TrayPicture::Trouble));
    SendMessageA(ComputerList, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(marks));
}

// The column is written at once, hidden window or not, so that a tunnel moved to another computer never shows the
// old one's row; afterwards only while the window is visible.
void ShowTunnelRunning(const TTunnelStats &stats) {
    SetTimer(MainWindow, StatusTimerId, StatusRefreshMs, nullptr);
    ShowTunnelStats(stats);
    ShowRunningRow(stats);
}

void ShowTunnelEnded(TrayPicture picture) {
    KillTimer(MainWindow, StatusTimerId);
    TraySetPicture(picture);
    TraySetDetail("");
    ShowRunningRow(-1, "", NoMark);
}

void ShowTunnelStats(const TTunnelStats &stats) {
    TraySetPicture(PictureFor(stats));
    TraySetDetail(TipDetailText(stats));
    if (IsWindowVisible(MainWindow))
        ShowRunningRow(stats);
}
