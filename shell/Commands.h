// The main window's commands: the book's (add, edit, delete), the window's (hide, show, About, exit, clear the
// log), and the start button's, which the tunnel control carries out. Main thread only.
#pragma once
#include <windows.h>

// Set once by the tray menu's exit command; WM_CLOSE then destroys the main window instead of hiding it.
extern bool ExitRequested;

// Branches of the main window procedure.
void OnMainCommand(HWND window, WORD command);
// The list's double click and its custom drawing; the result for WM_NOTIFY.
LRESULT OnMainNotify(NMHDR *notification);
void OnMainClose(HWND window);
