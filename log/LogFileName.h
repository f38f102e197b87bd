// The names of the day files: "vornutuneladmin-YYYY-MM-DD.log", then "-2", "-3"... for the same day. Only names of
// exactly this form are ever removed from the log's folder.
#pragma once
#include <string>

#include "LocalClock.h"

constexpr const char *LogFilePrefix = "vornutuneladmin-";

// The name of a day's file: its first, or its AIndex-th from 2 on.
std::string LogFileName(const TLocalStamp &ADay, int AIndex);
// True for exactly the names LogFileName makes (a real calendar date, an index from 2 without leading zeros);
// ADay and AIndex then tell them.
bool ParseLogFileName(const std::string &AName, TLocalStamp &ADay, int &AIndex);

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long DayNumber(const TLocalStamp &ADay);
