// The modal window in which a computer of the book is added or its name changed.
#pragma once
#include <windows.h>
#include <string>

// Registers the dialog's window class, "VornuComputerDlgClass"; called once while the main window is created.
void RegisterComputerDialogClass();

// Shows the dialog over `owner` and returns true when OK passed the checks; `id` and `name` then hold the
// trimmed texts, otherwise they are left as they were. `idReadOnly` is set when an existing entry is edited;
// `runningId` is the computer of the running tunnel (empty while none runs), whose ID OK refuses.
bool ShowComputerDialog(HWND owner, std::string &id, std::string &name, const std::string &title, bool idReadOnly,
                        const std::string &runningId);
