/*
 * Checks the settings file, waits for the stop request and prints lines, with one half for Windows
 * and one for POSIX. On Windows a control handler sets a flag under StopLock and wakes the waiting
 * thread; on POSIX the stop signals are blocked and the waiting thread collects them itself. In
 * both halves PrepareStopRequest has to come before WaitForStopRequest, and OutputLock keeps the
 * lines of different threads from mixing.
 */
#include "ConsolePlatform.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#ifdef _WIN32
#include <windows.h>

#include <condition_variable>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <iconv.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace {
std::mutex OutputLock;
}

#ifdef _WIN32

namespace {
std::mutex StopLock;
std::condition_variable StopSignalled;
// Guarded by StopLock and not reset once set, so a wait that begins after the request returns at
// once.
bool StopRequested = false;

// Windows runs this on a thread of its own, hence the lock. Returning TRUE keeps a Ctrl+C from
// reaching the default handler, which would end the process before the summary.
BOOL WINAPI OnConsoleControl(DWORD) {
    std::lock_guard<std::mutex> guard(StopLock);
    StopRequested = true;
    StopSignalled.notify_all();
    return TRUE;
}
} // namespace

bool IsReadableRegularFile(const std::string &APath) {
    HANDLE file = CreateFileA(APath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false; // a folder does not open without FILE_FLAG_BACKUP_SEMANTICS
    // A device such as NUL can be opened too, but its type is not FILE_TYPE_DISK.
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
    return StopSignalled.wait_for(lock, std::chrono::milliseconds(ATimeoutMs), [] { return StopRequested; });
}

void PrintConsoleLine(const std::string &ALine) {
    std::lock_guard<std::mutex> guard(OutputLock);
    std::fwrite(ALine.data(), 1, ALine.size(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

#else

namespace {
sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

std::string Cp1251ToUtf8(const std::string &AText) {
    static iconv_t converter = iconv_open("UTF-8", "CP1251"); // used under OutputLock only
    if (converter == reinterpret_cast<iconv_t>(-1))
        return AText;
    // A Windows-1251 character takes at most three bytes in UTF-8, as the euro sign does, so the
    // output cannot run out of room.
    std::string out(AText.size() * 3, '\0');
    char *in = const_cast<char *>(AText.data());
    std::size_t inLeft = AText.size();
    char *next = &out[0];
    std::size_t outLeft = out.size();
    // On a byte it cannot convert, iconv stops with the input pointer on that byte; the body steps
    // over it and the loop resumes from there.
    while (inLeft > 0 && iconv(converter, &in, &inLeft, &next, &outLeft) == static_cast<std::size_t>(-1)) {
        // 0x98 has no character; show it as a question mark and go on.
        ++in;
        --inLeft;
        if (outLeft > 0) {
            *next++ = '?';
            --outLeft;
        }
    }
    out.resize(out.size() - outLeft);
    return out;
}
} // namespace

bool IsReadableRegularFile(const std::string &APath) {
    int file = open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); // a FIFO must not block the open
    if (file < 0)
        return false;
    struct stat status {};
    const bool regular = fstat(file, &status) == 0 && S_ISREG(status.st_mode);
    close(file);
    return regular;
}

void PrepareStopRequest() {
    // Threads started later inherit this mask. Without it a signal would take its default action
    // and end the process instead of waiting for sigwait.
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
        // A deadline already passed becomes a zero wait, which still collects a signal that is
        // pending.
        if (left.count() < 0)
            left = std::chrono::nanoseconds(0);
        timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
        if (sigtimedwait(&signals, nullptr, &wait) >= 0)
            return true;
        // An interrupted wait goes round again with what is left until the deadline, so
        // interruptions do not lengthen the timeout.
        if (errno != EINTR)
            return false;
    }
}

void PrintConsoleLine(const std::string &ALine) {
    std::lock_guard<std::mutex> guard(OutputLock);
    std::string text = Cp1251ToUtf8(ALine) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

#endif
