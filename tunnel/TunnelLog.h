#pragma once
#include <string>

#include "VornuAdminTunel.h"

// The one rule every engine log line follows: to the sink if set, else to standard output in a console program,
// else nowhere.
void WriteLogLine(const TLogEvent &ASink, const std::string &ALine);
// The local time as "hh:nn:ss".
std::string LogTimeStamp();
// "[hh:nn:ss] [Admin Server] " + AText: the form of every session line.
std::string SessionLogLine(const std::string &AText);
