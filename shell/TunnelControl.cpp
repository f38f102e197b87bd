#include "TunnelControl.h"
#include "ComputerBook.h"
#include "LogChannel.h"
#include "OwnPorts.h"
#include "WindowHelpers.h"
#include "Settings.h"
#include "SettingsReport.h"
#include "SettingsValues.h"
#include "Tray.h"
#include "TunnelStatus.h"
#include "UiGlobals.h"
#include "VornuAdminTunel.h"
#include <commctrl.h>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace {

// A running tunnel: the computer it serves (its ID exactly as started, the name shown then) and its port.
struct TRunningTunnel {
    std::string Id, Name;
    int Port;
    unsigned Number; // see TunnelNumber
    std::unique_ptr<TVornuAdminTunelServer> Server;
};

// In the order they were started: the last is the one the start button stops when no row is selected.
std::vector<TRunningTunnel> Tunnels;

// Counts the tunnels started, so a late notice of a tunnel that is gone cannot stop one started after it.
unsigned TunnelNumber = 0;

struct Failure {
    std::string className, message;
};

// Runs one engine call and turns whatever it throws into the class name and message the log reports.
template <typename Call> bool Guarded(Call call, Failure &failure) {
    try {
        call();
        return true;
    } catch (const EIdException &e) {
        failure = {e.ClassName(), e.what()};
    } catch (const std::exception &e) {
        failure = {"Exception", e.what()};
    }
    return false;
}

// The tunnel's state goes to the window title and the tray tip alike.
void ShowTunnelStatus(const std::string &status) {
    SetWindowTextA(MainWindow, (std::string(MainWindowTitle) + " - " + status).c_str());
    TraySetTip(status);
}

std::vector<TRunningTunnel>::iterator TunnelOnPort(int port) {
    return std::find_if(Tunnels.begin(), Tunnels.end(), [&](const TRunningTunnel &t) { return t.Port == port; });
}

// The running tunnel for exactly this ID (byte for byte, letter case significant).
std::vector<TRunningTunnel>::iterator TunnelFor(const std::string &id) {
    return std::find_if(Tunnels.begin(), Tunnels.end(), [&](const TRunningTunnel &t) { return t.Id == id; });
}

// The port a tunnel for the computer listens on: its own, or the common one.
int PortFor(const std::string &id) {
    int own = OwnPort(id);
    return own ? own : LocalPort;
}

// Stopping goes by ports: a common-port tunnel holds the port field, any tunnel the bridge button.
void ShowControls() {
    bool commonBusy = TunnelOnPort(LocalPort) != Tunnels.end();
    if (PortEdit)
        EnableWindow(PortEdit, !commonBusy);
    if (PortLabel)
        EnableWindow(PortLabel, !commonBusy);
    if (BridgeButton)
        EnableWindow(BridgeButton, Tunnels.empty());
    ShowStartButtonForSelection();
}

// "Тунель", or "Тунель (TLS)" over TLS; the tip is cut at 63 characters, so the link's kind goes before the names.
std::string TunnelKind() {
    return BridgeTls.Enabled ? "Тунель (TLS)" : "Тунель";
}

// Title and tip: one tunnel as always; several by their count and names, in the order they were started.
void ShowRunningStatus() {
    if (Tunnels.size() == 1) {
        ShowTunnelStatus(TunnelKind() + " для: " + Tunnels.front().Name);
        return;
    }
    std::vector<std::string> names;
    for (const TRunningTunnel &tunnel : Tunnels)
        names.push_back(tunnel.Name);
    ShowSeveralTunnels(BridgeTls.Enabled, names);
}

std::vector<TTunnelView> TunnelViews() {
    std::vector<TTunnelView> views;
    for (const TRunningTunnel &tunnel : Tunnels)
        views.push_back({tunnel.Id, tunnel.Port, tunnel.Server->Stats()});
    return views;
}

// The status line shows the selected row's tunnel when it runs, otherwise the most recent one's.
std::size_t StatusTunnel() {
    std::string id, name;
    if (GetSelectedComputer(id, name)) {
        auto selected = TunnelFor(id);
        if (selected != Tunnels.end())
            return static_cast<std::size_t>(selected - Tunnels.begin());
    }
    return Tunnels.size() - 1;
}

// After a start or a stop with tunnels left: the lines name their computers only while several run.
void ShowTunnelsLeft() {
    for (TRunningTunnel &tunnel : Tunnels)
        tunnel.Server->NameComputerInLog(Tunnels.size() > 1);
    ShowRunningStatus();
    ShowTunnelsRunning(TunnelViews(), StatusTunnel());
    ShowControls();
}

// A tunnel has ended or not started: the state given when none is left, else the ones that run.
void ShowAfterAnEnd(const char *status, TrayPicture picture) {
    if (!Tunnels.empty()) {
        ShowTunnelsLeft();
        return;
    }
    ShowTunnelStatus(status);
    ShowTunnelEnded(picture);
    ShowControls();
}

// Stops the tunnel and removes it from the running ones; its ended sessions stay in the sessions window.
void StopAndRemove(std::vector<TRunningTunnel>::iterator tunnel) {
    std::unique_ptr<TVornuAdminTunelServer> server = std::move(tunnel->Server);
    const std::string computer = SessionComputerText(tunnel->Id, tunnel->Name);
    Tunnels.erase(tunnel);
    Failure failure;
    if (!Guarded([&] { server->Stop(); }, failure))
        LogUi("Помилка при зупиненні сервера: " + failure.message);
    RetireEndedSessions(computer, server->Sessions());
}

// The tunnels beside KassaId's, for also_running; an ID with a comma cannot be told apart there and is left out.
std::vector<std::string> AlsoRunningNow() {
    std::vector<std::string> ids;
    for (const TRunningTunnel &tunnel : Tunnels)
        if (tunnel.Id != KassaId && tunnel.Id.find(',') == std::string::npos)
            ids.push_back(tunnel.Id);
    return ids;
}

// The name the title and tray tip show for a computer: its book name, or the ID when the book has none.
std::string DisplayName(const std::string &id) {
    int row = FindComputer(id);
    if (row < 0)
        return id;
    std::string name = TrimBlanks(ReadCell(row, NameColumn));
    return name.empty() ? id : name;
}

void SelectComputerRow(int row) {
    LVITEMA item{};
    item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(ComputerList, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
    SendMessageA(ComputerList, LVM_ENSUREVISIBLE, row, FALSE);
}

} // namespace

int TextToIntOrZero(const std::string &text) {
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    int base = 10;
    if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0) {
        base = 16;
        at += 2;
    } else if (at < text.size() && (text[at] == '$' || text[at] == 'x' || text[at] == 'X')) {
        base = 16;
        at += 1;
    }
    if (at == text.size())
        return 0;
    int64_t value = 0;
    for (; at < text.size(); ++at) {
        char c = text[at];
        int digit = c >= '0' && c <= '9'                 ? c - '0'
                    : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
        if (digit < 0)
            return 0;
        value = value * base + digit;
        if (value > int64_t(INT_MAX) + 1)
            return 0;
    }
    if (negative)
        value = -value;
    return value < INT_MIN || value > INT_MAX ? 0 : static_cast<int>(value);
}

bool ReadLocalPortField() {
    if (!PortEdit)
        return false;
    char text[32] = {};
    GetWindowTextA(PortEdit, text, 31);
    int port = TextToIntOrZero(TrimBlanks(text));
    if (port < 1 || port > 65535)
        return false;
    LocalPort = port;
    return true;
}

bool AnyTunnelRuns() {
    return !Tunnels.empty();
}

std::vector<TSessionRow> RunningSessionRows() {
    std::vector<TSessionRow> rows;
    for (const TRunningTunnel &tunnel : Tunnels) {
        const std::string computer = SessionComputerText(tunnel.Id, tunnel.Name);
        for (TSessionView &view : tunnel.Server->Sessions())
            rows.push_back({computer, std::move(view)});
    }
    return rows;
}

bool EndRunningSession(std::uint64_t id) {
    for (const TRunningTunnel &tunnel : Tunnels)
        if (tunnel.Server->EndSession(id))
            return true;
    return false;
}

std::vector<std::string> RunningComputerIds() {
    std::vector<std::string> ids;
    for (const TRunningTunnel &tunnel : Tunnels)
        ids.push_back(tunnel.Id);
    return ids;
}

void ShowStartButtonForSelection() {
    std::string id, name;
    bool stops = GetSelectedComputer(id, name)
                     ? TunnelFor(id) != Tunnels.end() || TunnelOnPort(PortFor(id)) != Tunnels.end()
                     : !Tunnels.empty();
    // Called at every change of a row's state: the button is written only when its text changes.
    const char *text = stops ? "Зупинити" : "Старт";
    char shown[32] = "";
    GetWindowTextA(StartButton, shown, sizeof shown);
    if (std::string(shown) != text)
        SetWindowTextA(StartButton, text);
}

void StopTunnel(const std::string &id) {
    auto tunnel = TunnelFor(id);
    int port = LocalPort;
    if (tunnel != Tunnels.end()) {
        port = tunnel->Port;
        LogUi("Зупиняємо локальний сервер...");
        StopAndRemove(tunnel);
    }
    ShowAfterAnEnd("Сервер зупинено", TrayPicture::Stopped);
    LogUi("Локальний сервер на порту " + std::to_string(port) + " зупинено.");
}

void StartTunnel(const std::string &id) {
    if (id.empty())
        return;
    std::string name = DisplayName(id);
    const int port = PortFor(id);
    // Only the tunnel on the same port gives way; tunnels on other ports go on.
    auto previous = TunnelOnPort(port);
    if (previous == Tunnels.end())
        previous = TunnelFor(id);
    if (previous != Tunnels.end()) {
        LogUi("Зупиняємо попередній локальний сервер...");
        StopAndRemove(previous);
    }
    KassaId = id;
    AlsoRunning = AlsoRunningNow();
    SaveSettingsAndReport();
    if (Tunnels.empty())
        ShowTunnelStatus(TunnelKind() + " для: " + name);
    LogUi("Запуск локального сервера (порт " + std::to_string(port) + ") для комп'ютера " + name + " (ID: " + KassaId +
          ")...");
    Failure failure;
    std::unique_ptr<TVornuAdminTunelServer> server;
    const unsigned number = ++TunnelNumber;
    bool started = Guarded(
        [&] {
            server = std::make_unique<TVornuAdminTunelServer>(port, BridgeHost, BridgePort, KassaId, BridgePassword,
                                                              LocalBind);
            server->OnLog = AddLogLine;
            server->KeepAlive = KeepAlive;
            server->Tls = BridgeTls;
            server->NameComputerInLog(!Tunnels.empty());
            server->OnListenerFailed = [number] {
                if (HWND window = MainWindow)
                    PostMessageA(window, WM_LISTENERLOST, number, 0);
            };
            server->Start();
        },
        failure);
    if (!started) {
        LogUi("Помилка запуску локального сервера: " + failure.className + ": " + failure.message);
        server.reset();
        ShowAfterAnEnd("Помилка запуску", TrayPicture::Failed);
        return;
    }
    Tunnels.push_back({id, name, port, number, std::move(server)});
    LogUi("Локальний сервер успішно запущено (очікує підключення БД).");
    ShowTunnelsLeft();
    ShowWindow(MainWindow, SW_HIDE);
}

void OnListenerLost(unsigned ATunnel) {
    auto tunnel =
        std::find_if(Tunnels.begin(), Tunnels.end(), [&](const TRunningTunnel &t) { return t.Number == ATunnel; });
    if (tunnel == Tunnels.end())
        return;
    StopAndRemove(tunnel);
    ShowAfterAnEnd("Помилка запуску", TrayPicture::Failed);
}

void StartOrStopCommand() {
    std::string id, name;
    if (!GetSelectedComputer(id, name)) {
        if (!Tunnels.empty())
            StopTunnel(Tunnels.back().Id);
        else
            ShowMessage("Виберіть комп'ютер зі списку для запуску сервера!", "Інформація", MB_ICONINFORMATION);
        return;
    }
    if (TunnelFor(id) != Tunnels.end())
        StopTunnel(id);
    else if (OwnPort(id) || ReadLocalPortField())
        StartTunnel(id);
    else
        ShowMessage("Введіть коректний локальний порт (1-65535)!", "Помилка", MB_ICONERROR);
}

// The computer's row is selected, so that the start button stops this tunnel and starts it again. Only a row whose ID
// is KassaId exactly: for another the button would start that row's tunnel instead of stopping this one. The
// tunnels that ran beside it start first, so that KassaId stays the most recent start.
void StartTunnelAtCreation() {
    if (KassaId.empty()) {
        SetWindowTextA(StartButton, "Старт");
        return;
    }
    const std::string last = KassaId;
    for (const std::string &id : std::vector<std::string>(AlsoRunning))
        if (id != last && PortFor(id) != PortFor(last))
            StartTunnel(id);
    StartTunnel(last);
    int row = FindComputer(last);
    if (row >= 0 && TrimBlanks(ReadCell(row, IdColumn)) == last)
        SelectComputerRow(row);
    ShowStartButtonForSelection();
}

void OnStatusTimer() {
    if (!Tunnels.empty())
        ShowTunnelsStats(TunnelViews(), StatusTunnel());
}

// The tunnels beside KassaId's are written down for the next start; a book that never ran one writes nothing.
void StopTunnelAtDestruction() {
    if (Tunnels.empty())
        return;
    KillTimer(MainWindow, StatusTimerId);
    AlsoRunning = AlsoRunningNow();
    SaveAlsoRunning();
    while (!Tunnels.empty()) {
        std::unique_ptr<TVornuAdminTunelServer> server = std::move(Tunnels.back().Server);
        Tunnels.pop_back();
        Failure ignored;
        Guarded([&] { server->Stop(); }, ignored);
    }
}
