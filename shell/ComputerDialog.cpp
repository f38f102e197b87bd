#include "ComputerDialog.h"
#include "ComputerBook.h"
#include "DialogControls.h"
#include "ModalLoop.h"
#include "SettingsValues.h"
#include "UiGlobals.h"
#include "WindowHelpers.h"

#include <vector>

namespace {
constexpr const char *ComputerClassName = "VornuComputerDlgClass";
constexpr int DialogWidth = 350, DialogHeight = 190;
enum : int { IDC_DLG_ID_EDIT = 2001, IDC_DLG_NAME_EDIT = 2002, IDC_DLG_OK = 2003, IDC_DLG_CANCEL = 2004 };
constexpr int IDC_DLG_NAME_LABEL = 2005;
// The most characters a cell of the computer list gives back; a longer text would be cut without a word.
constexpr int kMaxCellText = 254;
constexpr char kUnstorableIdText[] = "ID не може містити \"=\" чи розрив рядка або починатися з \"[\" чи \";\"!";

// One process-wide dialog state: the commands that open the dialog sit on the main window, which it disables.
std::string DlgComputerId, DlgComputerName;
std::string DlgRunningId;
bool DlgIdReadOnly;
HWND DlgIdEdit, DlgNameEdit;

// A null text: the edit shows the dialog state.
const ModalControl ComputerControls[] = {
    {"STATIC", "ID комп'ютера:", WS_CHILD | WS_VISIBLE, 0, 0, 20, 15, 150, 16},
    {"EDIT", nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, IDC_DLG_ID_EDIT, 20, 32,
     290, 22},
    {"STATIC", "Назва / Опис:", WS_CHILD | WS_VISIBLE, 0, IDC_DLG_NAME_LABEL, 20, 65, 200, 16},
    {"EDIT", nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, IDC_DLG_NAME_EDIT, 20, 82,
     290, 22},
    {"BUTTON", "OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, IDC_DLG_OK, 140, 115, 80, 25},
    {"BUTTON", "Скасувати", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, IDC_DLG_CANCEL, 230, 115, 80, 25},
};

void CreateComputerControls(HWND dialog) {
    for (const ModalControl &c : ComputerControls) {
        const char *text = c.text;
        if (c.id == IDC_DLG_ID_EDIT)
            text = DlgComputerId.c_str();
        if (c.id == IDC_DLG_NAME_EDIT)
            text = DlgComputerName.c_str();
        HWND control = CreateModalControl(dialog, c, text);
        if (c.id == IDC_DLG_ID_EDIT || c.id == IDC_DLG_NAME_EDIT)
            SendMessageA(control, EM_LIMITTEXT, kMaxCellText, 0);
        if (c.id == IDC_DLG_ID_EDIT) {
            DlgIdEdit = control;
            if (DlgIdReadOnly)
                SendMessageA(control, EM_SETREADONLY, TRUE, 0);
        }
        if (c.id == IDC_DLG_NAME_EDIT)
            DlgNameEdit = control;
    }
    EnumChildWindows(dialog, SetChildFontProc, reinterpret_cast<LPARAM>(UiFont));
    SetFocus(DlgIdReadOnly ? DlgNameEdit : DlgIdEdit);
}

bool AcceptComputer(HWND dialog) {
    DlgComputerId = TrimBlanks(EditText(DlgIdEdit));
    DlgComputerName = TrimBlanks(EditText(DlgNameEdit));
    if (DlgComputerId.empty())
        return RefuseInput(dialog, "ID не може бути порожнім!");
    // The settings file would read such an ID back split, as a section header or as a comment, losing the entry.
    if (!DlgIdReadOnly && !ComputerIdStorable(DlgComputerId))
        return RefuseInput(dialog, kUnstorableIdText);
    if (DlgComputerId == DlgRunningId) {
        MessageBoxA(dialog, "Нельзя изменить ID активного Кассы. Отключите соединение сначала.", "Ошибка",
                    MB_ICONERROR);
        return false;
    }
    return true;
}

OkCancelWindow ComputerForm{IDC_DLG_OK, IDC_DLG_CANCEL, CreateComputerControls, AcceptComputer, false};

LRESULT CALLBACK ComputerDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return OkCancelWindowProc(ComputerForm, window, message, wParam, lParam);
}
} // namespace

void RegisterComputerDialogClass() {
    RegisterProgramWindowClass(GetModuleHandleA(nullptr), ComputerClassName, ComputerDlgProc, nullptr, nullptr);
}

bool ShowComputerDialog(HWND owner, std::string &id, std::string &name, const std::string &title, bool idReadOnly,
                        const std::string &runningId) {
    DlgComputerId = id;
    DlgRunningId = runningId;
    DlgComputerName = name;
    DlgIdReadOnly = idReadOnly;
    bool accepted = RunOkCancelWindow(ComputerForm, owner, ComputerClassName, title.c_str(), DialogWidth, DialogHeight);
    if (accepted) {
        id = DlgComputerId;
        name = DlgComputerName;
    }
    return accepted;
}
