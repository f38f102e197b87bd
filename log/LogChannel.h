// The log channel: any thread queues finished lines, the main thread drains them into LogEdit.
#pragma once
#include <string>

// The view is cut by LogCutLength characters at a drain that finds it longer than LogCapacity.
constexpr int LogCapacity = 100000;
constexpr int LogCutLength = 50000;

// Start-up, before the main window exists: creates the empty queue.
void CreateLogQueue();

// WM_DESTROY, after the tunnel is stopped: frees the queue. A late AddLogLine afterwards does nothing.
void DestroyLogQueue();

// Any thread: queues the line and posts WM_LOGNOTIFY to MainWindow (when set) once the lock is left.
void AddLogLine(const std::string &line);

// Main thread: queues "[hh:nn:ss] [UI] text".
void LogUi(const std::string &text);

// WM_LOGNOTIFY: moves every waiting line into LogEdit, or drops them while LoggingCheck is unchecked.
void DrainPendingLog();

// Command 1008: empties LogEdit; queued lines still arrive at the next drain.
void ClearLogView();
