// The running tunnels: starting and stopping them, and what the window shows of them. A computer's tunnel listens on
// its own port or on the common one (LocalPort); a start stops only the tunnel on the same port, so a book without
// own ports has one tunnel at most. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "TunnelSet.h"

// The running tunnels, for the views that show what they do.
const TTunnelSet &RunningTunnels();
#include "SessionRows.h"

bool AnyTunnelRuns();
// Every session of every running tunnel, with its computer; in no particular order.
std::vector<TSessionRow> RunningSessionRows();
// Ends the live session with the ID in whichever running tunnel has it; false when none has.
bool EndRunningSession(std::uint64_t id);
// The computers of the running tunnels, their IDs exactly as started.
std::vector<std::string> RunningComputerIds();
// The start button says "Зупинити" when it would stop a tunnel: the selected row's, or the one on its port, or,
// with no row selected, the most recent; "Старт" otherwise.
void ShowStartButtonForSelection();

// The port field's value when it is a port (1 to 65535): stored in LocalPort, true. Otherwise false.
bool ReadLocalPortField();
// Stops the tunnel on the computer's port (its own or the common one) and the computer's own elsewhere, records and
// saves the computer as the most recent start (kassa_id) and starts a tunnel for it there.
void StartTunnel(const TComputer &computer);
// Stops and destroys the tunnel for id (exact match), if it runs, and shows what is left: the stopped state when no
// tunnel runs any more.
void StopTunnel(const std::string &id);
// The start button: stops the selected computer's tunnel when it runs, otherwise starts it; with no row selected
// stops the most recent start.
void StartOrStopCommand();

// The status timer's tick while a tunnel runs: the tray and the book show its counters.
void OnStatusTimer();
// WM_LISTENERLOST: the tunnel numbered ATunnel lost its listener for good. When it still runs it is stopped; the
// window shows the start-failed state when no other tunnel runs.
void OnListenerLost(unsigned ATunnel);

// Steps of the main window's creation and destruction.
void StartTunnelAtCreation();
void StopTunnelAtDestruction();
