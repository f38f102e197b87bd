// What the window tells of the settings file: the move to the per-user file, a change of place found at the start
// and an unreadable protected password in the log, and a save that no place took in one error box. Main thread only.
#pragma once

// After LoadSettings.
void ReportLoadedSettings();
// SaveSettings, then the report; the computer book in the window stays as it is either way.
void SaveSettingsAndReport();
// The report of a save done by other means (the bridge password): a failure the first time gets the error box,
// later ones a log line.
void ReportSettingsSave(bool saved);
