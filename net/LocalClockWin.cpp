/*
 * Takes both the time text and the calendar stamp from GetLocalTime.
 */
#include "LocalClock.h"

#include <windows.h>

std::string LocalTimeOfDay() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char separator[8] = ":";
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIME, separator, sizeof separator) == 0)
        lstrcpyA(separator, ":");
    // Separators hold at most 7 characters: 6 digits, 14 and the null make 21.
    char text[48];
    wsprintfA(text, "%02d%s%02d%s%02d", now.wHour, separator, now.wMinute, separator, now.wSecond);
    return text;
}

TLocalStamp LocalStampNow() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    // SYSTEMTIME already has full years and months from 1.
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}
