/*
 * Formats the local time of day with two digits per part, by a Windows or a POSIX branch chosen at
 * compile time.
 */
#include "LocalClock.h"

#ifdef _WIN32
#include <windows.h>

std::string LocalTimeOfDay() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char separator[8] = ":";
    // 0 means the lookup failed; the colon is then put back.
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIME, separator, sizeof separator) == 0)
        lstrcpyA(separator, ":");
    char text[48];
    wsprintfA(text, "%02d%s%02d%s%02d", now.wHour, separator, now.wMinute, separator, now.wSecond);
    return text;
}

#else
#include <ctime>

std::string LocalTimeOfDay() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

#endif
