#include "TunnelStatus.h"
#include "ComputerBook.h"
#include "UiGlobals.h"
#include <commctrl.h>

#include <algorithm>

namespace {

constexpr COLORREF TroubleRowColour = RGB(176, 0, 0);

// The rows drawn in bold, and those in trouble; found anew at each refresh, as rows move when one is deleted.
std::vector<int> RunningRows, TroubleRows;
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

void ShowRunningRows(const std::vector<int> &rows, const std::vector<int> &trouble, const std::string &status) {
    SetStatusLine(status);
    if (rows == RunningRows && trouble == TroubleRows)
        return;
    RunningRows = rows;
    TroubleRows = trouble;
    InvalidateRect(ComputerList, nullptr, TRUE);
}

void ShowRunningRows(const std::vector<TTunnelView> &tunnels, std::size_t statusOf) {
    std::vector<int> rows, trouble;
    for (const TTunnelView &tunnel : tunnels) {
        int row = FindComputer(tunnel.Computer.Id);
        rows.push_back(row);
        // A single tunnel's trouble is in the status line; several need their rows to tell whose it is.
        if (tunnel.Stats.LastJoinFailed && tunnels.size() > 1)
            trouble.push_back(row);
    }
    const TTunnelView &shown = tunnels[statusOf];
    std::string status = StatusLineText(shown.Stats);
    // Several tunnels: whose line it is goes first, by its port, in the place of the running mark.
    const std::string mark = "• ";
    if (tunnels.size() > 1)
        status = std::to_string(shown.Port) + ": " + (status.rfind(mark, 0) == 0 ? status.substr(mark.size()) : status);
    ShowRunningRows(rows, trouble, status);
}

bool Holds(const std::vector<int> &rows, int row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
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
void ShowTunnelsRunning(const std::vector<TTunnelView> &tunnels, std::size_t statusOf) {
    SetTimer(MainWindow, StatusTimerId, StatusRefreshMs, nullptr);
    ShowTunnelsStats(tunnels, statusOf);
    ShowRunningRows(tunnels, statusOf);
}

void ShowTunnelEnded(TrayPicture picture) {
    KillTimer(MainWindow, StatusTimerId);
    TraySetPicture(picture);
    TraySetDetail("");
    ShowRunningRows({}, {}, "");
}

void ShowTunnelsStats(const std::vector<TTunnelView> &tunnels, std::size_t statusOf) {
    TTunnelStats total = TotalOf(tunnels);
    TraySetPicture(PictureFor(total));
    TraySetDetail(TipDetailText(total));
    if (IsWindowVisible(MainWindow))
        ShowRunningRows(tunnels, statusOf);
}

LRESULT DrawBookRow(NMLVCUSTOMDRAW *draw) {
    if (draw->nmcd.dwDrawStage == CDDS_PREPAINT)
        return RunningRows.empty() ? CDRF_DODEFAULT : CDRF_NOTIFYITEMDRAW;
    const int row = static_cast<int>(draw->nmcd.dwItemSpec);
    if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT && Holds(RunningRows, row)) {
        if (Holds(TroubleRows, row))
            draw->clrText = TroubleRowColour;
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
