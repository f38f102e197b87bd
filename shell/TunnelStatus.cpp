#include "TunnelStatus.h"
#include "BookColumns.h"
#include "OwnPorts.h"
#include "ComputerBook.h"
#include "UiGlobals.h"
#include "WindowHelpers.h"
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
        int row = FindComputer(tunnel.Id);
        rows.push_back(row);
        // A single tunnel's trouble is in the status line; several need their rows to tell whose it is.
        if (tunnel.Stats.LastJoinFailed && tunnels.size() > 1)
            trouble.push_back(row);
    }
    const TTunnelView &shown = tunnels[statusOf];
    std::string status = StatusLineText(shown.Stats);
    // Several tunnels, or a book where computers have ports of their own: whose line it is goes first, by its port,
    // in the place of the running mark.
    const std::string mark = "• ";
    if (tunnels.size() > 1 || BookHasOwnPorts())
        status = std::to_string(shown.Port) + ": " + (status.rfind(mark, 0) == 0 ? status.substr(mark.size()) : status);
    ShowRunningRows(rows, trouble, status);
}

// The bridge's trouble in the status line, in the tip alone and in the tip after the clients' count. A failure of the
// TLS link names itself: its bridge may well have answered, only the link before it failed. The tip's texts are
// short, as the first line gives up its end to them.
struct TroubleTexts {
    const char *status, *tip, *tipAfterClients;
};
TroubleTexts TroubleOf(const TTunnelStats &stats) {
    switch (stats.LastFailureTls) {
    case TTlsFailure::Certificate:
        return {"TLS: сертифікат відхилено", "TLS: сертифікат моста відхилено", "TLS: сертифікат моста відхилено"};
    case TTlsFailure::Protocol:
        return {"TLS: немає TLS 1.2", "TLS: немає TLS 1.2", "TLS: немає TLS 1.2"};
    case TTlsFailure::Handshake:
        return {"TLS: збій рукостискання", "TLS: збій рукостискання", "TLS: збій рукостискання"};
    case TTlsFailure::Settings:
        return {"TLS: хибні налаштування", "TLS: хибні налаштування", "TLS: хибні налаштування"};
    case TTlsFailure::None:
        break;
    }
    if (stats.LastFailureRefused)
        return {"міст відмовив", "Міст відмовив", "міст відмовив"};
    return {"міст не відповідає", "Міст не відповідає", "міст не відповідає"};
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
        return std::string("! ") + TroubleOf(stats).status + " · " + ConnectionCountText(stats.SessionsOpen);
    return "• " + ConnectionCountText(stats.SessionsOpen) + " · відпр. " + ByteCountText(stats.BytesToBridge) +
           " · отрим. " + ByteCountText(stats.BytesFromBridge);
}

std::string TipDetailText(const TTunnelStats &stats) {
    std::string clients = stats.SessionsOpen > 0 ? "Клієнтів: " + std::to_string(stats.SessionsOpen) : "";
    if (!stats.LastJoinFailed)
        return clients;
    if (clients.empty())
        return TroubleOf(stats).tip;
    return clients + " · " + TroubleOf(stats).tipAfterClients;
}

TrayPicture PictureFor(const TTunnelStats &stats) {
    return stats.LastJoinFailed ? TrayPicture::Trouble : TrayPicture::Running;
}

TTunnelStats TotalOf(const std::vector<TTunnelView> &tunnels) {
    if (tunnels.size() == 1)
        return tunnels.front().Stats;
    TTunnelStats total;
    for (const TTunnelView &tunnel : tunnels) {
        const TTunnelStats &stats = tunnel.Stats;
        AddCounts(total, stats);
        if (stats.LastJoinFailed && !total.LastJoinFailed) {
            total.LastJoinFailed = true;
            total.LastFailureRefused = stats.LastFailureRefused;
            total.LastFailureTls = stats.LastFailureTls;
        }
    }
    return total;
}

void ShowSeveralTunnels(bool tls, const std::vector<std::string> &names) {
    const std::string head = std::string(tls ? "Тунелів (TLS): " : "Тунелів: ") + std::to_string(names.size()) + " (";
    std::string all;
    for (const std::string &name : names)
        all += (all.empty() ? "" : ", ") + name;
    SetWindowTextA(MainWindow, (std::string(MainWindowTitle) + " - " + head + all + ")").c_str());
    TraySetTipNames(head, names, ")");
}

// Written at once, hidden window or not, so that a tunnel moved to another computer never shows the old one's row;
// afterwards only while the window is visible.
void ShowTunnelsRunning(const std::vector<TTunnelView> &tunnels, std::size_t statusOf) {
    SetTimer(MainWindow, StatusTimerId, StatusRefreshMs, nullptr);
    ShowBookColumns(); // the common port may have changed with the start
    ShowTunnelsStats(tunnels, statusOf);
    ShowRunningRows(tunnels, statusOf);
}

void ShowTunnelEnded(TrayPicture picture) {
    KillTimer(MainWindow, StatusTimerId);
    ShowBookColumns();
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

// A selected row in trouble keeps its red: the list would draw the selection's own colours over it, so it is drawn as
// unselected on a background of the selection's kind, a light tint of the highlight in the focused list and the
// button face otherwise.
void KeepTroubleColour(NMLVCUSTOMDRAW *draw) {
    draw->clrText = TroubleRowColour;
    if (!(draw->nmcd.uItemState & CDIS_SELECTED))
        return;
    draw->nmcd.uItemState &= ~CDIS_SELECTED;
    if (GetFocus() != ComputerList) {
        draw->clrTextBk = GetSysColor(COLOR_BTNFACE);
        return;
    }
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT), window = GetSysColor(COLOR_WINDOW);
    auto tint = [](int high, int back) { return static_cast<BYTE>((high + 3 * back) / 4); };
    draw->clrTextBk = RGB(tint(GetRValue(highlight), GetRValue(window)), tint(GetGValue(highlight), GetGValue(window)),
                          tint(GetBValue(highlight), GetBValue(window)));
}

LRESULT DrawBookRow(NMLVCUSTOMDRAW *draw) {
    const DWORD stage = draw->nmcd.dwDrawStage;
    if (stage == CDDS_PREPAINT)
        return RunningRows.empty() ? CDRF_DODEFAULT : CDRF_NOTIFYITEMDRAW;
    const int row = static_cast<int>(draw->nmcd.dwItemSpec);
    // The row as a whole, then each of its cells: the selection's colours are chosen cell by cell.
    if ((stage & ~CDDS_SUBITEM) != CDDS_ITEMPREPAINT || !Holds(RunningRows, row))
        return CDRF_DODEFAULT;
    if (Holds(TroubleRows, row))
        KeepTroubleColour(draw);
    LRESULT result = stage == CDDS_ITEMPREPAINT ? CDRF_NOTIFYSUBITEMDRAW : CDRF_DODEFAULT;
    if (HFONT bold = BoldUiFont()) {
        SelectObject(draw->nmcd.hdc, bold);
        result |= CDRF_NEWFONT;
    }
    return result;
}

void ReleaseRunningRowFont() {
    if (RunningRowFont)
        DeleteObject(RunningRowFont);
    RunningRowFont = RunningRowBase = nullptr;
}
