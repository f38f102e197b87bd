#include "TunnelStatus.h"
#include "ComputerBook.h"
#include "Settings.h"
#include "UiGlobals.h"
#include <commctrl.h>

namespace {

// The row drawn in bold, -1 for none; found anew at each refresh, as rows move when one is deleted.
int RunningRow = -1;
HFONT RunningRowFont = nullptr, RunningRowBase = nullptr;

// The bold form of UiFont, made again once UiFont has been replaced (a change of DPI).
HFONT BoldUiFont() {
    if (RunningRowFont && RunningRowBase == UiFont)
        return RunningRowFont;
    ReleaseRunningRowFont();
    LOGFONTA face{};
    if (!UiFont || !GetObjectA(UiFont, sizeof face, &face))
        return nullptr;
    face.lfWeight = FW_BOLD;
    RunningRowFont = CreateFontIndirectA(&face);
    RunningRowBase = UiFont;
    return RunningRowFont;
}

void SetStatusLine(const std::string &text) {
    char shown[256] = "";
    GetWindowTextA(StatusLine, shown, sizeof shown);
    if (text != shown) // unchanged text is not written, so that the line does not flicker once a second
        SetWindowTextA(StatusLine, text.c_str());
}

void ShowRunningRow(int row, const std::string &status) {
    SetStatusLine(status);
    if (row == RunningRow)
        return;
    RunningRow = row;
    InvalidateRect(ComputerList, nullptr, TRUE);
}

void ShowRunningRow(const TTunnelStats &stats) {
    ShowRunningRow(FindComputer(KassaId), StatusLineText(stats));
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

std::string StatusLineText(const TTunnelStats &stats) {
    if (stats.LastJoinFailed)
        return (stats.LastFailureRefused ? "! міст відмовив · " : "! міст не відповідає · ") +
               ConnectionCountText(stats.SessionsOpen);
    return "• " + ConnectionCountText(stats.SessionsOpen) + " · відпр. " + ByteCountText(stats.BytesToBridge) +
           " · отрим. " + ByteCountText(stats.BytesFromBridge);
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

// Written at once, hidden window or not, so that a tunnel moved to another computer never shows the old one's row;
// afterwards only while the window is visible.
void ShowTunnelRunning(const TTunnelStats &stats) {
    SetTimer(MainWindow, StatusTimerId, StatusRefreshMs, nullptr);
    ShowTunnelStats(stats);
    ShowRunningRow(stats);
}

void ShowTunnelEnded(TrayPicture picture) {
    KillTimer(MainWindow, StatusTimerId);
    TraySetPicture(picture);
    TraySetDetail("");
    ShowRunningRow(-1, "");
}

void ShowTunnelStats(const TTunnelStats &stats) {
    TraySetPicture(PictureFor(stats));
    TraySetDetail(TipDetailText(stats));
    if (IsWindowVisible(MainWindow))
        ShowRunningRow(stats);
}

LRESULT DrawBookRow(NMLVCUSTOMDRAW *draw) {
    if (draw->nmcd.dwDrawStage == CDDS_PREPAINT)
        return RunningRow >= 0 ? CDRF_NOTIFYITEMDRAW : CDRF_DODEFAULT;
    if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT && static_cast<int>(draw->nmcd.dwItemSpec) == RunningRow) {
        if (HFONT bold = BoldUiFont()) {
            SelectObject(draw->nmcd.hdc, bold);
            return CDRF_NEWFONT;
        }
    }
    return CDRF_DODEFAULT;
}

void ReleaseRunningRowFont() {
    if (RunningRowFont)
        DeleteObject(RunningRowFont);
    RunningRowFont = RunningRowBase = nullptr;
}
