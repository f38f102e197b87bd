/*
 * Lets the user edit the bridge settings in a modal window and hands them back only when OK is
 * accepted. The caller's choice is spread into Typed, whose members the control table is bound to;
 * on OK the typed values are checked and gathered into a new choice, which reaches the caller
 * through DlgChoice. Both are file-wide, so one such window can be in use at a time. The class
 * must be registered before the window is shown.
 */
#include "BridgeDialog.h"
#include "DialogControls.h"
#include "ModalLoop.h"
#include "SettingsValues.h"
#include "WindowHelpers.h"

#include <string>

namespace {
constexpr const char *BridgeClassName = "VornuBridgeDlgClass";
constexpr int DialogWidth = 350, DialogHeight = 360;
enum : int {
    IDC_BRIDGE_HOST = 4001,
    IDC_BRIDGE_PORT = 4002,
    IDC_BRIDGE_PASSWORD = 4003,
    IDC_BRIDGE_NO_PASSWORD = 4004,
    IDC_BRIDGE_LOOPBACK = 4005,
    IDC_BRIDGE_OK = 4006,
    IDC_BRIDGE_CANCEL = 4007,
    IDC_BRIDGE_TLS = 4008,
    IDC_BRIDGE_FINGERPRINT = 4009,
    IDC_BRIDGE_PASSWORD_STATE = 4010,
};
// 64 hex digits, with a colon between every two of them at most.
constexpr int kMaxFingerprintText = 95;
// A host name has at most 253 characters; the password is kept short enough for its protected form to fit a value.
constexpr int kMaxHostText = 255, kMaxPasswordText = 255;

// Holds the accepted result between the OK handler and ShowBridgeDialog, which clears it before
// returning.
TBridgeChoice DlgChoice;
// The window's values as shown and as typed; OK makes a choice of them.
struct {
    // The control table keeps the addresses of these members, so they have to exist as long as the
    // table does.
    std::string Host, Port, Password, PasswordState, Fingerprint;
    bool NoPassword, LoopbackOnly, Tls;
} Typed;

const DWORD Label = WS_CHILD | WS_VISIBLE;
const DWORD Edit = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL;
const DWORD Check = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;

// clang-format off
const ModalControl BridgeControls[] = {
    {"STATIC", "Адреса мосту:",                      Label,                     0,                0,                      20, 15,  290, 16},
    {"EDIT",   nullptr,                              Edit,                      WS_EX_CLIENTEDGE, IDC_BRIDGE_HOST,        20, 32,  290, 22,
     Takes(&Typed.Host).Trimmed().Limit(kMaxHostText)},
    {"STATIC", "Порт мосту:",                        Label,                     0,                0,                      20, 65,  290, 16},
    {"EDIT",   nullptr,                              Edit | ES_NUMBER,          WS_EX_CLIENTEDGE, IDC_BRIDGE_PORT,        20, 82,  80,  22,
     Takes(&Typed.Port).Trimmed().Limit(5)},
    {"STATIC", "Новий пароль (порожнє поле — без змін):", Label,                0,                0,                      20, 115, 290, 16},
    {"EDIT",   nullptr,                              Edit | ES_PASSWORD,        WS_EX_CLIENTEDGE, IDC_BRIDGE_PASSWORD,    20, 132, 290, 22,
     Takes(&Typed.Password).Limit(kMaxPasswordText).EnabledWhile(IDC_BRIDGE_NO_PASSWORD, false)},
    {"BUTTON", "Без пароля",                         Check,                     0,                IDC_BRIDGE_NO_PASSWORD, 20, 160, 130, 20,
     TakesCheck(&Typed.NoPassword)},
    {"STATIC", nullptr,                     Label | SS_RIGHT | SS_CENTERIMAGE, 0,                IDC_BRIDGE_PASSWORD_STATE, 160, 160, 150, 20,
     Shows(&Typed.PasswordState)},
    {"BUTTON", "Приймати клієнтів лише з цього комп'ютера", Check,              0,                IDC_BRIDGE_LOOPBACK,    20, 185, 310, 20,
     TakesCheck(&Typed.LoopbackOnly)},
    {"BUTTON", "Шифрувати з'єднання з мостом (TLS)", Check,                     0,                IDC_BRIDGE_TLS,         20, 210, 310, 20,
     TakesCheck(&Typed.Tls)},
    {"STATIC", "Відбиток сертифіката (SHA-256), за бажанням:", Label,           0,                0,                      20, 235, 310, 16},
    {"EDIT",   nullptr,                              Edit,                      WS_EX_CLIENTEDGE, IDC_BRIDGE_FINGERPRINT, 20, 252, 310, 22,
     Takes(&Typed.Fingerprint).Trimmed().Limit(kMaxFingerprintText).EnabledWhile(IDC_BRIDGE_TLS, true)},
    {"BUTTON", "OK",        WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0,             IDC_BRIDGE_OK,          140, 285, 80, 25},
    {"BUTTON", "Скасувати", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,    0,             IDC_BRIDGE_CANCEL,      230, 285, 80, 25},
};
// clang-format on

void Show(const TBridgeChoice &choice) {
    Typed.Host = choice.Host;
    Typed.Port = std::to_string(choice.Port);
    // An empty field means that the password stays as it is, so the field must start empty.
    Typed.Password.clear();
    // Whether a password is kept, never the password itself.
    Typed.PasswordState = choice.PasswordStored ? "пароль збережено" : "пароль не задано";
    Typed.Fingerprint = choice.Fingerprint;
    // Starts unticked, or pressing OK at once would remove the kept password.
    Typed.NoPassword = false;
    Typed.LoopbackOnly = choice.LoopbackOnly;
    Typed.Tls = choice.Tls;
}

// Works on Typed, which must already hold the window's values. The first failed check ends it
// through RefuseInput with a message and the field concerned, leaving `choice` half filled.
bool CheckAndTake(HWND dialog, TBridgeChoice &choice) {
    choice.Host = Typed.Host;
    if (choice.Host.empty())
        return RefuseInput(dialog, "Адреса мосту не може бути порожньою!", IDC_BRIDGE_HOST);
    // The ends are trimmed already, so this finds blanks inside the name. Without the unsigned
    // cast, bytes above 127 would be negative where char is signed and be refused too.
    for (char c : choice.Host)
        if (static_cast<unsigned char>(c) <= 32)
            return RefuseInput(dialog, "Адреса мосту не може містити пробілів!", IDC_BRIDGE_HOST);
    // ES_NUMBER does not stop pasted text, so the digits are checked here: 70000 or 80a gives 0
    // and is refused.
    choice.Port = WholeNumberUpTo(Typed.Port, 65535);
    if (choice.Port == 0)
        return RefuseInput(dialog, "Введіть коректний порт мосту (1-65535)!", IDC_BRIDGE_PORT);
    choice.LoopbackOnly = Typed.LoopbackOnly;
    choice.Password = Typed.NoPassword ? std::string() : Typed.Password;
    // Three outcomes: a ticked box gives an empty password with the change flag set, which removes
    // it; typed text sets a new one; an empty field with the box unticked leaves the flag false.
    choice.ChangePassword = Typed.NoPassword || !choice.Password.empty();
    // The password travels inside the bridge's one-line request, which a line break would split.
    if (choice.Password.find_first_of("\r\n") != std::string::npos)
        return RefuseInput(dialog, "Пароль не може містити розрив рядка!", IDC_BRIDGE_PASSWORD);
    choice.Tls = Typed.Tls;
    choice.Fingerprint = Typed.Fingerprint;
    // An empty fingerprint is allowed. Any other text must normalise to something, even with TLS
    // off, but is kept as typed.
    if (!choice.Fingerprint.empty() && NormalisedFingerprint(choice.Fingerprint).empty())
        return RefuseInput(dialog, "Відбиток сертифіката — 64 шістнадцяткові цифри SHA-256 (двокрапки можна)!",
                           IDC_BRIDGE_FINGERPRINT);
    return true;
}

bool AcceptBridge(HWND dialog) {
    // Filled apart from DlgChoice, so a refused OK leaves that as it was and the user can correct
    // the input.
    TBridgeChoice taken;
    if (!CheckAndTake(dialog, taken))
        return false;
    DlgChoice = taken;
    return true;
}

OkCancelWindow BridgeForm{IDC_BRIDGE_OK, IDC_BRIDGE_CANCEL, BridgeControls, AcceptBridge, false};

LRESULT CALLBACK BridgeDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return OkCancelWindowProc(BridgeForm, window, message, wParam, lParam);
}
} // namespace

void RegisterBridgeDialogClass() {
    RegisterProgramWindowClass(GetModuleHandleA(nullptr), BridgeClassName, BridgeDlgProc, nullptr, nullptr);
}

// `choice` supplies the starting values and is overwritten only on OK; after a cancel it is
// unchanged and the result is false.
bool ShowBridgeDialog(HWND owner, TBridgeChoice &choice) {
    DlgChoice = choice;
    Show(choice);
    bool accepted =
        RunOkCancelWindow(BridgeForm, owner, BridgeClassName, "Налаштування мосту", DialogWidth, DialogHeight);
    if (accepted)
        choice = DlgChoice;
    // Comes after the copy to the caller. Assigning the same length writes the zeros over the old
    // characters in place, which clearing alone would not do.
    DlgChoice.Password.assign(DlgChoice.Password.size(), '\0');
    DlgChoice = TBridgeChoice();
    Typed.Password.assign(Typed.Password.size(), '\0');
    Typed.Password.clear();
    return accepted;
}
