// The one running tunnel: starting and stopping it, and what the window shows of it. Main thread only.
#pragma once
#include <memory>
#include <string>

class TVornuAdminTunelServer;

// The listening tunnel, or null. Cleared before the server it held is destroyed.
extern std::unique_ptr<TVornuAdminTunelServer> ActiveTunnel;

// The port field's value when it is a port (1 to 65535): stored in LocalPort, true. Otherwise false.
bool ReadLocalPortField();
// Stops any running tunnel, records and saves id as KassaId and starts a tunnel for it.
void StartTunnel(const std::string &id);
// Stops and destroys the running tunnel, if any, and shows the stopped state.
void StopTunnel();
// The start button: starts the selected computer's tunnel, or stops the running one when it is selected or
// nothing is.
void StartOrStopCommand();

// The integer a text denotes (decimal with an optional sign, or hexadecimal after $, x, X, 0x or 0X);
// 0 for any other text and for numbers outside the 32-bit signed range.
int TextToIntOrZero(const std::string &text);

// The status timer's tick while a tunnel runs: the tray and the book show its counters.
void OnStatusTimer();
// WM_LISTENERLOST: the tunnel numbered ATunnel lost its listener for good. When it is still the running one it is
// stopped, and the window shows the start-failed state.
void OnListenerLost(unsigned ATunnel);

// Steps of the main window's creation and destruction.
void StartTunnelAtCreation();
void StopTunnelAtDestruction();
