// The day files from outside the writer: their names, their lines, when a new one begins, which old ones go, what
// a full queue and a failing folder leave in them. The clock is the test's, so midnight comes when the test says.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "LogFile.h"
#include "LogFolder.h"
#include "TestIniFolder.h"
#include "Utf8Text.h"

namespace {

namespace fs = std::filesystem;

TLocalStamp At(int AYear, int AMonth, int ADay, int AHour = 12, int AMinute = 0, int ASecond = 0, int AMs = 0) {
    return {AYear, AMonth, ADay, AHour, AMinute, ASecond, AMs};
}

// The local time and the steady time the test sets.
class TFakeClock {
public:
    explicit TFakeClock(TLocalStamp ANow) : FNow(ANow) {}
    TLogFileClock Clock() {
        return {[this] {
                    std::lock_guard<std::mutex> guard(FLock);
                    return FNow;
                },
                [this] {
                    std::lock_guard<std::mutex> guard(FLock);
                    return FSteady;
                }};
    }
    void Set(TLocalStamp ANow) {
        std::lock_guard<std::mutex> guard(FLock);
        FNow = ANow;
    }
    void Pass(std::chrono::seconds ASeconds) {
        std::lock_guard<std::mutex> guard(FLock);
        FSteady += ASeconds;
    }

private:
    std::mutex FLock;
    TLocalStamp FNow;
    std::chrono::steady_clock::time_point FSteady{};
};

std::string FileText(const fs::path &APath) {
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines of a day file after its byte-order mark, each without its CR LF.
std::vector<std::string> FileLines(const fs::path &APath) {
    std::string text = FileText(APath);
    EXPECT_EQ(0u, text.rfind("\xEF\xBB\xBF", 0)) << APath << " does not begin with the byte-order mark";
    std::vector<std::string> lines;
    for (std::size_t at = 3; at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        EXPECT_NE(std::string::npos, end) << APath << " ends inside a line";
        if (end == std::string::npos)
            break;
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// The lines without their date and time, "YYYY-MM-DD hh:mm:ss.mmm ".
std::vector<std::string> Texts(const std::vector<std::string> &ALines) {
    std::vector<std::string> texts;
    for (const std::string &line : ALines)
        texts.push_back(line.size() >= 24 ? line.substr(24) : line);
    return texts;
}

std::vector<std::string> Names(const fs::path &AFolder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(AFolder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void Touch(const fs::path &APath, std::size_t ASize = 1) {
    std::ofstream(APath, std::ios::binary) << std::string(ASize, 'x');
}

bool WaitFor(const std::function<bool()> &ADone, int AMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs);
    while (!ADone()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class LogFileTest : public ::testing::Test {
protected:
    TLogFileOptions Options(std::uint64_t AMaxFileBytes = 10u << 20) const {
        TLogFileOptions options;
        options.Folder = folder.string();
        options.MaxFileBytes = AMaxFileBytes;
        return options;
    }
    TTestIniFolder dir;
    fs::path folder = dir.folder / "logs";
};

TEST(LogFileName, OnlyTheExactPatternIsADayFile) {
    const struct {
        const char *Name;
        bool Ours;
        int Index;
    } cases[] = {
        {"vornutuneladmin-2026-12-19.log", true, 1},
        {"vornutuneladmin-2026-12-19-2.log", true, 2},
        {"vornutuneladmin-2024-02-29-17.log", true, 17},
        {"vornutuneladmin-2026-12-19-1.log", false, 0},
        {"vornutuneladmin-2026-12-19-02.log", false, 0},
        {"vornutuneladmin-2026-12-19-.log", false, 0},
        {"vornutuneladmin-2026-12-19-2x.log", false, 0},
        {"vornutuneladmin-2026-02-30.log", false, 0},
        {"vornutuneladmin-2025-02-29.log", false, 0},
        {"vornutuneladmin-2026-13-01.log", false, 0},
        {"vornutuneladmin-2026-1-19.log", false, 0},
        {"vornutuneladmin-2026-12-19.log.bak", false, 0},
        {"vornutuneladmin-2026-12-19.txt", false, 0},
        {"Vornutuneladmin-2026-12-19.log", false, 0},
        {"old-vornutuneladmin-2026-12-19.log", false, 0},
        {"vornutuneladmin-2026-12-19", false, 0},
        {"vornutuneladmin.ini", false, 0},
    };
    for (const auto &c : cases) {
        TLocalStamp day;
        int index = 0;
        EXPECT_EQ(c.Ours, ParseLogFileName(c.Name, day, index)) << c.Name;
        if (c.Ours) {
            EXPECT_EQ(c.Index, index) << c.Name;
            EXPECT_EQ(c.Name, LogFileName(day, index)) << c.Name;
        }
    }
}

// A line made before the stop is in the file, stamped to the millisecond and in UTF-8, and it is there while the
// writer still runs, not only once it stops.
TEST_F(LogFileTest, LinesGoInStampedAsUtf8WhileTheWriterRuns) {
    TFakeClock clock(At(2026, 12, 19, 9, 36, 46, 7));
    TLogFile file(clock.Clock());
    file.Start(Options());
    file.Add("[09:36:46] [UI] Запуск локального сервера");
    const fs::path day = folder / "vornutuneladmin-2026-12-19.log";
    const std::string expected = std::string("\xEF\xBB\xBF") + "2026-12-19 09:36:46.007 [09:36:46] [UI] " +
                                 u8"Запуск локального сервера" + "\r\n";
    EXPECT_TRUE(WaitFor([&] { return FileText(day) == expected; })) << FileText(day);
    clock.Set(At(2026, 12, 19, 9, 36, 47, 120));
    file.Add("second");
    file.Stop();
    EXPECT_EQ(expected + "2026-12-19 09:36:47.120 second\r\n", FileText(day));
    file.Add("after the stop");
    EXPECT_EQ(expected + "2026-12-19 09:36:47.120 second\r\n", FileText(day));
}

// Midnight begins the next day's file; a full file the next one of the same day; a start later the same day goes on
// in the file where the last start ended, or in the next when that one is full.
TEST_F(LogFileTest, MidnightAndSizeBeginTheNextFile) {
    TFakeClock clock(At(2026, 12, 31, 23, 59, 59, 999));
    const std::string line(40, 'a'); // 66 bytes in the file with its stamp and CR LF
    {
        TLogFile file(clock.Clock());
        file.Start(Options(150));
        file.Add("before midnight");
        clock.Set(At(2027, 1, 1, 0, 0, 0, 0));
        for (int n = 0; n < 5; ++n)
            file.Add(line + std::to_string(n));
        file.Stop();
    }
    EXPECT_EQ((std::vector<std::string>{"vornutuneladmin-2026-12-31.log", "vornutuneladmin-2027-01-01-2.log",
                                        "vornutuneladmin-2027-01-01-3.log", "vornutuneladmin-2027-01-01.log"}),
              Names(folder));
    EXPECT_EQ(std::vector<std::string>{"2026-12-31 23:59:59.999 before midnight"},
              FileLines(folder / "vornutuneladmin-2026-12-31.log"));
    EXPECT_EQ((std::vector<std::string>{line + "0", line + "1"}),
              Texts(FileLines(folder / "vornutuneladmin-2027-01-01.log")));
    EXPECT_EQ((std::vector<std::string>{line + "2", line + "3"}),
              Texts(FileLines(folder / "vornutuneladmin-2027-01-01-2.log")));
    EXPECT_EQ(std::vector<std::string>{line + "4"}, Texts(FileLines(folder / "vornutuneladmin-2027-01-01-3.log")));
    for (const std::string &name : Names(folder))
        EXPECT_LE(fs::file_size(folder / name), 150u) << name;

    // The next start: the -3 file has room for one line more, then the day goes on in -4.
    TLogFile again(clock.Clock());
    again.Start(Options(150));
    again.Add(line + "5");
    again.Add(line + "6");
    again.Stop();
    EXPECT_EQ((std::vector<std::string>{line + "4", line + "5"}),
              Texts(FileLines(folder / "vornutuneladmin-2027-01-01-3.log")));
    EXPECT_EQ(std::vector<std::string>{line + "6"}, Texts(FileLines(folder / "vornutuneladmin-2027-01-01-4.log")));

    // A line longer than a whole file gets a file of its own.
    TLogFile longLine(clock.Clock());
    longLine.Start(Options(150));
    longLine.Add(std::string(300, 'b'));
    longLine.Stop();
    EXPECT_EQ(std::vector<std::string>{std::string(300, 'b')},
              Texts(FileLines(folder / "vornutuneladmin-2027-01-01-5.log")));
}

// At the start, and at each new file, day files older than keep_days go, then the oldest while all of them pass
// max_total_mb; nothing else in the folder is touched, and the file being written stays.
TEST_F(LogFileTest, OldDayFilesGoAndNothingElse) {
    fs::create_directories(folder / "vornutuneladmin-2026-01-01.log"); // a folder of the pattern's name
    const std::vector<std::string> others = {"notes.txt", "vornutuneladmin-2026-01-01.log.bak",
                                             "vornutuneladmin-2026-01-01-02.log", "Vornutuneladmin-2026-01-02.log",
                                             "vornutuneladmin.ini"};
    for (const std::string &name : others)
        Touch(folder / name);
    fs::create_directories(dir.folder / "elsewhere");
    Touch(dir.folder / "elsewhere" / "vornutuneladmin-2026-01-01.log");
    for (const char *name :
         {"vornutuneladmin-2026-12-04.log", "vornutuneladmin-2026-12-04-2.log", "vornutuneladmin-2025-12-19.log",
          "vornutuneladmin-2026-12-05.log", "vornutuneladmin-2026-12-18.log"})
        Touch(folder / name);

    TFakeClock clock(At(2026, 12, 19));
    TLogFile file(clock.Clock());
    TLogFileOptions options = Options();
    options.KeepDays = 14;
    file.Start(options);
    file.Add("today");
    file.Stop();
    std::vector<std::string> expected = others;
    expected.insert(expected.end(), {"vornutuneladmin-2026-01-01.log", "vornutuneladmin-2026-12-05.log",
                                     "vornutuneladmin-2026-12-18.log", "vornutuneladmin-2026-12-19.log"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, Names(folder));
    EXPECT_TRUE(fs::exists(dir.folder / "elsewhere" / "vornutuneladmin-2026-01-01.log"));

    // 1000 + 1000 + the new file's 1000 and more: the oldest go until the rest fit into 2500 bytes.
    Touch(folder / "vornutuneladmin-2026-12-05.log", 1000);
    Touch(folder / "vornutuneladmin-2026-12-18.log", 1000);
    clock.Set(At(2026, 12, 20));
    TLogFile bounded(clock.Clock());
    options.MaxTotalBytes = 2500;
    bounded.Start(options);
    bounded.Add(std::string(1000, 'c'));
    bounded.Stop();
    expected.erase(std::find(expected.begin(), expected.end(), "vornutuneladmin-2026-12-05.log"));
    expected.push_back("vornutuneladmin-2026-12-20.log");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, Names(folder));

    // The file being written is never removed, however small the bound.
    options.MaxTotalBytes = 1;
    TLogFile tiny(clock.Clock());
    tiny.Start(options);
    tiny.Add("still here");
    tiny.Stop();
    EXPECT_TRUE(fs::exists(folder / "vornutuneladmin-2026-12-20.log"));
    EXPECT_FALSE(fs::exists(folder / "vornutuneladmin-2026-12-18.log"));
}

// Lines of many threads at once: each exactly once, each thread's in its order.
TEST_F(LogFileTest, ConcurrentLinesAllArriveInTheirThreadsOrder) {
    constexpr int Threads = 8, Each = 3000;
    TLogFile file;
    TLogFileOptions options = Options();
    options.MaxWaitingLines = Threads * Each; // this case is about order, not the bound
    file.Start(options);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&file, t] {
            for (int n = 0; n < Each; ++n)
                file.Add("thread " + std::to_string(t) + " line " + std::to_string(n));
        });
    for (std::thread &thread : threads)
        thread.join();
    file.Stop();

    std::vector<int> next(Threads, 0);
    int lines = 0;
    for (const std::string &name : Names(folder))
        for (const std::string &text : Texts(FileLines(folder / name))) {
            int t = -1, n = -1;
            ASSERT_EQ(2, std::sscanf(text.c_str(), "thread %d line %d", &t, &n)) << text;
            ASSERT_TRUE(t >= 0 && t < Threads) << text;
            EXPECT_EQ(next[t], n) << text;
            next[t] = n + 1;
            ++lines;
        }
    EXPECT_EQ(Threads * Each, lines);
}

// Past 10 000 lines or 4 MiB waiting, lines are dropped; one line then says how many, after the lines kept and before
// the later ones.
TEST_F(LogFileTest, AFullQueueDropsAndCountsTheLines) {
    const struct {
        const char *What;
        int Lines;
        std::size_t Size;
        int Kept;
    } cases[] = {
        {"lines", 10005, 10, 10000},
        {"bytes", 6, 1u << 20, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove_all(folder);
        TFakeClock clock(At(2026, 12, 19));
        TLogFile file(clock.Clock());
        // Before the start nothing is written, as behind a disk that does not keep up.
        for (int n = 0; n < c.Lines; ++n)
            file.Add(std::to_string(n) + ":" + std::string(c.Size - std::to_string(n).size() - 1, 'x'));
        file.Start(Options(1u << 30));
        const fs::path day = folder / "vornutuneladmin-2026-12-19.log";
        ASSERT_TRUE(WaitFor([&] { return FileText(day).find(u8"Пропущено") != std::string::npos; }));
        file.Add("later");
        file.Stop();
        std::vector<std::string> texts = Texts(FileLines(day));
        ASSERT_EQ(static_cast<std::size_t>(c.Kept) + 2, texts.size());
        for (int n = 0; n < c.Kept; ++n) {
            ASSERT_EQ(0u, texts[n].rfind(std::to_string(n) + ":", 0)) << n;
        }
        EXPECT_EQ(u8"[12:00:00] [Log] Пропущено рядків журналу: " + std::to_string(c.Lines - c.Kept) +
                      u8" (запис на диск не встигав за ними).",
                  texts[c.Kept]);
        EXPECT_EQ("later", texts[c.Kept + 1]);
    }
}

// A folder that cannot be made: one notice however often it is tried, the lines kept, no new attempt within the
// minute; after it the file gets the notice first and then every line kept. The stop makes one more attempt when
// one is due.
TEST_F(LogFileTest, AFailingFolderIsTriedAgainOnlyAfterAMinute) {
    const struct {
        const char *What;
        std::chrono::seconds Pass;
        bool Mended; // the folder can be made after the first attempt
    } cases[] = {
        {"mended within the minute", std::chrono::seconds(30), true},
        {"mended after a minute", std::chrono::seconds(61), true},
        {"still failing after a minute", std::chrono::seconds(61), false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        const fs::path blocker = dir.folder / ("blocker" + std::to_string(n++));
        Touch(blocker); // a file where a folder of the path must go
        TFakeClock clock(At(2026, 12, 19, 8, 0, 0));
        std::mutex lock;
        std::vector<std::string> notices;
        TLogFile file(clock.Clock());
        TLogFileOptions options = Options();
        options.Folder = (blocker / "logs").string();
        file.Start(options, [&](const std::string &ALine) {
            std::lock_guard<std::mutex> guard(lock);
            notices.push_back(ALine);
        });
        file.Add("first");
        auto noticeCount = [&] {
            std::lock_guard<std::mutex> guard(lock);
            return notices.size();
        };
        ASSERT_TRUE(WaitFor([&] { return noticeCount() > 0; }));
        if (c.Mended)
            fs::remove(blocker);
        clock.Pass(c.Pass);
        file.Add("second");
        const fs::path day = blocker / "logs" / "vornutuneladmin-2026-12-19.log";
        const bool retried = c.Pass >= std::chrono::minutes(1);
        if (retried && c.Mended) {
            EXPECT_TRUE(WaitFor([&] { return FileText(day).find("second") != std::string::npos; }));
        }
        file.Stop();
        ASSERT_EQ(1u, noticeCount());
        EXPECT_EQ(0u, notices[0].find("[08:00:00] [Log] ")) << notices[0];
        EXPECT_NE(std::string::npos, notices[0].find(options.Folder)) << notices[0];
        if (retried && c.Mended) {
            EXPECT_EQ((std::vector<std::string>{Utf8FromCp1251(notices[0]), "first", "second"}), Texts(FileLines(day)));
        } else {
            EXPECT_FALSE(fs::exists(blocker / "logs")) << "made within the minute";
        }
    }
}

} // namespace
