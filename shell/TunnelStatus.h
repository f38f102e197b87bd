// What the window and the tray show of the tunnel between its starts and stops: the tray picture, the tip's second
// line, the main window's status line and the running computer's row in bold, refreshed once a second from the
// engine's counters while a tunnel runs. Main thread only.
#pragma once
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Tray.h"
#include "TunnelStats.h"

// The main window's timer that refreshes the status while a tunnel runs.
constexpr UINT_PTR StatusTimerId = 1;
constexpr UINT StatusRefreshMs = 1000;

// "512 Б", "1,2 КБ", "35 МБ": binary units, one decimal below ten.
std::string ByteCountText(std::uint64_t bytes);
// "1 з'єднання", "2 з'єднання", "5 з'єднань", with the Ukrainian plural.
std::string ConnectionCountText(int count);
// The status line of a running tunnel, short enough for the band beside the logging switch: the sessions and the
// bytes each way, or, while the bridge is in trouble, the trouble and the sessions.
std::string StatusLineText(const TTunnelStats &stats);
// The tip's second line: the clients while some are connected, the bridge's trouble while it lasts; else empty.
std::string TipDetailText(const TTunnelStats &stats);
TrayPicture PictureFor(const TTunnelStats &stats);

// One running tunnel as the window shows it.
struct TTunnelView {
    std::string Id;
    int Port;
    TTunnelStats Stats;
};
// The counters of several tunnels added up; the bridge is in trouble when it is for one of them.
TTunnelStats TotalOf(const std::vector<TTunnelView> &tunnels);

// Title and tip while several tunnels run: "Тунелів: 2 (Каса 1, Склад)", over TLS "Тунелів (TLS): 2 (...)", in the
// order given. The title holds every name whole; the tip shortens them alike so that each keeps its beginning.
void ShowSeveralTunnels(bool tls, const std::vector<std::string> &names);

// Tunnels run (one at least): the worst picture, the status line of tunnels[statusOf] (led by its port while several
// run, "3536: 1 з'єднання · ..."), every running row in bold, and the timer that keeps them up to date.
void ShowTunnelsRunning(const std::vector<TTunnelView> &tunnels, std::size_t statusOf);
// The timer's tick: the tray always, the status line and the rows while the window is visible.
void ShowTunnelsStats(const std::vector<TTunnelView> &tunnels, std::size_t statusOf);
// No tunnel runs any more (stopped, failed to start or lost its listener): the picture, no second tip line, an empty
// status line, no bold row, no timer.
void ShowTunnelEnded(TrayPicture picture);

// The book list's custom drawing (NM_CUSTOMDRAW): the running computers' rows in bold, those whose bridge is in
// trouble also in red; the result for WM_NOTIFY.
LRESULT DrawBookRow(NMLVCUSTOMDRAW *draw);
// Deletes the bold font, with the main window.
void ReleaseRunningRowFont();
