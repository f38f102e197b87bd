#pragma once
#include <string>

// The time of day as "hh:nn:ss" for log lines: the system's local time joined by the system's time separator on
// Windows (the C runtime's TZ is not asked, so every line of the program agrees), the local time joined by colons
// elsewhere.
std::string LocalTimeOfDay();

// A moment of the local calendar, to the millisecond.
struct TLocalStamp {
    int Year = 0, Month = 0, Day = 0; // Month and Day from 1
    int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// Now, in the same local time as LocalTimeOfDay.
TLocalStamp LocalStampNow();
