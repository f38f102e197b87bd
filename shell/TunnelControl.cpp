#include "TunnelControl.h"
#include "ComputerBook.h"
#include "Computers.h"
#include "LogChannel.h"
#include "WindowHelpers.h"
#include "Settings.h"
#include "SettingsReport.h"
#include "SettingsValues.h"
#include "Tray.h"
#include "TunnelStatus.h"
#include "UiGlobals.h"
#include <commctrl.h>
#include <vector>

namespace {

TTunnelSet Tunnels;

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

// A stop that fails has still taken the tunnel out of the set; the log says why.
template <typename Call> void GuardedStop(Call call) {
    Failure failure;
    if (!Guarded(call, failure))
        LogUi("Помилка при зупиненні сервера: " + failure.message);
}

// The tunnel's state goes to the window title and the tray tip alike.
void ShowTunnelStatus(const std::string &status) {
    SetWindowTextA(MainWindow, (std::string(MainWindowTitle) + " - " + status).c_str());
    TraySetTip(status);
}

// Stopping goes by ports: a common-port tunnel holds the port field, any tunnel the bridge button.
void ShowControls() {
    bool commonBusy = Tunnels.OnPort(LocalPort) != nullptr;
    if (PortEdit)
        EnableWindow(PortEdit, !commonBusy);
    if (PortLabel)
        EnableWindow(PortLabel, !commonBusy);
    if (BridgeButton)
        EnableWindow(BridgeButton, Tunnels.Empty());
    ShowStartButtonForSelection();
}

// "Тунель", or "Тунель (TLS)" over TLS; the tip is cut at 63 characters, so the link's kind goes before the names.
std::string TunnelKind() {
    return BridgeTls.Enabled ? "Тунель (TLS)" : "Тунель";
}

// Title and tip: one tunnel as always; several by their count and names, in the order they were started.
void ShowRunningStatus() {
    if (Tunnels.Count() == 1) {
        ShowTunnelStatus(TunnelKind() + " для: " + Tunnels.Latest().Computer.ShownName());
        return;
    }
    std::vector<std::string> names;
    Tunnels.ForEach([&](const TTunnelSet::TRunning &tunnel) { names.push_back(tunnel.Computer.ShownName()); });
    ShowSeveralTunnels(BridgeTls.Enabled, names);
}

// The status line shows the selected row's tunnel when it runs, otherwise the most recent one's.
std::size_t StatusTunnel(const std::vector<TTunnelReading> &readings) {
    TComputer selected;
    if (SelectedComputer(selected))
        for (std::size_t at = 0; at < readings.size(); ++at)
            if (readings[at].Computer.Id == selected.Id)
                return at;
    return readings.size() - 1;
}

// After a start or a stop with tunnels left.
void ShowTunnelsLeft() {
    ShowRunningStatus();
    const std::vector<TTunnelReading> readings = Tunnels.Readings();
    ShowTunnelsRunning(readings, StatusTunnel(readings));
    ShowControls();
}

// A tunnel has ended or not started: the state given when none is left, else the ones that run.
void ShowAfterAnEnd(const char *status, TrayPicture picture) {
    if (!Tunnels.Empty()) {
        ShowTunnelsLeft();
        return;
    }
    ShowTunnelStatus(status);
    ShowTunnelEnded(picture);
    ShowControls();
}

void SelectComputerRow(int row) {
    LVITEMA item{};
    item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(ComputerList, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
    SendMessageA(ComputerList, LVM_ENSUREVISIBLE, row, FALSE);
}

} // namespace

const TTunnelSet &RunningTunnels() {
    return Tunnels;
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
    return !Tunnels.Empty();
}

std::vector<TSessionRow> RunningSessionRows() {
    std::vector<TSessionRow> rows;
    Tunnels.ForEach([&](const TTunnelSet::TRunning &tunnel) {
        const std::string computer = SessionComputerText(tunnel.Computer.Id, tunnel.Computer.ShownName());
        for (TSessionView &view : tunnel.Engine->Sessions())
            rows.push_back({computer, std::move(view)});
    });
    return rows;
}

bool EndRunningSession(std::uint64_t id) {
    bool ended = false;
    Tunnels.ForEach([&](const TTunnelSet::TRunning &tunnel) { ended = ended || tunnel.Engine->EndSession(id); });
    return ended;
}

std::vector<std::string> RunningComputerIds() {
    return Tunnels.StartOrder();
}

void ShowStartButtonForSelection() {
    TComputer computer;
    bool stops = SelectedComputer(computer) ? Tunnels.Displaces(computer.Id, TunnelPort(computer, LocalPort))
                                            : !Tunnels.Empty();
    // Called at every change of a row's state: the button is written only when its text changes.
    const char *text = stops ? "Зупинити" : "Старт";
    char shown[32] = "";
    GetWindowTextA(StartButton, shown, sizeof shown);
    if (std::string(shown) != text)
        SetWindowTextA(StartButton, text);
}

void StopTunnel(const std::string &id) {
    const TTunnelSet::TRunning *tunnel = Tunnels.ForComputer(id);
    int port = LocalPort;
    if (tunnel) {
        port = tunnel->Port;
        LogUi("Зупиняємо локальний сервер...");
        GuardedStop([&] { Tunnels.Stop(id); });
    }
    ShowAfterAnEnd("Сервер зупинено", TrayPicture::Stopped);
    LogUi("Локальний сервер на порту " + std::to_string(port) + " зупинено.");
}

void StartTunnel(const TComputer &computer) {
    if (computer.Id.empty())
        return;
    const TTunnelSettings settings = TunnelSettingsFor(CurrentSettings(), computer);
    const int port = settings.LocalPort;
    // Only the tunnel on the same port gives way (and the computer's own elsewhere); tunnels on other ports go on.
    if (Tunnels.Displaces(computer.Id, port)) {
        LogUi("Зупиняємо попередній локальний сервер...");
        GuardedStop([&] { Tunnels.StopDisplaced(computer.Id, port); });
    }
    std::vector<std::string> order = Tunnels.StartOrder();
    order.push_back(computer.Id);
    RecordTunnelStart(order);
    SaveSettingsAndReport();
    const std::string &name = computer.ShownName();
    if (Tunnels.Empty())
        ShowTunnelStatus(TunnelKind() + " для: " + name);
    LogUi("Запуск локального сервера (порт " + std::to_string(port) + ") для комп'ютера " + name + " (ID: " +
          computer.Id + ")...");
    Tunnels.OnLog = AddLogLine;
    // A stopped tunnel's ended sessions stay in the sessions window.
    Tunnels.OnStopped = [](const TTunnelSet::TRunning &tunnel) {
        RetireEndedSessions(SessionComputerText(tunnel.Computer.Id, tunnel.Computer.ShownName()),
                            tunnel.Engine->Sessions());
    };
    Tunnels.OnListenerLost = [](unsigned number) {
        if (HWND window = MainWindow)
            PostMessageA(window, WM_LISTENERLOST, number, 0);
    };
    Failure failure;
    if (!Guarded([&] { Tunnels.Start(computer, settings); }, failure)) {
        LogUi("Помилка запуску локального сервера: " + failure.className + ": " + failure.message);
        ShowAfterAnEnd("Помилка запуску", TrayPicture::Failed);
        return;
    }
    LogUi("Локальний сервер успішно запущено (очікує підключення БД).");
    ShowTunnelsLeft();
    ShowWindow(MainWindow, SW_HIDE);
}

void OnListenerLost(unsigned ATunnel) {
    bool runs = false;
    Tunnels.ForEach([&](const TTunnelSet::TRunning &tunnel) { runs = runs || tunnel.Number == ATunnel; });
    if (!runs)
        return;
    GuardedStop([&] { Tunnels.StopNumber(ATunnel); });
    ShowAfterAnEnd("Помилка запуску", TrayPicture::Failed);
}

void StartOrStopCommand() {
    TComputer computer;
    if (!SelectedComputer(computer)) {
        if (!Tunnels.Empty())
            StopTunnel(Tunnels.Latest().Computer.Id);
        else
            ShowMessage("Виберіть комп'ютер зі списку для запуску сервера!", "Інформація", MB_ICONINFORMATION);
        return;
    }
    if (Tunnels.ForComputer(computer.Id))
        StopTunnel(computer.Id);
    else if (computer.OwnPort || ReadLocalPortField())
        StartTunnel(computer);
    else
        ShowMessage("Введіть коректний локальний порт (1-65535)!", "Помилка", MB_ICONERROR);
}

// The computer's row is selected, so that the start button stops this tunnel and starts it again. Only a row whose ID
// is kassa_id exactly: for another the button would start that row's tunnel instead of stopping this one. The
// tunnels that ran beside it start first, so that kassa_id's stays the most recent start.
void StartTunnelAtCreation() {
    std::vector<std::string> ids = TunnelsToStartAgain();
    if (ids.empty()) {
        SetWindowTextA(StartButton, "Старт");
        return;
    }
    const TComputer last = ComputerFor(ids.back());
    ids.pop_back();
    for (const std::string &id : ids) {
        const TComputer beside = ComputerFor(id);
        if (id != last.Id && TunnelPort(beside, LocalPort) != TunnelPort(last, LocalPort))
            StartTunnel(beside);
    }
    StartTunnel(last);
    int row = FindComputer(last.Id);
    if (row >= 0 && TrimBlanks(ReadCell(row, IdColumn)) == last.Id)
        SelectComputerRow(row);
    ShowStartButtonForSelection();
}

void OnStatusTimer() {
    if (Tunnels.Empty())
        return;
    const std::vector<TTunnelReading> readings = Tunnels.Readings();
    ShowTunnelsStats(readings, StatusTunnel(readings));
}

// The tunnels beside kassa_id's are written down for the next start, none when none runs; then every tunnel stops
// at once.
void StopTunnelAtDestruction() {
    KillTimer(MainWindow, StatusTimerId);
    SaveAlsoRunning(Tunnels.StartOrder());
    std::string ignored;
    Tunnels.StopAll(ignored);
}
