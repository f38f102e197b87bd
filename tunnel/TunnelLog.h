#pragma once
#include <functional>
#include <string>

// Receives one finished log line (Windows-1251, no line end); called from any of the engine's threads at once.
using TLogEvent = std::function<void(const std::string &)>;

// A console program turns this on so that lines logged without OnLog reach standard output instead of vanishing.
void SetConsoleLogFallback(bool AEnabled);

// The one rule every engine log line follows: to the sink if set, else to standard output in a console program,
// else nowhere.
void WriteLogLine(const TLogEvent &ASink, const std::string &ALine);
// The local time as "hh:nn:ss".
std::string LogTimeStamp();
// "[hh:nn:ss] [Admin Server] " + AText: the form of every session line; with AComputer, where several tunnels run,
// "[hh:nn:ss] [Admin Server " + AComputer + "] " + AText.
std::string SessionLogLine(const std::string &AText, const std::string &AComputer = std::string());
