#include "TunnelControl.h"
#include "ComputerBook.h"
#include "LogChannel.h"
#include "WindowHelpers.h"
#include "Settings.h"
#include "SettingsReport.h"
#include "SettingsValues.h"
#include "Tray.h"
#include "TunnelStatus.h"
#include "UiGlobals.h"
#include "VornuAdminTunel.h"
#include <commctrl.h>
#include <climits>
#include <cstdint>

std::unique_ptr<TVornuAdminTunelServer> ActiveTunnel;

namespace {

// Counts the tunnels started, so a late notice of a tunnel that is gone cannot stop the one that replaced it.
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

// While a tunnel runs its port and its bridge cannot change, so the port field and the bridge button are disabled.
void ShowStartControls(bool running) {
    SetWindowTextA(StartButton, running ? "Зупинити" : "Старт");
    if (PortEdit)
        EnableWindow(PortEdit, !running);
    if (PortLabel)
        EnableWindow(PortLabel, !running);
    if (BridgeButton)
        EnableWindow(BridgeButton, !running);
}

void StopActiveTunnel() {
    Failure failure;
    if (!Guarded([] { ActiveTunnel->Stop(); }, failure))
        LogUi("Помилка при зупиненні сервера: " + failure.message);
    ActiveTunnel.reset();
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

void StopTunnel() {
    if (ActiveTunnel) {
        LogUi("Зупиняємо локальний сервер...");
        StopActiveTunnel();
    }
    ShowTunnelStatus("Сервер зупинено");
    ShowTunnelEnded(TrayPicture::Stopped);
    ShowStartControls(false);
    LogUi("Локальний сервер на порту " + std::to_string(LocalPort) + " зупинено.");
}

void StartTunnel(const std::string &id) {
    if (id.empty())
        return;
    std::string name = DisplayName(id);
    if (ActiveTunnel) {
        LogUi("Зупиняємо попередній локальний сервер...");
        StopActiveTunnel();
    }
    KassaId = id;
    SaveSettingsAndReport();
    // The tip is cut at 63 characters: the link's kind goes before the name.
    ShowTunnelStatus((BridgeTls.Enabled ? "Тунель (TLS) для: " : "Тунель для: ") + name);
    LogUi("Запуск локального сервера (порт " + std::to_string(LocalPort) + ") для комп'ютера " + name +
          " (ID: " + KassaId + ")...");
    Failure failure;
    bool started = Guarded(
        [] {
            ActiveTunnel = std::make_unique<TVornuAdminTunelServer>(LocalPort, BridgeHost, BridgePort, KassaId,
                                                                    BridgePassword, LocalBind);
            ActiveTunnel->OnLog = AddLogLine;
            ActiveTunnel->KeepAlive = KeepAlive;
            ActiveTunnel->Tls = BridgeTls;
            ActiveTunnel->OnListenerFailed = [number = ++TunnelNumber] {
                if (HWND window = MainWindow)
                    PostMessageA(window, WM_LISTENERLOST, number, 0);
            };
            ActiveTunnel->Start();
        },
        failure);
    if (!started) {
        LogUi("Помилка запуску локального сервера: " + failure.className + ": " + failure.message);
        ActiveTunnel.reset();
        ShowTunnelStatus("Помилка запуску");
        ShowTunnelEnded(TrayPicture::Failed);
        ShowStartControls(false);
        return;
    }
    LogUi("Локальний сервер успішно запущено (очікує підключення БД).");
    ShowTunnelRunning(ActiveTunnel->Stats());
    ShowStartControls(true);
    ShowWindow(MainWindow, SW_HIDE);
}

void OnListenerLost(unsigned ATunnel) {
    if (!ActiveTunnel || ATunnel != TunnelNumber)
        return;
    StopActiveTunnel();
    ShowTunnelStatus("Помилка запуску");
    ShowTunnelEnded(TrayPicture::Failed);
    ShowStartControls(false);
}

void StartOrStopCommand() {
    std::string id, name;
    if (!GetSelectedComputer(id, name)) {
        if (ActiveTunnel)
            StopTunnel();
        else
            ShowMessage("Виберіть комп'ютер зі списку для запуску сервера!", "Інформація", MB_ICONINFORMATION);
        return;
    }
    if (ActiveTunnel && id == KassaId)
        StopTunnel();
    else if (ReadLocalPortField())
        StartTunnel(id);
    else
        ShowMessage("Введіть коректний локальний порт (1-65535)!", "Помилка", MB_ICONERROR);
}

// The computer's row is selected, so that the start button stops this tunnel and starts it again. Only a row whose ID
// is KassaId exactly: for another the button would start that row's tunnel instead of stopping this one.
void StartTunnelAtCreation() {
    if (KassaId.empty()) {
        SetWindowTextA(StartButton, "Старт");
        return;
    }
    StartTunnel(KassaId);
    int row = FindComputer(KassaId);
    if (row >= 0 && TrimBlanks(ReadCell(row, IdColumn)) == KassaId)
        SelectComputerRow(row);
}

void OnStatusTimer() {
    if (ActiveTunnel)
        ShowTunnelStats(ActiveTunnel->Stats());
}

void StopTunnelAtDestruction() {
    if (!ActiveTunnel)
        return;
    KillTimer(MainWindow, StatusTimerId);
    Failure ignored;
    Guarded([] { ActiveTunnel->Stop(); }, ignored);
    ActiveTunnel.reset();
}
