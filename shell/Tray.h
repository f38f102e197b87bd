// The notification-area icon, its tip and its owner-drawn popup menu. Main thread only.
#pragma once
#include <windows.h>
#include <shellapi.h>
#include <string>

// The icon record as TrayAdd left it; TraySetTip changes only its tip.
extern NOTIFYICONDATAA TrayIconData;

void TrayAdd(HWND window);
// Shows "Vornu Tunnel: " followed by status, cut to the 63 characters the tip holds.
void TraySetTip(const std::string &status);
void TrayRemove();

// Branches of the main window procedure.
void OnTrayNotify(HWND window, LPARAM mouseMessage);
LRESULT MeasureTrayMenuItem(WPARAM controlId, MEASUREITEMSTRUCT *item);
LRESULT DrawTrayMenuItem(WPARAM controlId, const DRAWITEMSTRUCT *item);
