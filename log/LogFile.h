// The log's record on disk: a file per local day, "vornutuneladmin-YYYY-MM-DD.log" (then "-2", "-3"... once a file
// is full), each line with its local date and time to the millisecond, UTF-8 with a byte-order mark, CR LF. A writer
// thread of its own takes the lines, so that no thread that logs ever waits on the disk.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LocalClock.h"
#include "LogFileName.h"

struct TLogFileOptions {
    std::string Folder; // empty: no file
    std::uint64_t MaxFileBytes = 10u << 20;
    int KeepDays = 14; // a file whose day lies more than this many days before today is removed
    std::uint64_t MaxTotalBytes = 100u << 20;
    // Lines waiting for the disk at most; past either bound lines are dropped and counted.
    std::size_t MaxWaitingLines = 10000;
    std::size_t MaxWaitingBytes = 4u << 20;
};

// The options of the settings: the folder given, or the platform's default folder when none is; no folder at all
// when the file is switched off.
TLogFileOptions LogFileOptions(bool AEnabled, const std::string &AFolder, int AMaxFileMb, int AKeepDays,
                               int AMaxTotalMb);

// Where the writer reads the time: the local calendar time stamps the lines and picks their file, the steady time
// spaces the attempts after a failure. Tests put in clocks of their own.
struct TLogFileClock {
    std::function<TLocalStamp()> Local = LocalStampNow;
    std::function<std::chrono::steady_clock::time_point()> Steady = [] { return std::chrono::steady_clock::now(); };
};

class TLogFile {
public:
    explicit TLogFile(TLogFileClock AClock = {});
    ~TLogFile();
    TLogFile(const TLogFile &) = delete;
    TLogFile &operator=(const TLogFile &) = delete;

    // Starts the writer once; the lines added before are written first. With no folder, every line is dropped from
    // now on. ANotice receives the one line that tells of a failure of the folder or the file, on the writer thread.
    void Start(const TLogFileOptions &AOptions, std::function<void(const std::string &)> ANotice = nullptr);
    // Any thread: stamps the line and queues it for the writer, or drops and counts it when the queue is full.
    void Add(const std::string &ALine);
    // Writes what waits (unless the file is failing and its next attempt is not due), closes the file and ends the
    // writer. Lines added later are dropped.
    void Stop();

    // After a failure the file is tried again no sooner than this.
    static constexpr std::chrono::seconds RetryInterval{60};

private:
    struct TWaitingLine {
        TLocalStamp At;
        std::string Line;
    };
    void Run();
    bool Writable(std::chrono::steady_clock::time_point ANow) const;
    // Writes the lines and the note of the lines dropped before them; false when the folder or the file failed, the
    // lines from AWritten on then not written.
    bool WriteLines(const std::vector<TWaitingLine> &ALines, std::size_t &AWritten);
    bool OpenFileFor(const TLocalStamp &ADay, int AIndex);
    bool AppendText(const std::string &AText);
    void RemoveOldFiles(const TLocalStamp &AToday);
    void NoteFailure(const std::string &AText);
    std::string WriterLine(const std::string &AText) const;

    TLogFileClock FClock;
    TLogFileOptions FOptions;
    std::function<void(const std::string &)> FNotice;

    // Guarded by FLock.
    std::mutex FLock;
    std::condition_variable FWake;
    std::vector<TWaitingLine> FWaiting;
    std::size_t FWaitingBytes = 0;
    std::uint64_t FDropped = 0;
    bool FStarted = false, FStopping = false, FClosed = false;
    bool FFailing = false;
    std::chrono::steady_clock::time_point FFailedAt;

    // The writer thread's own.
    std::thread FWriter;
    struct TOpenFile;
    std::unique_ptr<TOpenFile> FFile;
    bool FFailureNoted = false;             // from a failure until the next write that succeeds
    std::vector<TWaitingLine> FFailureLine; // the failure's line, written first once the file works again
};
