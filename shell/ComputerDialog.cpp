#include "ComputerDialog.h"
#include "ComputerBook.h"
#include "DialogControls.h"
#include "ModalLoop.h"
#include "OwnPorts.h"
#include "SettingsValues.h"
#include "WindowHelpers.h"

#include <algorithm>
#include <vector>

namespace {
constexpr const char *ComputerClassName = "VornuComputerDlgClass";
constexpr int DialogWidth = 350, DialogHeight = 240;
enum : int { IDC_DLG_ID_EDIT = 2001, IDC_DLG_NAME_EDIT = 2002, IDC_DLG_OK = 2003, IDC_DLG_CANCEL = 2004 };
constexpr int IDC_DLG_NAME_LABEL = 2005, IDC_DLG_PORT_EDIT = 2006, IDC_DLG_PORT_LABEL = 2007, IDC_DLG_PORT_HINT = 2008;
// The most characters a cell of the computer list gives back; a longer text would be cut without a word.
constexpr int kMaxCellText = 254;
constexpr char kUnstorableIdText[] = "ID не може містити \"=\" чи розрив рядка або починатися з \"[\" чи \";\"!";

// One process-wide dialog state: the commands that open the dialog sit on the main window, which it disables.
std::string DlgComputerId, DlgComputerName, DlgPortText;
int DlgComputerPort; // 0: the common port
std::vector<std::string> DlgRunningIds;
bool DlgIdReadOnly;

const ModalControl ComputerControls[] = {
    {"STATIC", "ID комп'ютера:", WS_CHILD | WS_VISIBLE, 0, 0, 20, 15, 150, 16},
    {"EDIT", nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, IDC_DLG_ID_EDIT, 20, 32,
     290, 22, Takes(&DlgComputerId).Trimmed().Limit(kMaxCellText).ReadOnlyWhile(&DlgIdReadOnly)},
    {"STATIC", "Назва / Опис:", WS_CHILD | WS_VISIBLE, 0, IDC_DLG_NAME_LABEL, 20, 65, 200, 16},
    {"EDIT", nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, IDC_DLG_NAME_EDIT, 20, 82,
     290, 22, Takes(&DlgComputerName).Trimmed().Limit(kMaxCellText)},
    {"STATIC", "Локальний порт:", WS_CHILD | WS_VISIBLE, 0, IDC_DLG_PORT_LABEL, 20, 118, 110, 16},
    {"EDIT", nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL | ES_NUMBER, WS_EX_CLIENTEDGE,
     IDC_DLG_PORT_EDIT, 130, 115, 70, 22, Takes(&DlgPortText).Trimmed()},
    // What an empty field means, right under it.
    {"STATIC", "(порожньо — спільний порт)", WS_CHILD | WS_VISIBLE | SS_NOPREFIX, 0, IDC_DLG_PORT_HINT, 130, 139, 205,
     16},
    {"BUTTON", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, IDC_DLG_OK, 140, 165, 80, 25},
    {"BUTTON", "Скасувати", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, IDC_DLG_CANCEL, 230, 165, 80, 25},
};

bool AcceptComputer(HWND dialog) {
    if (DlgComputerId.empty())
        return RefuseInput(dialog, "ID не може бути порожнім!");
    // The settings file would read such an ID back split, as a section header or as a comment, losing the entry.
    if (!DlgIdReadOnly && !ComputerIdStorable(DlgComputerId))
        return RefuseInput(dialog, kUnstorableIdText);
    if (std::find(DlgRunningIds.begin(), DlgRunningIds.end(), DlgComputerId) != DlgRunningIds.end()) {
        MessageBoxA(dialog, "Нельзя изменить ID активного Кассы. Отключите соединение сначала.", "Ошибка",
                    MB_ICONERROR);
        return false;
    }
    // Empty: the computer uses the common port. Two computers with one own port could never run side by side.
    int port = DlgPortText.empty() ? 0 : WholeNumberUpTo(DlgPortText, 65535);
    if (!DlgPortText.empty() && port == 0)
        return RefuseInput(dialog, "Введіть коректний локальний порт (1-65535) або залиште поле порожнім!",
                           IDC_DLG_PORT_EDIT);
    std::string holder = port ? OwnPortHolder(port, DlgComputerId) : std::string();
    if (!holder.empty())
        return RefuseInput(dialog, ("Порт " + DlgPortText + " вже має комп'ютер " + holder + "!").c_str(),
                           IDC_DLG_PORT_EDIT);
    DlgComputerPort = port;
    return true;
}

OkCancelWindow ComputerForm{IDC_DLG_OK, IDC_DLG_CANCEL, ComputerControls, AcceptComputer, false};

LRESULT CALLBACK ComputerDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return OkCancelWindowProc(ComputerForm, window, message, wParam, lParam);
}
} // namespace

void RegisterComputerDialogClass() {
    RegisterProgramWindowClass(GetModuleHandleA(nullptr), ComputerClassName, ComputerDlgProc, nullptr, nullptr);
}

bool ShowComputerDialog(HWND owner, TComputer &computer, const std::string &title, bool idReadOnly,
                        const std::vector<std::string> &runningIds) {
    DlgComputerId = computer.Id;
    DlgComputerPort = computer.OwnPort;
    DlgPortText = computer.OwnPort ? std::to_string(computer.OwnPort) : "";
    DlgRunningIds = runningIds;
    DlgComputerName = computer.Name;
    DlgIdReadOnly = idReadOnly;
    bool accepted = RunOkCancelWindow(ComputerForm, owner, ComputerClassName, title.c_str(), DialogWidth, DialogHeight);
    if (accepted)
        computer = {DlgComputerId, DlgComputerName, DlgComputerPort};
    return accepted;
}
