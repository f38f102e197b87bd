/*
 * Provides the console's platform services on POSIX: the file check, the stop request, UTF-8
 * output, local time and the password. The stop is taken synchronously: PrepareStopRequest blocks
 * SIGINT and SIGTERM, and WaitForStopRequest collects whichever comes. The mask must be set before
 * other threads start, since they inherit it.
 */
#include "ConsolePlatform.h"
#include "Utf8Text.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::mutex OutputLock;

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

} // namespace

bool IsReadableRegularFile(const std::string &APath) {
    int file = open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); // a FIFO must not block the open
    if (file < 0)
        return false;
    struct stat status {};
    // fstat looks at the file already opened, so the answer is about that file even if the path is
    // replaced meanwhile.
    const bool regular = fstat(file, &status) == 0 && S_ISREG(status.st_mode);
    close(file);
    return regular;
}

void PrepareStopRequest() {
    sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

bool WaitForStopRequest(int ATimeoutMs) {
    sigset_t signals = StopSignals();
    if (ATimeoutMs < 0) {
        int received = 0;
        while (sigwait(&signals, &received) != 0) {
        }
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0)
            left = std::chrono::nanoseconds(0);
        // 1500 ms left splits into 1 second and 500,000,000 nanoseconds; sigtimedwait refuses a
        // nanosecond part of a full second or more.
        timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
        if (sigtimedwait(&signals, nullptr, &wait) >= 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

void PrintConsoleLine(const std::string &ALine) {
    std::lock_guard<std::mutex> guard(OutputLock);
    std::string text = Utf8FromCp1251(ALine) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::tm LocalCalendarTime(std::time_t AAt) {
    std::tm local{};
    // localtime_r fills the caller's own structure, where localtime would return storage shared
    // between threads.
    localtime_r(&AAt, &local);
    return local;
}

bool RevealPassword(TSettingsValues &ASettings, std::string &AReason) {
    // A plain password wins even when a protected one stands beside it. With neither the result is
    // also true, and the password stays empty.
    if (!ASettings.BridgePassword.empty() || ASettings.BridgePasswordProtected.empty())
        return true;
    AReason = "can be read only on Windows by the user who set it; this runner reads " +
              EntryName(BridgePasswordEntry) + " only";
    return false;
}
