// What the tray and the book show of the tunnel between its starts and stops: the tray picture, the tip's second
// line and the book's state column, refreshed once a second from the engine's counters while a tunnel runs.
// Main thread only.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

#include "ComputerBook.h"
#include "Tray.h"
#include "TunnelStats.h"

// The book's state column, after its own; its width at 96 DPI.
constexpr int StateColumn = BookColumns;
constexpr int StateColumnWidth = 420;

// The main window's timer that refreshes the status while a tunnel runs.
constexpr UINT_PTR StatusTimerId = 1;
constexpr UINT StatusRefreshMs = 1000;

// "512 Б", "1,2 КБ", "35 МБ": binary units, one decimal below ten.
std::string ByteCountText(std::uint64_t bytes);
// "1 з'єднання", "2 з'єднання", "5 з'єднань", with the Ukrainian plural.
std::string ConnectionCountText(int count);
// The running computer's cell in the state column.
std::string StateColumnText(const TTunnelStats &stats);
// The tip's second line: the clients while some are connected, the bridge's trouble while it lasts; else empty.
std::string TipDetailText(const TTunnelStats &stats);
TrayPicture PictureFor(const TTunnelStats &stats);

// Adds the state column after the book's two; the book's save never reads it.
void SetUpStateColumn();
// A tunnel has started: its picture and row, and the timer that keeps tray and column up to date.
void ShowTunnelRunning(const TTunnelStats &stats);
// The timer's tick: the tray always, the column while the window is visible.
void ShowTunnelStats(const TTunnelStats &stats);
// The tunnel has stopped or failed to start: its picture, no second tip line, an empty column, no timer.
void ShowTunnelEnded(TrayPicture picture);
