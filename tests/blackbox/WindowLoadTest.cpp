// The program under load, from outside: the shown window with logging on keeps answering while sessions flood the
// log, "Вихід" still ends it, and a large book does not hold up the window's first answer.
#include "AppDriver.h"
#include "Cases.h"
#include "FakeBridge.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Short sessions by a few clients at once, each a byte there and back; `Sessions` counts those that were echoed.
// The threads run until the stop flag or their share is done, and are joined however the case ends.
class SessionFlood {
public:
    SessionFlood(int port, int clients, int perClient) {
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([this, port, perClient] {
                for (int n = 0; !stop && (perClient == 0 || n < perClient); ++n) {
                    int error = 0;
                    TTestSocket client = TTestSocket::TryConnect(port, error);
                    if (!client.Valid() || !client.SendAll("x") || client.ReadExactly(1, 15000) != "x")
                        return;
                    ++Sessions;
                }
            });
    }
    ~SessionFlood() {
        stop = true;
        Join();
    }
    void Join() {
        for (std::thread &t : threads)
            if (t.joinable())
                t.join();
    }
    std::atomic<int> Sessions{0};

private:
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
};

std::string LogText(HWND log) {
    DWORD_PTR length = 0;
    SendMessageTimeoutA(log, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 15000, &length);
    std::string text(length + 1, '\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutA(log, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]), SMTO_NORMAL, 15000, &copied);
    text.resize(copied);
    return text;
}

// A shown window with logging on and a tunnel through the echoing bridge.
struct LoggingWindow {
    explicit LoggingWindow(const char *name, const std::string &moreIni = "")
        : bridge(AnswerThenEcho({}, 15000)), run(name, "k1", TwoShops, bridge.Port(), moreIni) {}
    bool Ready() {
        if (!run.app.Main() || !WaitUntil([&] { return Listening(run.port); }))
            return false;
        run.app.Command(ID_TRAY_SHOW);
        SendMessageA(run.app.Control(ID_LOGGING), BM_SETCHECK, BST_CHECKED, 0);
        // The first paint of the shown window is not the log's: the case starts once it is done.
        return WaitUntil([&] { return IsWindowVisible(run.app.Main()) && Painted(run.app.Main()); });
    }
    static BOOL CALLBACK FindUnpainted(HWND window, LPARAM unpainted) {
        if (GetUpdateRect(window, nullptr, FALSE))
            *reinterpret_cast<bool *>(unpainted) = true;
        return TRUE;
    }
    static bool Painted(HWND window) {
        bool unpainted = GetUpdateRect(window, nullptr, FALSE) != 0;
        EnumChildWindows(window, FindUnpainted, reinterpret_cast<LPARAM>(&unpainted));
        return !unpainted;
    }
    TFakeBridge bridge;
    Launched run;
};

// What a drain may leave at most: the capacity, and the line that was appended last (a session line is short).
constexpr int LogCapacityChars = 100000, LongestSessionLine = 200;

// Runs clients x each sessions through the shown window's tunnel while the window is asked again and again; every
// session must go through, and no answer take longer than the bound.
void ExpectAnswersThroughAFlood(LoggingWindow &window, int clients, int each) {
    App &app = window.run.app;
    AnswerProbe probe(app.Main());
    DWORD start = GetTickCount();
    SessionFlood flood(window.run.port, clients, each);
    flood.Join();
    DWORD floodMs = GetTickCount() - start;
    ASSERT_TRUE(app.Settle());
    DWORD longest = probe.Stop();
    std::printf("%d sessions in %lu ms; longest answer %lu ms\n", flood.Sessions.load(), floodMs, longest);
    EXPECT_EQ(flood.Sessions, clients * each);
    EXPECT_LT(longest, AnswerBoundMs) << "the window stopped answering while the log filled";
}

TEST(Load, ShownWindowWithLoggingAnswersWhileSessionsFloodTheLog) {
    LoggingWindow window("load-log-flood");
    App &app = window.run.app;
    ASSERT_TRUE(window.Ready());
    ExpectAnswersThroughAFlood(window, 4, 150);

    // Every session's lines went through the view: once the last session has logged its end, the view holds no more
    // than the capacity rule keeps and ends with that whole line.
    const std::string closed = "] [Admin Server] Сесію клієнта закрито.\r\n";
    std::string text;
    EXPECT_TRUE(WaitUntil([&] {
        text = LogText(app.Control(ID_LOG));
        return text.size() > closed.size() && text.compare(text.size() - closed.size(), closed.size(), closed) == 0;
    })) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    EXPECT_LE(static_cast<int>(text.size()), LogCapacityChars + LongestSessionLine);
    EXPECT_GT(static_cast<int>(text.size()), LogCapacityChars / 2);
    ExpectCleanExit(app);
}

// The day's file beside the view: a flood of 3000 sessions, the window still answering, and once the program has
// ended the files (a new one after each megabyte) hold every session's lines, in the order they were made.
TEST(Load, DayFileKeepsEveryLineOfAFloodInOrder) {
    LoggingWindow window("load-day-file", LogsBesideIni + "max_file_mb=1\r\n");
    App &app = window.run.app;
    ASSERT_TRUE(window.Ready());
    constexpr int Clients = 6, Each = 500;
    ExpectAnswersThroughAFlood(window, Clients, Each);
    ExpectCleanExit(app);

    const std::string logs = window.run.folder.Path() + "\\logs";
    const std::vector<std::string> lines = DayFileLines(logs);
    std::printf("%zu lines in %zu files\n", lines.size(), DayFiles(logs).size());
    EXPECT_GE(DayFiles(logs).size(), 2u) << "no second file after a megabyte";
    int accepted = 0, closed = 0, open = 0;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        // The stamps never go back: the lines are in the order they were queued.
        if (n > 0) {
            EXPECT_LE(lines[n - 1].substr(0, 23), lines[n].substr(0, 23)) << n;
        }
        if (lines[n].find(u8"] [Admin Server] Прийнято вхідне підключення.") != std::string::npos) {
            ++accepted;
            ++open;
        }
        if (lines[n].find(u8"] [Admin Server] Сесію клієнта закрито.") != std::string::npos) {
            ++closed;
            EXPECT_GT(open--, 0) << "a session closed before it was accepted, line " << n;
        }
        EXPECT_EQ(std::string::npos, lines[n].find(u8"Пропущено рядків журналу")) << lines[n];
        EXPECT_EQ(std::string::npos, lines[n].find(Password)) << n;
    }
    EXPECT_EQ(Clients * Each, accepted);
    EXPECT_EQ(Clients * Each, closed);
}

TEST(Load, ExitEndsTheProgramWhileSessionsFloodTheLog) {
    LoggingWindow window("load-exit-flood");
    App &app = window.run.app;
    ASSERT_TRUE(window.Ready());
    SessionFlood flood(window.run.port, 4, 0);
    ASSERT_TRUE(WaitUntil([&] { return flood.Sessions >= 300; }, 60000)) << "sessions: " << flood.Sessions;
    DWORD start = GetTickCount();
    app.Command(ID_TRAY_EXIT);
    DWORD code = 1234;
    bool ended = app.WaitExit(60000, &code);
    DWORD exitMs = GetTickCount() - start;
    std::printf("exit after %d sessions took %lu ms\n", flood.Sessions.load(), exitMs);
    ASSERT_TRUE(ended) << "the program did not end";
    EXPECT_EQ(code, 0u);
    EXPECT_LT(exitMs, 15000u);
}

std::string Book(int computers) {
    std::string book;
    char entry[64];
    for (int n = 1; n <= computers; ++n) {
        std::snprintf(entry, sizeof entry, "kassa_%04d=Магазин %d\r\n", n, n);
        book += entry;
    }
    return book;
}

// With no tunnel, and with the last computer's tunnel started at creation, which looks its row up, saves the book
// and marks the row.
TEST(Load, BookOfFiveThousandComputersDoesNotHoldUpTheFirstAnswer) {
    DWORD small = 0;
    {
        Launched run("load-book-small", "", TwoShops);
        ASSERT_TRUE(run.app.Main());
        small = run.app.ReadyMs();
        ExpectCleanExit(run.app);
    }
    const std::string book = Book(5000);
    for (const char *kassaId : {"", "kassa_5000"}) {
        Launched run("load-book-large", kassaId, book);
        App &app = run.app;
        ASSERT_TRUE(app.Main()) << kassaId;
        DWORD large = app.ReadyMs();
        std::printf("first answer: %lu ms with 2 computers, %lu ms with 5000 (tunnel \"%s\")\n", small, large, kassaId);
        EXPECT_LT(large, small + 1000) << kassaId << ": the rows held the window up";
        EXPECT_EQ(SendMessageA(app.Control(ID_COMPUTER_LIST), LVM_GETITEMCOUNT, 0, 0), 5000) << kassaId;
        for (int row : {0, 4999})
            EXPECT_EQ(app.Cell(row, 1), "Магазин " + std::to_string(row + 1)) << kassaId << ", row " << row;
        ExpectColumnsFillTheList(app, std::string("beside the scroll bar, tunnel \"") + kassaId + "\"");
        ExpectCleanExit(app);
        EXPECT_EQ(Section(run.folder.ReadIni(), "computers").size(), 5000u) << kassaId;
    }
}

} // namespace
