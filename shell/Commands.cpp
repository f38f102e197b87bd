/*
 * Carries out the main window's commands and routes its WM_COMMAND, WM_NOTIFY and WM_CLOSE
 * messages to them. The add, edit, delete and bridge commands share one pattern: show a modal
 * window, give up if it was cancelled or the main window has gone meanwhile, change the book or
 * the settings globals, then save and report. Closing depends on ExitRequested, which the tray
 * menu's exit sets before it posts WM_CLOSE; without it the window is just hidden.
 */
#include "Commands.h"
#include "AboutDialog.h"
#include "BookColumns.h"
#include "BridgeDialog.h"
#include "ComputerBook.h"
#include "Computers.h"
#include "ComputerDialog.h"
#include "LogChannel.h"
#include "OwnPorts.h"
#include "SessionsWindow.h"
#include "Settings.h"
#include "SettingsReport.h"
#include "StartWithWindows.h"
#include "TunnelControl.h"
#include "TunnelStatus.h"
#include "UiGlobals.h"
#include "WindowHelpers.h"
#include <commctrl.h>
#include <string>
#include <vector>

bool ExitRequested = false;

namespace {

// A modal window returns with MainWindow null when the program was ended from the tray menu meanwhile; the book's
// list is gone then and must not be saved.
void AddCommand() {
    TComputer computer;
    if (!ShowComputerDialog(MainWindow, computer, "Додати комп'ютер", false, RunningComputerIds()) ||
        !MainWindow)
        return;
    // The dialog refuses the IDs of running tunnels but does not look for the ID in the book, so
    // that check is made here. By then the dialog has closed, and a refused entry has to be typed
    // again.
    if (FindComputer(computer.Id) != -1) {
        ShowMessage("Комп'ютер з таким ID вже існує у списку!", "Помилка", MB_ICONERROR);
        return;
    }
    AddComputerRow(computer.Id, computer.Name);
    SetOwnPort(computer.Id, computer.OwnPort);
    ShowBookColumns();
    SaveSettingsAndReport();
}

void EditCommand() {
    TComputer computer;
    if (!SelectedComputer(computer)) {
        ShowMessage("Виберіть комп'ютер для редагування!", "Інформація", MB_ICONINFORMATION);
        return;
    }
    // The ID field is read only here, so what can change is the name and the own port. OK still
    // refuses the computer while its tunnel is running.
    if (!ShowComputerDialog(MainWindow, computer, "Редагувати комп'ютер", true, RunningComputerIds()) ||
        !MainWindow)
        return;
    UpdateComputerRow(computer.Id, computer.Name);
    SetOwnPort(computer.Id, computer.OwnPort);
    ShowBookColumns();
    SaveSettingsAndReport();
}

void DeleteCommand() {
    int row = SelectedComputerRow();
    if (row == -1) {
        ShowMessage("Виберіть комп'ютер для видалення!", "Інформація", MB_ICONINFORMATION);
        return;
    }
    // Copied before the row goes, because the ID is still needed afterwards to clear the own port;
    // `id` refers into this copy.
    const TComputer computer = ComputerInRow(row);
    const std::string &id = computer.Id;
    std::string question = "Ви впевнені, що хочете видалити комп'ютер \"" + id + "\" (" + computer.Name + ")?";
    if (ShowMessage(question.c_str(), "Підтвердження", MB_YESNO | MB_ICONQUESTION) != IDYES || !MainWindow)
        return;
    DeleteComputerRow(row);
    // A computer added again later under this ID starts on the common port.
    if (FindComputer(id) == -1)
        SetOwnPort(id, 0);
    ShowBookColumns();
    SaveSettingsAndReport();
}

// Only while no tunnel runs (the button is disabled meanwhile): a running tunnel keeps the bridge it started with.
void BridgeCommand() {
    if (AnyTunnelRuns())
        return;
    TBridgeChoice choice;
    choice.Host = BridgeHost;
    choice.Port = BridgePort;
    // True for this one address alone. Any other value of LocalBind opens the dialog with the box
    // clear, and it survives an OK that leaves the box clear.
    choice.LoopbackOnly = LocalBind == LoopbackOnlyBind;
    choice.Tls = BridgeTls.Enabled;
    choice.Fingerprint = BridgeTls.Fingerprint;
    choice.PasswordStored = !BridgePassword.empty();
    if (!ShowBridgeDialog(MainWindow, choice) || !MainWindow)
        return;
    BridgeHost = choice.Host;
    BridgePort = choice.Port;
    BridgeTls.Enabled = choice.Tls;
    BridgeTls.Fingerprint = choice.Fingerprint;
    // Another address written in the file by hand stays unless the box is checked.
    if (choice.LoopbackOnly)
        LocalBind = LoopbackOnlyBind;
    else if (LocalBind == LoopbackOnlyBind)
        LocalBind = LocalBindEntry.Default;
    // The password is saved separately and is tried even when the settings failed to save. If
    // either save fails, one failure is reported for both.
    bool saved = SaveSettings();
    if (choice.ChangePassword && !SaveBridgePassword(choice.Password)) {
        saved = false;
        BridgePassword = choice.Password; // used until the program ends all the same
    }
    ReportSettingsSave(saved);
    LogUi("Міст: " + BridgeHost + ":" + std::to_string(BridgePort) +
          (LocalBind == LoopbackOnlyBind ? ", клієнти лише з цього комп'ютера" : "") +
          (BridgeTls.Enabled ? ", з'єднання шифрується (TLS)" : "") +
          (choice.ChangePassword ? ", пароль змінено" : ""));
}

} // namespace

void OnMainCommand(HWND window, WORD command) {
    switch (command) {
    case IDC_START_BUTTON:
        StartOrStopCommand();
        break;
    case IDC_ADD_BUTTON:
        AddCommand();
        break;
    case IDC_EDIT_BUTTON:
        EditCommand();
        break;
    case IDC_DELETE_BUTTON:
        DeleteCommand();
        break;
    case IDC_BRIDGE_BUTTON:
        BridgeCommand();
        break;
    case IDC_HIDE_BUTTON:
        ShowWindow(window, SW_HIDE);
        break;
    case IDC_CLEAR_LOG_BUTTON:
        ClearLogView();
        break;
    case IDC_STATUS_LINE: // clicked, or Enter
    case IDM_BOOK_SESSIONS:
        ShowSessionsWindow(window);
        break;
    case IDM_TRAY_SHOW:
        BringWindowForward(window);
        break;
    case IDM_TRAY_EXIT:
        // Set before the message is posted, since OnMainClose reads it to choose between
        // destroying and hiding.
        ExitRequested = true;
        PostMessageA(window, WM_CLOSE, 0, 0);
        break;
    case IDM_TRAY_ABOUT:
        ShowAboutDialog(window);
        break;
    case IDM_TRAY_START_WITH_WINDOWS:
        if (std::string failure = SetStartWithWindows(!StartsWithWindows()); !failure.empty())
            LogUi("Не вдалося змінити запуск разом з Windows: реєстр відмовив, " + failure);
        break;
    }
}

LRESULT OnMainNotify(NMHDR *notification) {
    if (notification->hwndFrom != ComputerList)
        return 0;
    // The notification constants are negative while `code` is unsigned, hence the casts. A double
    // click is posted as a press of the start button and so takes the same path through
    // OnMainCommand.
    if (notification->code == static_cast<UINT>(NM_DBLCLK))
        PostMessageA(MainWindow, WM_COMMAND, IDC_START_BUTTON, 0);
    else if (notification->code == static_cast<UINT>(LVN_ITEMCHANGED))
        ShowStartButtonForSelection();
    else if (notification->code == static_cast<UINT>(NM_CUSTOMDRAW))
        return DrawBookRow(reinterpret_cast<NMLVCUSTOMDRAW *>(notification));
    return 0;
}

void OnMainClose(HWND window) {
    if (ExitRequested)
        DestroyWindow(window);
    else
        ShowWindow(window, SW_HIDE);
}
