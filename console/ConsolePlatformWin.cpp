/*
 * Provides the console's platform services on Windows. The control handler and WaitForStopRequest
 * share StopRequested under StopLock, while OutputLock separately guards standard output, so
 * printing does not hold up a stop. PrepareStopRequest has to run before the first wait, or Ctrl+C
 * ends the process in the default way.
 */
#include "ConsolePlatform.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "PasswordProtection.h"

namespace {
std::mutex OutputLock;
std::mutex StopLock;
std::condition_variable StopSignalled;
bool StopRequested = false;

BOOL WINAPI OnConsoleControl(DWORD) {
    std::lock_guard<std::mutex> guard(StopLock);
    StopRequested = true;
    StopSignalled.notify_all();
    // TRUE marks the event as handled, so that a Ctrl+C does not go on to the default handler,
    // which ends the process.
    return TRUE;
}
} // namespace

bool IsReadableRegularFile(const std::string &APath) {
    HANDLE file = CreateFileA(APath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false; // a folder does not open without FILE_FLAG_BACKUP_SEMANTICS
    const bool regular = GetFileType(file) == FILE_TYPE_DISK;
    CloseHandle(file);
    return regular;
}

void PrepareStopRequest() {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool WaitForStopRequest(int ATimeoutMs) {
    std::unique_lock<std::mutex> lock(StopLock);
    if (ATimeoutMs < 0) {
        StopSignalled.wait(lock, [] { return StopRequested; });
        return true;
    }
    // The predicate is tested before waiting and after each wake-up, so an earlier request is not
    // missed and a spurious wake-up is not taken for one.
    return StopSignalled.wait_for(lock, std::chrono::milliseconds(ATimeoutMs), [] { return StopRequested; });
}

void PrintConsoleLine(const std::string &ALine) {
    std::lock_guard<std::mutex> guard(OutputLock);
    std::fwrite(ALine.data(), 1, ALine.size(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

std::tm LocalCalendarTime(std::time_t AAt) {
    std::tm local{};
    localtime_s(&local, &AAt);
    return local;
}

bool RevealPassword(TSettingsValues &ASettings, std::string &AReason) {
    if (RevealBridgePassword(ASettings))
        return true;
    // main puts the entry's name and the file's path before this text, so it begins in
    // mid-sentence.
    AReason = "was protected by another Windows user or computer: set the password again";
    return false;
}
