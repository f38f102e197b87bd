// The modal window in which a computer of the book is added or its name changed.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

#include "TunnelSettings.h"

// Registers the dialog's window class, "VornuComputerDlgClass"; called once while the main window is created.
void RegisterComputerDialogClass();

// Shows the dialog over `owner` and returns true when OK passed the checks; the computer's ID and name then hold the
// trimmed texts and its own port the port typed (0: the common one), otherwise it is left as it was.
// `idReadOnly` is set when an existing entry is edited; `runningIds` are the computers of the running tunnels,
// whose IDs OK refuses. A port that another computer of the book has as its own is refused.
bool ShowComputerDialog(HWND owner, TComputer &computer, const std::string &title, bool idReadOnly,
                        const std::vector<std::string> &runningIds);
