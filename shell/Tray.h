// The notification-area icon, its tip and its owner-drawn popup menu. Main thread only.
#pragma once
#include <windows.h>
#include <shellapi.h>
#include <string>
#include <vector>

// The icon record as TrayAdd left it; the Tray operations change only its picture and tip.
extern NOTIFYICONDATAA TrayIconData;

// The tray's pictures of the tunnel's state: the program's tunnel with its light off, green, amber or red.
enum class TrayPicture { Stopped, Running, Trouble, Failed };

// The picture at 16 x 16 pixels, or the program's icon should it be missing; shared, never to be destroyed.
HICON LoadTrayPicture(TrayPicture picture);

// The main window's timer that tries a failed add again.
constexpr UINT_PTR TrayRetryTimerId = 2;

// Adds the icon with the stopped picture and the tip "Vornu Tunnel Admin"; a failed add is tried again later.
void TrayAdd(HWND window);
// Shows "Vornu Tunnel: " followed by status as the tip's first line, cut so that the whole tip keeps to the 63
// characters it holds.
void TraySetTip(const std::string &status);
// The same for a first line that names several things, "Vornu Tunnel: " + head + the names + tail: each name gives up
// its end alike, so that every one of them keeps its beginning within the tip's 63 characters.
void TraySetTipNames(const std::string &head, const std::vector<std::string> &names, const std::string &tail);
// The names, ", " between them, in at most `room` characters: whole when they fit, else each cut to the same length
// at most, a cut one ending in "…".
std::string NamesWithin(const std::vector<std::string> &names, std::size_t room);
// The tip's second line, empty for none; the shell is told only when it changes.
void TraySetDetail(const std::string &detail);
// The shell is told only when it changes.
void TraySetPicture(TrayPicture picture);
void TrayRemove();

// The message the shell broadcasts when it has made its notification area anew, with every icon gone.
UINT TaskbarCreatedMessage();
// Adds the icon again as it stands, picture and tip; a failed add is tried again later.
void TrayAddAgain();
// The retry timer's tick.
void OnTrayRetryTimer();

// Branches of the main window procedure.
void OnTrayNotify(HWND window, LPARAM mouseMessage);
LRESULT MeasureTrayMenuItem(WPARAM controlId, MEASUREITEMSTRUCT *item);
LRESULT DrawTrayMenuItem(WPARAM controlId, const DRAWITEMSTRUCT *item);
