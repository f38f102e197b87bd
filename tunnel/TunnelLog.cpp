/*
 * Stamps session texts with the local time and hands each finished line to the caller's sink, or
 * to standard output when a process-wide flag allows it.
 */
#include "TunnelLog.h"
#include "LocalClock.h"

#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace {
std::atomic<bool> ConsoleLogFallback{false};
}

void SetConsoleLogFallback(bool AEnabled) {
    ConsoleLogFallback = AEnabled;
}

void WriteLogLine(const TLogEvent &ASink, const std::string &ALine) {
    if (ASink) {
        ASink(ALine);
        return;
    }
    if (!ConsoleLogFallback)
        return;
    std::string withEnd = ALine + "\n"; // one write, so lines of several threads never interleave
    // Flushed at once, so a line does not wait in the buffer. A short write or failed flush throws
    // to the caller.
    if (std::fwrite(withEnd.data(), 1, withEnd.size(), stdout) != withEnd.size() || std::fflush(stdout) != 0)
        throw std::runtime_error("log output failed");
}

std::string LogTimeStamp() {
    return LocalTimeOfDay();
}

std::string SessionLogLine(const std::string &AText, const std::string &AComputer) {
    return "[" + LogTimeStamp() + "] [Admin Server" + (AComputer.empty() ? "" : " " + AComputer) + "] " + AText;
}
