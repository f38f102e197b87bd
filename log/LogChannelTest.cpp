// The log channel under Wine, on a real edit control and check box in a hidden window whose procedure drains the
// queue on WM_LOGNOTIFY, as the main window does.
#include "LogChannel.h"
#include "UiGlobals.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// The view's capacity rule: above this many characters a drain first removes the first CutLength.
constexpr int Capacity = 100000, CutLength = 50000;

// One dispatched notification drains the whole queue and, through DropWaitingNotifications,
// removes the other WM_LOGNOTIFY messages already posted to the window.
LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_LOGNOTIFY) {
        DrainPendingLog();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Gives each test a fresh queue, window, check box and edit control through the globals that the
// channel reads. No test here calls StartLogFile, so the file side of AddLogLine merely holds
// lines within its waiting bounds and opens no log file.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = TestWindowProc;
        windowClass.lpszClassName = "VornuLogTestClass";
        // The class stays registered for the process, so the registration of a later test fails;
        // the result is ignored because the window can still be created from the first one.
        RegisterClassA(&windowClass);
        CreateLogQueue();
        // Without WS_VISIBLE the parent stays hidden, while the children still carry that style
        // bit, which a drain clears and must put back.
        MainWindow = CreateWindowExA(0, "VornuLogTestClass", "", WS_OVERLAPPEDWINDOW, 0, 0, 600, 400, nullptr, nullptr,
                                     nullptr, nullptr);
        LoggingCheck = CreateWindowExA(0, "BUTTON", "", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 0, 0, 200, 20,
                                       MainWindow, nullptr, nullptr, nullptr);
        LogEdit = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "",
                                  WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY, 0,
                                  30, 600, 150, MainWindow, nullptr, nullptr, nullptr);
        SetLogging(true);
        // The old procedure is kept because CountingEditProc forwards to it; without that the
        // control would no longer act as an edit control.
        EditProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(LogEdit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingEditProc)));
    }
    void TearDown() override {
        HWND window = MainWindow;
        // MainWindow is cleared before the queue and the window go, so that a late line posts to
        // no dead handle. Destroying the parent takes both child windows with it.
        MainWindow = nullptr;
        DestroyLogQueue();
        DestroyWindow(window);
        LoggingCheck = LogEdit = nullptr;
    }

    // Counts the view's replacements, each a change of its text.
    static LRESULT CALLBACK CountingEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // SetWindowTextA sends WM_SETTEXT, so a test that fills the view beforehand leaves this
        // count alone.
        if (message == EM_REPLACESEL)
            ++Replacements;
        return CallWindowProcA(EditProc, window, message, wParam, lParam);
    }
    static inline WNDPROC EditProc = nullptr;
    static inline int Replacements = 0;

    static void SetLogging(bool on) { SendMessageA(LoggingCheck, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0); }
    // Returns once the thread's message queue is empty, so the drains announced by then have run.
    static void PumpMessages() {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
    }
    static std::string ViewText() {
        // One character more than the text, for the terminating NUL. The returned length leaves it
        // out, so the resize drops it and an empty view gives an empty string.
        std::string text(GetWindowTextLengthA(LogEdit) + 1, '\0');
        text.resize(GetWindowTextA(LogEdit, &text[0], static_cast<int>(text.size())));
        return text;
    }
    // Counting takes the notifications out without dispatching them: the lines they announced stay
    // queued until a later drain.
    static int CountLogNotifications() {
        int count = 0;
        MSG message;
        while (PeekMessageA(&message, MainWindow, WM_LOGNOTIFY, WM_LOGNOTIFY, PM_REMOVE))
            ++count;
        return count;
    }
    // Numbered lines make a cut at the wrong place show up in a comparison, which one repeated
    // character would hide. The result has exactly `length` characters and may stop in mid-line or
    // between CR and LF.
    static std::string Filler(int length) {
        std::string text;
        for (int i = 0; static_cast<int>(text.size()) < length; ++i)
            text += "filler line " + std::to_string(i) + "\r\n";
        return text.substr(0, length);
    }
};

TEST_F(LogTest, TenLinesQueuedBeforeTheFirstNotificationArriveInOneDrainInOrder) {
    std::string expected;
    for (int i = 0; i < 10; ++i) {
        AddLogLine("line " + std::to_string(i));
        expected += "line " + std::to_string(i) + "\r\n";
    }
    MSG message;
    ASSERT_TRUE(PeekMessageA(&message, MainWindow, WM_LOGNOTIFY, WM_LOGNOTIFY, PM_REMOVE));
    DispatchMessageA(&message);
    EXPECT_EQ(ViewText(), expected);
    EXPECT_EQ(CountLogNotifications(), 0) << "the nine that announced the drained lines go with the drain";
    // A second drain finds an empty queue; the unchanged view shows that lines once taken do not
    // come again.
    DrainPendingLog();
    EXPECT_EQ(ViewText(), expected);
}

// Under a flood, notifications left behind would each find new lines and hold up every message posted after them.
TEST_F(LogTest, DrainTakesTheWaitingNotificationsAndNoOtherMessage) {
    AddLogLine("first");
    // This message sits between two notifications, so a drain that removed messages without the
    // WM_LOGNOTIFY filter would lose it.
    PostMessageA(MainWindow, WM_APP, 0, 0);
    AddLogLine("second");
    MSG message;
    ASSERT_TRUE(PeekMessageA(&message, MainWindow, WM_LOGNOTIFY, WM_LOGNOTIFY, PM_REMOVE));
    DispatchMessageA(&message);
    EXPECT_EQ(ViewText(), "first\r\nsecond\r\n");
    EXPECT_EQ(CountLogNotifications(), 0);
    EXPECT_TRUE(PeekMessageA(&message, MainWindow, WM_APP, WM_APP, PM_REMOVE));
    AddLogLine("third");
    EXPECT_EQ(CountLogNotifications(), 1) << "a line queued after the drain announces itself";
}

TEST_F(LogTest, OneNotificationPerLineOnlyWhileTheWindowIsSet) {
    AddLogLine("a");
    AddLogLine("b");
    // The count also removes these two, so the zero further down speaks for "c" alone.
    EXPECT_EQ(CountLogNotifications(), 2);
    HWND window = MainWindow;
    MainWindow = nullptr;
    AddLogLine("c");
    MainWindow = window;
    EXPECT_EQ(CountLogNotifications(), 0);
    DrainPendingLog();
    EXPECT_EQ(ViewText(), "a\r\nb\r\nc\r\n"); // queued without a notification all the same
}

TEST_F(LogTest, LinesTakenWhileLoggingIsOffAreDropped) {
    SetLogging(false);
    AddLogLine("while off");
    PumpMessages();
    EXPECT_EQ(ViewText(), "");
    // Checking the box again brings nothing back, since the drain took the line from the queue
    // before it looked at the box.
    SetLogging(true);
    PumpMessages();
    DrainPendingLog();
    EXPECT_EQ(ViewText(), "");
    AddLogLine("after");
    PumpMessages();
    EXPECT_EQ(ViewText(), "after\r\n");
}

// The view is cut once per drain, before the batch, only when it holds more than the capacity.
TEST_F(LogTest, CapacityCutsOnlyAboveTheThreshold) {
    // "ab" with its CR LF adds 4 characters. At exactly 100000 nothing is cut and the view grows
    // to 100004; at 100001 the first 50000 go, leaving 50001 + 4 = 50005.
    struct {
        int before, after;
    } cases[] = {{Capacity, Capacity + 4}, {Capacity + 1, Capacity + 1 - CutLength + 4}};
    for (const auto &c : cases) {
        const std::string before = Filler(c.before);
        SetWindowTextA(LogEdit, before.c_str());
        ASSERT_EQ(GetWindowTextLengthA(LogEdit), c.before);
        AddLogLine("ab");
        PumpMessages();
        std::string text = ViewText();
        EXPECT_EQ(static_cast<int>(text.size()), c.after) << c.before;
        std::string kept = c.before > Capacity ? before.substr(CutLength) : before;
        EXPECT_EQ(text, kept + "ab\r\n") << c.before;
    }
}

// 600 lines waiting at once leave the view as 600 drains of one line each would: two cuts, not a view grown by the
// whole batch.
TEST_F(LogTest, OneBatchIsCutAsIfEachLineWereDrainedAlone) {
    const std::string before = Filler(Capacity - 10);
    SetWindowTextA(LogEdit, before.c_str());
    const std::string line(98, 'x');
    std::string batch;
    for (int i = 0; i < 600; ++i) {
        AddLogLine(line);
        batch += line + "\r\n";
    }
    PumpMessages();
    EXPECT_EQ(GetWindowTextLengthA(LogEdit), 59990);
    EXPECT_TRUE(ViewText() == (before + batch).substr(100000)) << "the view is not the text's last 59990 characters";
    // 59990 lies below the capacity, so the six characters of this line are simply added.
    AddLogLine("next");
    PumpMessages();
    EXPECT_EQ(GetWindowTextLengthA(LogEdit), 59996);
}

struct DrainCase {
    const char *what;
    int viewLength, lineLength, lines;
    int keptLength; // the view's length after the drain
};

// Each case is one drain into a view of viewLength characters; the view ends as the view's old text followed by the
// batch, cut at the front, and the batch goes in with at most one replacement besides the cut.
TEST_F(LogTest, DrainAppendsTheBatchOnceAndKeepsWhatTheCapacityRuleKeeps) {
    const DrainCase cases[] = {
        {"an empty view takes the batch whole", 0, 8, 10, 100},
        {"a view at the capacity is not cut", 100000, 2, 1, 100004},
        {"the cut stays inside the old text", 100001, 2, 2, 50009},
        {"the cut reaches into the batch", 10, 98, 1300, 80010},
    };
    for (const DrainCase &c : cases) {
        const std::string before = Filler(c.viewLength);
        SetWindowTextA(LogEdit, before.c_str());
        std::string batch;
        for (int i = 0; i < c.lines; ++i) {
            // The number in front makes the lines differ, so a wrong order or a cut at the wrong
            // character does not pass. The padding may overshoot, hence the resize to the exact
            // length.
            std::string line = std::to_string(i);
            while (static_cast<int>(line.size()) < c.lineLength)
                line += " word";
            line.resize(c.lineLength);
            AddLogLine(line);
            batch += line + "\r\n";
        }
        Replacements = 0;
        // Called directly rather than by pumping, so that a single drain takes the batch and the
        // count belongs to it.
        DrainPendingLog();
        const std::string whole = before + batch;
        const std::string text = ViewText();
        EXPECT_EQ(static_cast<int>(text.size()), c.keptLength) << c.what;
        EXPECT_TRUE(text == whole.substr(whole.size() - c.keptLength)) << c.what << ": not the text's last characters";
        // Two are needed when the cut ends inside the old text, as in the third case; the other
        // cases take one.
        EXPECT_LE(Replacements, 2) << c.what;
        // TBatchRedraw clears this bit for the batch, and its destructor must set it again on both
        // ways out of the drain.
        EXPECT_TRUE(GetWindowLongA(LogEdit, GWL_STYLE) & WS_VISIBLE) << c.what << ": the view must stay visible";
    }
}

TEST_F(LogTest, LinesFromManyThreadsArriveOnceAndInTheirThreadsOrder) {
    // 1800 lines of at most 19 characters with CR LF stay under the capacity, so no cut can remove
    // a line that the count at the end expects.
    constexpr int Threads = 6, LinesEach = 300;
    std::vector<std::thread> producers;
    for (int t = 0; t < Threads; ++t)
        producers.emplace_back([t] {
            for (int n = 0; n < LinesEach; ++n)
                AddLogLine("thread " + std::to_string(t) + " line " + std::to_string(n));
        });
    for (int round = 0; round < 50; ++round)
        PumpMessages(); // drains run while the threads still produce
    for (auto &producer : producers)
        producer.join();
    // After the joins no more lines come, so this pump takes the rest. AddLogLine queues a line
    // before it posts, so a notification thrown away by a drain has its line already in the queue.
    PumpMessages();

    std::istringstream view(ViewText());
    // next[t] is the number that the next line of thread t must carry. Together with the total it
    // catches lost, doubled and swapped lines; the order between threads is left open.
    std::vector<int> next(Threads, 0);
    std::string line;
    int lines = 0;
    while (std::getline(view, line)) {
        int t = -1, n = -1;
        ASSERT_EQ(sscanf(line.c_str(), "thread %d line %d\r", &t, &n), 2) << line;
        ASSERT_EQ(n, next[t]) << "thread " << t;
        ++next[t];
        ++lines;
    }
    EXPECT_EQ(lines, Threads * LinesEach);
}

TEST_F(LogTest, UiLinesCarryTimeAndTagAndKeepQueueOrder) {
    AddLogLine("[12:00:00] [Admin Server] from the engine");
    LogUi("Зупиняємо локальний сервер...");
    PumpMessages();
    std::string text = ViewText();
    // The first line keeps the time in its own text, as AddLogLine adds none. LogUi reads the
    // clock, so its time can be checked by form alone.
    std::regex expected(
        "\\[12:00:00\\] \\[Admin Server\\] from the engine\r\n"
        "\\[([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\\] \\[UI\\] Зупиняємо локальний сервер\\.\\.\\.\r\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(LogTest, ClearEmptiesTheViewAndKeepsQueuedLines) {
    AddLogLine("shown");
    PumpMessages();
    AddLogLine("queued before the click");
    // The line's notification is still waiting, so the pump after the clear delivers it.
    ClearLogView();
    EXPECT_EQ(ViewText(), "");
    PumpMessages();
    EXPECT_EQ(ViewText(), "queued before the click\r\n");
}

// A thread that outlives the window keeps reporting while the queue is destroyed, and after it.
TEST_F(LogTest, LateLinesAfterTheQueueIsDestroyedAreHarmless) {
    std::atomic<bool> stop{false};
    std::thread straggler([&stop] {
        while (!stop)
            AddLogLine("late line");
    });
    // Time for the straggler to queue some lines, so that the queue is likely to be destroyed
    // while it holds them.
    Sleep(20);
    HWND window = MainWindow;
    MainWindow = nullptr;
    DestroyLogQueue();
    Sleep(20);
    stop = true;
    straggler.join();
    AddLogLine("after destruction");
    // Put back so that TearDown destroys the window and later lines are announced again.
    // Notifications posted before the destruction may still wait; their drains find the new queue
    // empty.
    MainWindow = window;
    CreateLogQueue();
    PumpMessages();
    DrainPendingLog();
    EXPECT_EQ(ViewText(), "") << "lines of the destroyed queue, or sent after it, must be dropped";
    AddLogLine("after re-creation");
    PumpMessages();
    EXPECT_EQ(ViewText(), "after re-creation\r\n") << "the queue created again must carry lines";
}

} // namespace
