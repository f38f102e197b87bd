// The log channel: any thread queues finished lines, the main thread drains them into LogEdit.
#pragma once
#include <string>

#include "LogFile.h"

// The view is cut by LogCutLength characters whenever it holds more than LogCapacity and a line is to be appended.
constexpr int LogCapacity = 100000;
constexpr int LogCutLength = 50000;

// Start-up, before the main window exists: creates the empty queue.
void CreateLogQueue();

// WM_DESTROY, after the tunnel is stopped: frees the queue. A late AddLogLine afterwards does nothing.
void DestroyLogQueue();

// Any thread: queues the line and posts WM_LOGNOTIFY to MainWindow (when set) once the lock is left; then hands it to
// the day's file, which takes it whether or not the view shows it.
void AddLogLine(const std::string &line);

// Once the settings are read: the day's file gets the lines queued since the start and every later one (with no
// folder, none). Its failures reach the view only.
void StartLogFile(const TLogFileOptions &options);
// After the last tunnel has stopped, and when Windows ends the session: what waits is written and the file closed.
void StopLogFile();

// Main thread: queues "[hh:nn:ss] [UI] text".
void LogUi(const std::string &text);

// WM_LOGNOTIFY: moves every waiting line into LogEdit, or drops them while LoggingCheck is unchecked. The lines go in
// at once, and the view keeps of them and of its old text what it would keep had each line been drained on its own,
// so the view never grows past the capacity by more than one line, however many lines waited.
void DrainPendingLog();

// Command 1008: empties LogEdit; queued lines still arrive at the next drain.
void ClearLogView();
