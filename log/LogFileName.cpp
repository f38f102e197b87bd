/*
 * Builds a day file's name from a date and an index, reads such a name back, and turns a date into
 * a day count. Parsing tests the fixed characters, then the digits, then the calendar, so a change
 * to the form must be made in both directions.
 */
#include "LogFileName.h"

#include <cstdio>

namespace {

bool IsCalendarDate(int AYear, int AMonth, int ADay) {
    // February stands at 29 and the leap rule takes that day away again: 2025-02-29 fails,
    // 2024-02-29 passes. The -1 of Digits fails here too.
    static const int lengths[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (AYear < 1 || AMonth < 1 || AMonth > 12 || ADay < 1 || ADay > lengths[AMonth - 1])
        return false;
    const bool leap = (AYear % 4 == 0 && AYear % 100 != 0) || AYear % 400 == 0;
    return AMonth != 2 || ADay < 29 || leap;
}

// The digits of AText from AAt, exactly ACount of them; -1 when they are not all digits.
int Digits(const std::string &AText, std::size_t AAt, std::size_t ACount) {
    if (AAt + ACount > AText.size())
        return -1;
    int value = 0;
    for (std::size_t i = AAt; i < AAt + ACount; ++i) {
        if (AText[i] < '0' || AText[i] > '9')
            return -1;
        value = value * 10 + (AText[i] - '0');
    }
    return value;
}

} // namespace

long DayNumber(const TLocalStamp &AAt) {
    // The year runs from March, so a leap day comes last. 1970-01-01 gives year 1969, era 4,
    // yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 584388 + 135080 - 719468 = 0.
    const int year = AAt.Year - (AAt.Month <= 2);
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    const int dayOfYear = (153 * (AAt.Month + (AAt.Month > 2 ? -3 : 9)) + 2) / 5 + AAt.Day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return static_cast<long>(era) * 146097 + dayOfEra - 719468;
}

std::string LogFileName(const TLocalStamp &ADay, int AIndex) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%04d-%02d-%02d", LogFilePrefix, ADay.Year, ADay.Month, ADay.Day);
    return name + (AIndex >= 2 ? "-" + std::to_string(AIndex) : std::string()) + ".log";
}

bool ParseLogFileName(const std::string &AName, TLocalStamp &ADay, int &AIndex) {
    const std::string prefix = LogFilePrefix, suffix = ".log";
    const std::size_t date = prefix.size(), afterDate = date + 10;
    // The length is tested before the suffix and the dashes, which would otherwise be looked up
    // past the end of a short name.
    if (AName.compare(0, prefix.size(), prefix) != 0 || AName.size() < afterDate + suffix.size() ||
        AName.compare(AName.size() - suffix.size(), suffix.size(), suffix) != 0 || AName[date + 4] != '-' ||
        AName[date + 7] != '-')
        return false;
    const int year = Digits(AName, date, 4), month = Digits(AName, date + 5, 2), day = Digits(AName, date + 8, 2);
    if (!IsCalendarDate(year, month, day))
        return false;
    const std::string index = AName.substr(afterDate, AName.size() - suffix.size() - afterDate);
    AIndex = 1;
    if (!index.empty()) {
        // At most six digits, so the value fits an int. "-1" is refused because the first file
        // carries no index.
        if (index.size() < 2 || index.size() > 7 || index[0] != '-' || index[1] == '0' ||
            Digits(index, 1, index.size() - 1) < 2)
            return false;
        AIndex = Digits(index, 1, index.size() - 1);
    }
    ADay = TLocalStamp{};
    ADay.Year = year;
    ADay.Month = month;
    ADay.Day = day;
    return true;
}
