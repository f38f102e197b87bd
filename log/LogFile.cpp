/*
 * Writes log lines to numbered files per day from a thread of its own, so that callers do not wait
 * for the disk. Add stamps a line and queues it; Run takes the whole batch under FLock, leaves the
 * lock and passes it to WriteLines, which opens another file when the day or the size limit calls
 * for it. After a failure the unwritten lines return to the queue until RetryInterval has passed.
 * FLock guards the queue and its counters, while the open file and the failure line belong to the
 * writer thread. Start takes effect once; Stop joins the writer.
 */
#include "LogFile.h"
#include "LogFileName.h"
#include "LogFolder.h"
#include "Utf8Text.h"

#include <algorithm>
#include <cstdio>

namespace {

const std::string ByteOrderMark = "\xEF\xBB\xBF";

bool SameDay(const TLocalStamp &A, const TLocalStamp &B) {
    return A.Year == B.Year && A.Month == B.Month && A.Day == B.Day;
}

std::string TimeOfDay(const TLocalStamp &AAt) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", AAt.Hour, AAt.Minute, AAt.Second);
    return text;
}

// "YYYY-MM-DD hh:mm:ss.mmm " and the line, CR LF.
std::string FileLine(const TLocalStamp &AAt, const std::string &ALine) {
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", AAt.Year, AAt.Month, AAt.Day, AAt.Hour,
                  AAt.Minute, AAt.Second, AAt.Millisecond);
    // Cyrillic text grows in the conversion, so file sizes are counted on this result and not on
    // the queued line.
    return stamp + Utf8FromCp1251(ALine) + "\r\n";
}

std::uint64_t Megabytes(int AValue, std::uint64_t ADefault) {
    // Zero or less keeps the default. Widening before the shift matters: 2048 << 20 is 2147483648,
    // too large for a 32-bit int.
    return AValue >= 1 ? static_cast<std::uint64_t>(AValue) << 20 : ADefault;
}

} // namespace

struct TLogFile::TOpenFile {
    TAppendFile File;
    TLocalStamp Day;
    int Index = 1;
    std::string Name;
    // Starts at the length the file had when opened and grows with each append; text that
    // WriteLines still gathers is not in it.
    std::uint64_t Size = 0;
};

TLogFileOptions LogFileOptions(bool AEnabled, const std::string &AFolder, int AMaxFileMb, int AKeepDays,
                               int AMaxTotalMb) {
    TLogFileOptions options;
    // An empty folder tells Start that no file is wanted; an enabled log without a folder gets the
    // default one.
    options.Folder = !AEnabled ? std::string() : AFolder.empty() ? DefaultLogFolder() : AFolder;
    options.MaxFileBytes = Megabytes(AMaxFileMb, options.MaxFileBytes);
    options.MaxTotalBytes = Megabytes(AMaxTotalMb, options.MaxTotalBytes);
    if (AKeepDays >= 1)
        options.KeepDays = AKeepDays;
    return options;
}

TLogFile::TLogFile(TLogFileClock AClock) : FClock(std::move(AClock)) {}

TLogFile::~TLogFile() {
    // A std::thread destroyed while joinable ends the program, so the writer is joined first.
    Stop();
}

void TLogFile::Start(const TLogFileOptions &AOptions, std::function<void(const std::string &)> ANotice) {
    std::lock_guard<std::mutex> guard(FLock);
    if (FStarted || FClosed)
        return;
    FStarted = true;
    // Closing here discards the lines queued since start-up and makes Add drop later ones at once.
    if (AOptions.Folder.empty()) {
        FClosed = true;
        FWaiting.clear();
        FWaitingBytes = 0;
        return;
    }
    // Both are set before the thread starts, because the writer also reads them without the lock.
    FOptions = AOptions;
    FNotice = std::move(ANotice);
    FWriter = std::thread([this] { Run(); });
}

void TLogFile::Add(const std::string &ALine) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (FClosed)
            return;
        // The options hold their defaults until Start: lines made before it wait within the same bounds.
        if (FWaiting.size() >= FOptions.MaxWaitingLines || FWaitingBytes + ALine.size() > FOptions.MaxWaitingBytes) {
            ++FDropped;
            return;
        }
        // One wake serves a run of lines, as the writer takes the whole queue at once.
        wake = FWaiting.empty();
        // Stamped under the lock, so that queue order is also time order unless the clock is set
        // back.
        FWaiting.push_back({FClock.Local(), ALine});
        FWaitingBytes += ALine.size();
    }
    if (wake)
        FWake.notify_one();
}

void TLogFile::Stop() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStopping = true;
        // Without a writer nobody else would set FClosed. With one, the writer sets it after its
        // last look at the queue, so lines are still accepted until then.
        if (!FWriter.joinable())
            FClosed = true;
    }
    FWake.notify_one();
    // The id check covers a Stop called on the writer's own thread, for instance from the notice
    // callback, where a join would wait for itself.
    if (FWriter.joinable() && FWriter.get_id() != std::this_thread::get_id())
        FWriter.join();
}

// The steady clock keeps a change of the local time from shortening or stretching the pause
// between tries.
bool TLogFile::Writable(std::chrono::steady_clock::time_point ANow) const {
    return !FFailing || ANow - FFailedAt >= RetryInterval;
}

void TLogFile::Run() {
    RemoveOldFiles(FClock.Local());
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        // A failing file is not waited for to the second: a wait ends at least once a second to look again.
        FWake.wait_for(lock, std::chrono::seconds(1),
                       [&] { return FStopping || ((!FWaiting.empty() || FDropped > 0) && Writable(FClock.Steady())); });
        const bool nothing = FWaiting.empty() && FDropped == 0;
        // Asked again, since the wait also ends by its timeout or by Stop.
        if (!nothing && Writable(FClock.Steady())) {
            std::vector<TWaitingLine> lines;
            lines.swap(FWaiting);
            FWaitingBytes = 0;
            const std::uint64_t dropped = FDropped;
            FDropped = 0;
            // Add can go on filling the emptied FWaiting during the write, and the notice callback
            // runs without FLock held.
            lock.unlock();
            if (dropped > 0)
                lines.push_back({FClock.Local(), WriterLine("Пропущено рядків журналу: " + std::to_string(dropped) +
                                                            " (запис на диск не встигав за ними).")});
            std::size_t written = 0;
            const bool done = WriteLines(lines, written);
            lock.lock();
            FFailing = !done;
            if (!done) {
                FFailedAt = FClock.Steady();
                // The lines not written go back before the newer ones, within the same bounds.
                std::vector<TWaitingLine> kept(lines.begin() + written, lines.end());
                // The newest lines lose out: with room for 3 lines, unwritten A and B and newer C
                // and D leave A, B and C waiting and count D as dropped.
                for (TWaitingLine &line : FWaiting)
                    kept.push_back(std::move(line));
                FWaiting.clear();
                FWaitingBytes = 0;
                for (TWaitingLine &line : kept)
                    if (FWaiting.size() < FOptions.MaxWaitingLines &&
                        FWaitingBytes + line.Line.size() <= FOptions.MaxWaitingBytes) {
                        FWaitingBytes += line.Line.size();
                        FWaiting.push_back(std::move(line));
                    } else
                        ++FDropped;
            }
            continue;
        }
        // Reached when nothing waits or a failed file is not due yet; in the second case stopping
        // gives up the waiting lines instead of holding up the exit.
        if (FStopping)
            break;
    }
    // The lock has been held since the queue was looked at, so no line can slip in between that
    // look and the closing.
    FClosed = true;
    FWaiting.clear();
    lock.unlock();
    FFile.reset();
}

std::string TLogFile::WriterLine(const std::string &AText) const {
    return "[" + TimeOfDay(FClock.Local()) + "] [Log] " + AText;
}

void TLogFile::NoteFailure(const std::string &AText) {
    // With FFile empty, the next try opens the file anew.
    FFile.reset();
    if (FFailureNoted)
        return; // one line for the whole failure, however often it is tried again
    FFailureNoted = true;
    std::string line = WriterLine(AText + ". Програма працює далі без файлу журналу і спробує знову за хвилину.");
    // Kept apart from FWaiting, so the waiting bounds cannot drop it.
    FFailureLine.push_back({FClock.Local(), line});
    if (FNotice)
        FNotice(line);
}

// Needs an open file; after a failure FFile is null, as NoteFailure has let it go.
bool TLogFile::AppendText(const std::string &AText) {
    std::string error;
    if (!FFile->File.Append(AText, error)) {
        NoteFailure("Не вдалося записати журнал у файл " + LogFolderPath(FOptions.Folder, FFile->Name) + ": " + error);
        return false;
    }
    FFile->Size += AText.size();
    return true;
}

bool TLogFile::OpenFileFor(const TLocalStamp &ADay, int AIndex) {
    FFile.reset();
    std::string error;
    if (!MakeLogFolder(FOptions.Folder, error)) {
        NoteFailure("Не вдалося створити теку журналу " + FOptions.Folder + ": " + error);
        return false;
    }
    // A day's file already there goes on where it ended, unless it is full.
    for (const TLogFolderFile &file : ListLogFolder(FOptions.Folder)) {
        TLocalStamp day;
        int index = 0;
        // Works in whichever order the folder is listed: with part 1 full and part 2 not, asking
        // for 1 gives 2; with both full it gives 3.
        if (ParseLogFileName(file.Name, day, index) && SameDay(day, ADay) && index >= AIndex)
            AIndex = file.Size >= FOptions.MaxFileBytes ? index + 1 : index;
    }
    auto opened = std::make_unique<TOpenFile>();
    opened->Day = ADay;
    opened->Index = AIndex;
    opened->Name = LogFileName(ADay, AIndex);
    const std::string path = LogFolderPath(FOptions.Folder, opened->Name);
    if (!opened->File.Open(path, error)) {
        NoteFailure("Не вдалося записати журнал у файл " + path + ": " + error);
        return false;
    }
    opened->Size = opened->File.Size();
    FFile = std::move(opened);
    // AppendText works on FFile, hence the move before it. A file that already has content gets no
    // second mark.
    if (FFile->Size == 0 && !AppendText(ByteOrderMark))
        return false;
    RemoveOldFiles(ADay);
    return true;
}

bool TLogFile::WriteLines(const std::vector<TWaitingLine> &ALines, std::size_t &AWritten) {
    // The failure's line comes first, once the file takes lines again.
    std::vector<TWaitingLine> failure;
    failure.swap(FFailureLine);
    std::string text;
    std::size_t from = 0, count = 0; // the lines of `text`, in failure + ALines
    auto lineAt = [&](std::size_t i) -> const TWaitingLine & {
        return i < failure.size() ? failure[i] : ALines[i - failure.size()];
    };
    auto flush = [&]() {
        // `text` holds lines only while a file is open, so AppendText has one to write to. In the
        // loop the current line has not joined `text` yet, so `count` is the number of lines
        // gathered so far.
        if (text.empty() || AppendText(text)) {
            from = count;
            text.clear();
            return true;
        }
        return false;
    };
    const std::size_t total = failure.size() + ALines.size();
    bool done = true;
    for (; count < total && done; ++count) {
        const TWaitingLine &line = lineAt(count);
        // Built first because its converted size decides about a new part: with a limit of 1000,
        // 900 in the file, 60 in `text` and a line of 50 make 1010, so this line starts the next
        // part.
        std::string fileLine = FileLine(line.At, line.Line);
        if (!FFile || !SameDay(FFile->Day, line.At))
            done = flush() && OpenFileFor(line.At, 1);
        // A line longer than a whole file goes into an empty file of its own.
        if (done && FFile->Size + text.size() > ByteOrderMark.size() &&
            FFile->Size + text.size() + fileLine.size() > FOptions.MaxFileBytes)
            done = flush() && OpenFileFor(line.At, FFile->Index + 1);
        if (done)
            text += fileLine;
        else
            --count; // not taken
    }
    if (done)
        done = flush();
    // With one failure line and `from` at 4, three of ALines are in the file, and Run puts back
    // the others.
    AWritten = from > failure.size() ? from - failure.size() : 0;
    // If `failure` holds a line, FFailureNoted was already set and NoteFailure added no newer one,
    // so the swap back loses nothing.
    if (done)
        FFailureNoted = false;
    else if (from < failure.size())
        FFailureLine.swap(failure); // the failure's line still waits
    return done;
}

void TLogFile::RemoveOldFiles(const TLocalStamp &AToday) {
    struct TDayFile {
        long Day;
        int Index;
        std::string Name;
        std::uint64_t Size;
    };
    std::vector<TDayFile> kept;
    const long today = DayNumber(AToday);
    for (const TLogFolderFile &file : ListLogFolder(FOptions.Folder)) {
        TLocalStamp day;
        int index = 0;
        // Files whose names do not parse as log names are neither removed nor counted.
        if (!ParseLogFileName(file.Name, day, index))
            continue;
        // With KeepDays at 30, a file 30 days old stays and one of 31 days goes.
        if (today - DayNumber(day) > FOptions.KeepDays && !(FFile && FFile->Name == file.Name))
            RemoveLogFolderFile(LogFolderPath(FOptions.Folder, file.Name));
        else
            kept.push_back({DayNumber(day), index, file.Name, file.Size});
    }
    std::sort(kept.begin(), kept.end(),
              [](const TDayFile &a, const TDayFile &b) { return a.Day != b.Day ? a.Day < b.Day : a.Index < b.Index; });
    std::uint64_t total = 0;
    for (const TDayFile &file : kept)
        total += file.Size;
    // Oldest first: with a limit of 100 and sizes 60, 50 and 30, removing the 60 brings the total
    // from 140 to 80 and ends the loop.
    for (const TDayFile &file : kept) {
        if (total <= FOptions.MaxTotalBytes)
            break;
        if (FFile && FFile->Name == file.Name)
            continue; // the file being written stays, however large
        // A file whose removal fails still counts towards the total, so the loop goes on to newer
        // ones.
        if (RemoveLogFolderFile(LogFolderPath(FOptions.Folder, file.Name)))
            total -= file.Size;
    }
}
