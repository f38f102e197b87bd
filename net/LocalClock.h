#pragma once
#include <string>

// The time of day as "hh:nn:ss" for log lines: the system's local time joined by the system's time separator on
// Windows (the C runtime's TZ is not asked, so every line of the program agrees), the local time joined by colons
// elsewhere.
std::string LocalTimeOfDay();
