/*
 * Tells the user through the log and one error box how storing the settings went. Each path ends
 * in ReportSettingsSave, which notes the per-user file once and shows the box only for the first
 * failure of a run.
 */
#include "SettingsReport.h"
#include "LogChannel.h"
#include "Settings.h"
#include "UiGlobals.h"

namespace {
bool PerUserFileLogged = false;
bool FailureBoxShown = false;

void LogPerUserFileOnce() {
    if (PerUserFileLogged || !SettingsInPerUserFile())
        return;
    PerUserFileLogged = true;
    LogUi("Файл налаштувань поруч із програмою недоступний для запису, налаштування зберігаються у " +
          SettingsFilePath());
}
} // namespace

void ReportLoadedSettings() {
    if (!SettingsPlaceNotice().empty())
        LogUi(SettingsPlaceNotice());
    if (BridgePasswordUnreadable())
        LogUi("Пароль мосту захищено для іншого користувача або комп'ютера: введіть його знову у \"Міст...\".");
    // An empty failure text counts as success.
    ReportSettingsSave(SettingsWriteFailure().empty());
}

void SaveSettingsAndReport() {
    ReportSettingsSave(SaveSettings());
}

void ReportSettingsSave(bool saved) {
    LogPerUserFileOnce();
    if (saved)
        return;
    LogUi("Налаштування не збережено.");
    if (FailureBoxShown)
        return;
    // Set before the box opens: MessageBoxA keeps dispatching messages, so another failed save
    // meanwhile only gets its log line.
    FailureBoxShown = true;
    std::string text = "Не вдалося зберегти налаштування.\n\n" + SettingsWriteFailure() +
                       "\nЗміни діятимуть лише до закриття програми.";
    MessageBoxA(MainWindow, text.c_str(), "Помилка", MB_ICONERROR);
}
