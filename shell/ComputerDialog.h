// The modal window in which a computer of the book is added or its name changed.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// Registers the dialog's window class, "VornuComputerDlgClass"; called once while the main window is created.
void RegisterComputerDialogClass();

// Shows the dialog over `owner` and returns true when OK passed the checks; `id` and `name` then hold the
// trimmed texts and `port` the computer's own local port (0: the common one), otherwise they are left as they were.
// `idReadOnly` is set when an existing entry is edited; `runningIds` are the computers of the running tunnels,
// whose IDs OK refuses. A port that another computer of the book has as its own is refused.
bool ShowComputerDialog(HWND owner, std::string &id, std::string &name, int &port, const std::string &title,
                        bool idReadOnly, const std::vector<std::string> &runningIds);
