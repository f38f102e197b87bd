/*
 * Runs the built console program as a child process and judges it from outside, by its exit code,
 * its two output files and the traffic it relays to a fake bridge on this computer. A test writes
 * a settings file, launches the runner, waits for a line such as "listening", then talks through
 * the tunnel with local sockets. What a bridge callback records must outlive the bridge, and is
 * read either under a lock or after the bridge is gone. Checks that need a stop request come last,
 * because on Windows they may end in a skip.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "ChildProcess.h"
#include "FakeBridge.h"
#ifdef _WIN32
#include "PasswordProtection.h"
#endif

namespace {

// Distinctive enough to search for: the tests expect it in the request to the bridge and nowhere
// in the output or the day file.
constexpr char kPassword[] = "console-Secret";

// What a finished run leaves: the full text of both output streams and the exit code.
struct TRun {
    std::string Out, Err;
    int ExitCode;
};

class ConsoleRunnerTest : public testing::Test {
protected:
    // The test's name goes into the file name, so tests run in parallel do not overwrite each
    // other's settings or output.
    std::string TestFile(const std::string &AName) {
        return std::string(VORNU_TEST_DIR) + "/" + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
               AName;
    }
    std::string WriteConfig(const std::string &AText, const std::string &AName = "vornutuneladmin.ini") {
        std::string path = TestFile(AName);
        // Binary mode keeps the CR LF pairs and zero bytes as given. The temporary stream closes
        // at the end of the statement, so the file is complete before a runner opens it.
        std::ofstream(NativePath(path), std::ios::binary) << AText;
        return path;
    }
    // APasswordEntry is the whole password line, the plain one unless given.
    static std::string ConfigText(int ALocalPort, int ABridgePort, const std::string &AKassaId = "kassa_c",
                                  const std::string &APasswordEntry = std::string("password=") + kPassword) {
        return "[local]\r\nport=" + std::to_string(ALocalPort) + "\r\n[bridge]\r\nhost=127.0.0.1\r\nport=" +
               std::to_string(ABridgePort) + "\r\nkassa_id=" + AKassaId + "\r\n" + APasswordEntry + "\r\n";
    }
    // Uses the default file name, so a second call within one test overwrites the settings of the
    // first.
    std::string Config(int ALocalPort, int ABridgePort, const std::string &AKassaId = "kassa_c",
                       const std::string &APasswordEntry = std::string("password=") + kPassword) {
        return WriteConfig(ConfigText(ALocalPort, ABridgePort, AKassaId, APasswordEntry));
    }
    std::unique_ptr<TChildProcess> Launch(const std::vector<std::string> &AArguments) {
        // A previous run's output would be read before the child has emptied the file.
        std::remove(NativePath(TestFile("out.txt")).c_str());
        std::remove(NativePath(TestFile("err.txt")).c_str());
        auto child =
            std::make_unique<TChildProcess>(VORNU_CONSOLE_EXE, AArguments, TestFile("out.txt"), TestFile("err.txt"));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(child->Started());
        return child;
    }
    TRun RunToEnd(const std::vector<std::string> &AArguments) {
        auto child = Launch(AArguments);
        // The wait comes before the reads below, so that they see the output of the whole run and
        // not the part written so far.
        int code = child->WaitForExit(20000);
        return {ReadWholeFile(NativePath(TestFile("out.txt"))), ReadWholeFile(NativePath(TestFile("err.txt"))), code};
    }
};

// Natively the stop request is SIGTERM and must reach the runner. Under Wine none reaches it: a Ctrl+C from
// GenerateConsoleCtrlEvent, sent from the runner's own console (entered with AttachConsole, the runner started with
// a console of its own, with or without a window), is reported sent but never runs the runner's handler, and the
// test process under ctest has no console to share. The checks of the stop are then skipped, visibly.
bool StopSent(TChildProcess &AChild) {
    // False lets the caller pass over the checks of the stop. Outside Windows it is a failure as
    // well, since SIGTERM should be deliverable there.
    const bool sent = AChild.RequestStop();
#ifndef _WIN32
    EXPECT_TRUE(sent) << "SIGTERM could not be sent";
#endif
    return sent;
}
#ifdef _WIN32
// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test body
// itself. Whatever follows it would not run, so it belongs at the very end of a test.
#define SkipWhereNoStopReaches() GTEST_SKIP() << "no stop request reaches the runner under Wine; the rest has run"
#else
// Expands to an empty statement, so that the call with its semicolon compiles the same way on both
// platforms.
#define SkipWhereNoStopReaches() (void)0
#endif

// Each row has a settings file of its own, where kRowFile stands: a row's fault is then its own argument or setting,
// never another row's file.
TEST_F(ConsoleRunnerTest, BadArgumentsOrSettingsEndWithOneErrorLineAndCode2) {
    // Only a marker within the argument lists; the loop below puts the path of the row's real file
    // in its place before the launch.
    const std::string kRowFile = "<the row's settings file>";
    const std::string good = ConfigText(UnusedPort(), UnusedPort());
    // A protected password the runner cannot read: on Windows one of another user, elsewhere any.
    const std::string foreignPassword =
        ConfigText(UnusedPort(), UnusedPort(), "kassa_c", "password_protected=AQAAANCMnd8BFdERjHoAwE/Cl+s=");
    const struct {
        std::string Settings; // written to the row's file when its arguments name it
        std::vector<std::string> Arguments;
        // Text that must occur in the error, enough to tell which check refused the row.
        const char *Mentions;
    } cases[] = {
        {"", {"--bogus"}, "--bogus"},
        {"", {"--config"}, "--config needs a value"},
        {good, {"--config", kRowFile, "--port", "0"}, "--port"},
        {good, {"--config", kRowFile, "--port", "65536"}, "--port"},
        {good, {"--config", kRowFile, "--port", "12ab"}, "--port"},
        {"", {"--config", NativePath(TestFile("missing.ini"))}, "cannot read the settings file"},
        {"", {"--config", NativePath(VORNU_TEST_DIR)}, "cannot read the settings file"}, // a folder
#ifndef _WIN32
        {"", {"--config", "/dev/null"}, "cannot read the settings file"},
#endif
        {"[bridge]\r\nkassa_id=  \r\n", {"--config", kRowFile}, "no computer ID"},
        {good, {"--config", kRowFile, "--id", " "}, "no computer ID"},
        {good, {"--config", kRowFile, "--id", "shop1\r\nREQ_CONNECT|shop2|guess"}, "--id must not contain a line break"},
        {good, {"--config", kRowFile, "--id", "shop1\nx"}, "--id must not contain a line break"},
        {"[local]\r\nport=abc\r\n", {"--config", kRowFile}, "local/port"},
        {good, {"--config", kRowFile, "--stats", "0"}, "--stats"},
        {good, {"--config", kRowFile, "--stats", "1.5"}, "--stats"},
        {good, {"--config", kRowFile, "--stats"}, "--stats needs a value"},
        {good, {"--config", kRowFile, "--bind", " "}, "--bind needs an address"},
        {foreignPassword, {"--config", kRowFile}, "bridge/password_protected"},
        {good, {"--config", kRowFile, "--tunnel", "k1"}, "--tunnel needs KASSA_ID:LOCAL_PORT"},
        {good, {"--config", kRowFile, "--tunnel", " :4000"}, "--tunnel needs KASSA_ID:LOCAL_PORT"},
        {good, {"--config", kRowFile, "--tunnel", "k1:0"}, "--tunnel needs KASSA_ID:LOCAL_PORT"},
        {good, {"--config", kRowFile, "--tunnel", "k1\r\nREQ_CONNECT|k2:4000"},
         "--tunnel: the ID must not contain a line break"},
        {good, {"--config", kRowFile, "--tunnel", "k1:4000", "--tunnel", "k2:4000"}, "port 4000 is given to two tunnels"},
        {good, {"--config", kRowFile, "--id", "k1", "--port", "4000", "--tunnel", "k2:4000"},
         "port 4000 is the port of --id"},
        {good, {"--config", kRowFile, "--tunnel", "k1:4000", "--tunnel", "k1:4001"},
         "the ID \"k1\" is given to two tunnels"},
        {good, {"--config", kRowFile, "--id", "k1", "--port", "4000", "--tunnel", "k1:4001"},
         "the ID \"k1\" is given to two tunnels"},
        {"[bridge]\r\ntls=1\r\ntls_fingerprint=AB:CD:EF\r\n", {"--config", kRowFile}, "bridge/tls_fingerprint"},
    };
    int row = 0;
    for (const auto &c : cases) {
        // A copy, since the table is const and the marker is replaced in place.
        std::vector<std::string> arguments = c.Arguments;
        // The number grows for rows without a file too, so the names have gaps but do not repeat.
        const std::string fileName = "row" + std::to_string(++row) + ".ini";
        for (std::string &argument : arguments)
            if (argument == kRowFile)
                argument = NativePath(WriteConfig(c.Settings, fileName));
        // Names the row in a failure by its first and third arguments, which for most rows are
        // "--config" and the option under test.
        SCOPED_TRACE(arguments[0] + (arguments.size() > 2 ? " " + arguments[2] : ""));
        TRun run = RunToEnd(arguments);
        EXPECT_EQ(2, run.ExitCode);
        // Position 0 means that the error begins with the program's name and nothing was printed
        // before it.
        EXPECT_EQ(0u, run.Err.find("vornutunel-console: ")) << run.Err;
        EXPECT_NE(std::string::npos, run.Err.find(c.Mentions)) << run.Err;
        // One line end means one message: a warning ahead of the error would make it two.
        EXPECT_EQ(1, std::count(run.Err.begin(), run.Err.end(), '\n')) << run.Err;
        // These refusals come before main opens the log or starts a tunnel, so standard output has
        // to stay empty.
        EXPECT_EQ("", run.Out);
    }
    // The rows' good settings pass every check: the runner gets as far as the tunnel's start (on a held port here).
    TTestListener holder;
    // --port replaces the file's port with the one the listener holds. Code 1 instead of 2 shows
    // that the settings were accepted and that the bind is what failed.
    TRun run = RunToEnd({"--config", NativePath(WriteConfig(good, "good.ini")), "--port", std::to_string(holder.Port())});
    EXPECT_EQ(1, run.ExitCode) << run.Err;
}

TEST_F(ConsoleRunnerTest, HeldPortEndsWithTheStartFailureAndCode1) {
    // Keeps its port occupied until the test ends, so the runner's own bind to it must fail.
    TTestListener holder;
    TRun run = RunToEnd({"--config", NativePath(Config(holder.Port(), UnusedPort()))});
    EXPECT_EQ(1, run.ExitCode);
    // main joins the exception's class name and its text with a colon, so this one string checks
    // both.
    EXPECT_NE(std::string::npos,
              run.Err.find("EIdCouldNotBindSocket: Could not bind socket. Address and port are already in use."))
        << run.Err;
}

// A file that says nothing the runner reads is not taken silently for one that says the defaults.
TEST_F(ConsoleRunnerTest, FileWithoutAnySettingIsWarnedAbout) {
    const struct {
        const char *What;
        // Samples with zero bytes are built with an explicit length, because a plain literal would
        // be cut at the first zero: the 12-byte sample would shrink to 6.
        std::string Content;
        bool Warned;
    } cases[] = {
        {"empty", "", true},
        {"binary junk",
         std::string("\x7F"
                     "ELF\x01\x01\0\0\x03\0>\0",
                     12),
         true},
        {"UTF-16 without keys", std::string("\xFF\xFEn\0o\0t\0e\0", 10), true},
        {"another section only", "[computers]\r\nk1=Shop\r\n", true},
        {"one key", "[bridge]\r\nhost=127.0.0.1\r\n", false},
    };
    TTestListener holder; // the tunnel's start fails at once on the held port, after the warning
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        TRun run = RunToEnd({"--config", NativePath(WriteConfig(c.Content)), "--port", std::to_string(holder.Port())});
        // Reaching the start also shows that the defaults hold a computer ID, since an empty one
        // would have ended with code 2.
        EXPECT_EQ(1, run.ExitCode) << run.Err;
        // Compares both ways: the warning has to be there for the first four files and absent for
        // the one with a single key.
        EXPECT_EQ(c.Warned, run.Err.find("warning: ") != std::string::npos) << run.Err;
        EXPECT_EQ(c.Warned, run.Err.find("holds none of the [local] and [bridge] settings") != std::string::npos);
    }
}

struct TRelayCase {
    const char *What;
    // The whole line of the settings file, key included, so that a case can choose between the
    // plain and the protected entry.
    std::string PasswordEntry;
    std::vector<std::string> Options;
    std::string ListensOn;
};

TEST_F(ConsoleRunnerTest, RelaysWithTheFileAndOverridesAndPrintsTheLog) {
    // A vector, because on Windows one more case is added at run time.
    std::vector<TRelayCase> cases = {
        {"plain password", std::string("password=") + kPassword, {}, "0.0.0.0"},
        {"this computer only", std::string("password=") + kPassword, {"--bind", "127.0.0.1"}, "127.0.0.1"}};
#ifdef _WIN32
    std::string sealed;
    // Sealed by the user running the test, whose account the child runner shares, so the runner
    // can open it.
    ASSERT_TRUE(ProtectPassword(kPassword, sealed));
    cases.push_back({"protected password", "password_protected=" + sealed, {}, "0.0.0.0"});
#endif
    for (const TRelayCase &c : cases) {
        SCOPED_TRACE(c.What);
        // Declared before the bridge, whose callback writes it, and read after the bridge has been
        // destroyed, so it needs no lock.
        std::string request;
        auto bridge = std::make_unique<TFakeBridge>([&](TTestSocket &ABridgeSide, int) {
            request = ABridgeSide.ReadLine();
            ABridgeSide.SendAll("OK\r\n");
            std::string data = ABridgeSide.ReadExactly(4);
            ABridgeSide.SendAll(data);
            // Holds the bridge's side open after the echo, so that the stop, and not the bridge,
            // is what closes the session.
            ABridgeSide.ReadFor(kTestWaitMs);
        });
        const int localPort = UnusedPort();
        // The file names another port and another ID than the command line. The port in the log
        // and the ID in the request therefore prove that --port and --id win.
        std::vector<std::string> arguments = {
            "--config", NativePath(Config(UnusedPort(), bridge->Port(), "kassa_c", c.PasswordEntry)),
            "--id",     "Каса 2",
            "--port",   std::to_string(localPort)};
        arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
        auto child = Launch(arguments);
        TTestSocket local;
        // Up to 100 tries 100 ms apart, about ten seconds. Connecting waits for the "listening"
        // line, since an attempt before the tunnel listens would be refused.
        for (int attempt = 0; attempt < 100 && !local.Valid(); ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (ReadWholeFile(NativePath(TestFile("out.txt"))).find("listening") != std::string::npos)
                local = TTestSocket::Connect(localPort);
        }
        ASSERT_TRUE(local.Valid());
        local.SendAll("ping");
        EXPECT_EQ("ping", local.ReadExactly(4));
        if (StopSent(*child)) {
            EXPECT_EQ(0, child->WaitForExit(5000));
            bool closed = false;
            // Reads on until the runner closes its side, which shows that the stop ends a live
            // session too.
            local.ReadUntilClosed(closed);
            EXPECT_TRUE(closed) << "the live session was closed by the stop";
            EXPECT_NE(std::string::npos, ReadWholeFile(TestFile("out.txt")).find(u8"Сесію клієнта закрито."));
        }
        local.Close();
        std::string out = ReadWholeFile(NativePath(TestFile("out.txt")));
#ifdef _WIN32
        const std::string shown = "Прийнято вхідне підключення.";
        const std::string id = "Каса 2";
#else
        // The terminal shows UTF-8; the request goes out in Windows-1251 as always.
        const std::string shown = u8"Прийнято вхідне підключення.";
        const std::string id = "\xCA\xE0\xF1\xE0 2";
#endif
        EXPECT_NE(std::string::npos, out.find("] [Admin Server] " + shown)) << out;
        EXPECT_NE(std::string::npos, out.find("listening on " + c.ListensOn + ":" + std::to_string(localPort))) << out;
        EXPECT_EQ(std::string::npos, out.find(kPassword));
        // The runner goes first so that its connection to the bridge ends, then the bridge; after
        // that nothing writes to request any more.
        child.reset();
        bridge.reset();
        EXPECT_EQ("REQ_CONNECT|" + id + "|" + kPassword + "\r\n", request);
    }
    // After the loop and not inside it, or the skip would leave the remaining cases untried.
    SkipWhereNoStopReaches();
}

// Polls the runner's output until it holds AText, with a generous deadline.
bool OutputShows(const std::string &APath, const std::string &AText) {
    // The steady clock keeps the limit right if the system time is changed. A timeout returns
    // false instead of failing, so the caller chooses between ASSERT and EXPECT.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(4 * kTestWaitMs);
    while (ReadWholeFile(APath).find(AText) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The text of the one day file in the folder, empty while there is none.
std::string DayFileIn(const std::string &AFolder) {
    std::error_code error;
    // The error code overloads make a folder that does not exist yet end the loop instead of
    // throwing, so callers can poll before the runner has created it.
    for (std::filesystem::directory_iterator entry(AFolder, error), end; !error && entry != end; entry.increment(error))
        if (entry->path().filename().string().rfind("vornutuneladmin-", 0) == 0)
            return ReadWholeFile(entry->path().string());
    return std::string();
}

// The day file goes to the file's [log] folder, taken from the file's own folder, or to --log-folder, which is
// enough even where the file switches the day file off; stdout stays the log beside it.
TEST_F(ConsoleRunnerTest, DayFileGoesWhereTheFileOrTheCommandLineSays) {
    // The settings name the folder without a path. As the settings file lies in VORNU_TEST_DIR,
    // "_logs" after the test's name leads to the same place as TestFile("logs").
    const std::string testName = testing::UnitTest::GetInstance()->current_test_info()->name();
    const struct {
        const char *What;
        std::string LogSection;
        std::vector<std::string> Options;
        std::string Folder;
    } cases[] = {
        {"the file's folder", "[log]\r\nfolder=" + testName + "_logs\r\n", {}, TestFile("logs")},
        {"--log-folder", "[log]\r\nenabled=0\r\n", {"--log-folder", NativePath(TestFile("given"))}, TestFile("given")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        // A day file left by an earlier run already holds the awaited lines and would satisfy the
        // checks at once.
        std::filesystem::remove_all(NativePath(c.Folder));
        TFakeBridge bridge(AnswerThenEcho());
        const int localPort = UnusedPort();
        const std::string config =
            WriteConfig("[local]\r\nport=" + std::to_string(localPort) +
                        "\r\n[bridge]\r\nhost=127.0.0.1\r\nport=" + std::to_string(bridge.Port()) +
                        "\r\nkassa_id=kassa_c\r\npassword=" + kPassword + "\r\n" + c.LogSection);
        std::vector<std::string> arguments = {"--config", NativePath(config)};
        arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
        auto child = Launch(arguments);
        ASSERT_TRUE(OutputShows(NativePath(TestFile("out.txt")), "listening"));
        {
            // The inner block closes this socket at its end, which ends the session and brings the
            // closing line into the log while the runner is still up.
            TTestSocket local = TTestSocket::Connect(localPort);
            local.SendAll("ping");
            EXPECT_EQ("ping", local.ReadExactly(4));
        }
        const std::string folder = NativePath(c.Folder);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(4 * kTestWaitMs);
        // The closing line is the last one expected, so once it is in the file the earlier ones
        // are there too. No stop is needed, so this test has nothing to skip.
        while (DayFileIn(folder).find(u8"Сесію клієнта закрито.") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string day = DayFileIn(folder);
        // The day file begins with the UTF-8 byte order mark, and its lines are UTF-8 on Windows
        // as well, unlike those on standard output.
        EXPECT_EQ(0u, day.rfind("\xEF\xBB\xBF", 0)) << day;
        EXPECT_NE(std::string::npos, day.find(u8"] [Admin Server] Прийнято вхідне підключення.\r\n")) << day;
        EXPECT_NE(std::string::npos, day.find("Tunnel for ID \"kassa_c\" listening on ")) << day;
        EXPECT_EQ(std::string::npos, day.find(kPassword));
        EXPECT_NE(std::string::npos, ReadWholeFile(NativePath(TestFile("out.txt"))).find("] [Admin Server] "));
    }
}

TEST_F(ConsoleRunnerTest, StatsPrintTheCountersEveryIntervalAndOnceMoreOnExit) {
    auto bridge = std::make_unique<TFakeBridge>([&](TTestSocket &ABridgeSide, int ANumber) {
        ABridgeSide.ReadLine();
        // Connections are numbered from 0, so this is the second client: it is refused while the
        // first goes on relaying.
        if (ANumber == 1) {
            ABridgeSide.SendAll("NO_SUCH_KASSA\r\n");
            return;
        }
        ABridgeSide.SendAll("OK\r\n");
        // Five bytes in and six out give the two directions different counts, so swapped counters
        // would show. The "OK" line is not part of from_bridge.
        ABridgeSide.SendAll(ABridgeSide.ReadExactly(5) + "!");
        bool closed = false;
        ABridgeSide.ReadUntilClosed(closed, 4 * kTestWaitMs);
    });
    const int localPort = UnusedPort();
    auto child = Launch({"--config", NativePath(Config(localPort, bridge->Port())), "--stats", "1"});
    const std::string out = NativePath(TestFile("out.txt"));
    ASSERT_TRUE(OutputShows(out, "listening"));
    TTestSocket relaying = TTestSocket::Connect(localPort);
    relaying.SendAll("hello");
    // Waiting for the answer makes sure that this client was the bridge's first connection before
    // the next one is opened.
    EXPECT_EQ("hello!", relaying.ReadExactly(6));
    TTestSocket refused = TTestSocket::Connect(localPort);
    bool closed = false;
    // Returns once the runner has dropped the client whose join the bridge refused.
    refused.ReadUntilClosed(closed);
    // Bytes as exact integers; the failure's text last, on the same line.
    EXPECT_TRUE(OutputShows(out, "stats: open=1 sessions=2 refused=1 unreachable=0 to_bridge=5 from_bridge=6 "
                                 "last_failure_at="))
        << ReadWholeFile(out);
    std::string text = ReadWholeFile(out);
    // The last print is the one to examine, since earlier ones may date from before the refusal
    // and have no failure text.
    std::size_t line = text.rfind("stats: ");
#ifdef _WIN32
    const std::string refusal = "Підключення відхилено Bridge: NO_SUCH_KASSA";
#else
    const std::string refusal = u8"Підключення відхилено Bridge: NO_SUCH_KASSA";
#endif
    const std::string failure = " last_failure=" + refusal;
    std::size_t at = text.find(failure, line);
    // Fatal, because the next check indexes the text from this position.
    ASSERT_NE(std::string::npos, at) << text;
    EXPECT_NE(std::string::npos, std::string("\r\n").find(text[at + failure.size()])) << "the text ends the line";
    if (StopSent(*child)) {
        relaying.Close();
        EXPECT_EQ(0, child->WaitForExit(kTestWaitMs * 2));
        text = ReadWholeFile(out);
        // After the stop the open count falls to 0, while the totals stay as they were.
        EXPECT_NE(std::string::npos,
                  text.find("summary: open=0 sessions=2 refused=1 unreachable=0 to_bridge=5 from_bridge=6 "))
            << text;
    }
    SkipWhereNoStopReaches();
}

} // namespace

namespace {

// Two tunnels side by side, each joined to its own computer; the file's own tunnel does not run without --id.
TEST_F(ConsoleRunnerTest, SeveralTunnelsRunSideBySideWithALineEachAndTheirTotal) {
    // The two sessions are served at the same time, so their callbacks share the list under this
    // lock. Both are declared before the bridge and thus outlive it.
    std::mutex lock;
    std::vector<std::string> requests;
    TFakeBridge bridge([&](TTestSocket &ABridgeSide, int) {
        std::string request = ABridgeSide.ReadLine();
        {
            // Released before the callback settles down to wait for the end of its session, or it
            // would keep the other session's callback out.
            std::lock_guard<std::mutex> hold(lock);
            requests.push_back(request);
        }
        ABridgeSide.SendAll("OK\r\n");
        // Each computer answers with its ID, so a client that reached the wrong one would see it.
        ABridgeSide.SendAll(ABridgeSide.ReadExactly(1) + request.substr(12, 2));
        bool closed = false;
        ABridgeSide.ReadUntilClosed(closed, 4 * kTestWaitMs);
    });
    const int filePort = UnusedPort(), first = UnusedPort(), second = UnusedPort();
    auto child = Launch({"--config", NativePath(Config(filePort, bridge.Port(), "kassa_c")), "--tunnel",
                         "k1:" + std::to_string(first), "--tunnel", "k2:" + std::to_string(second), "--stats", "1"});
    const std::string out = NativePath(TestFile("out.txt"));
    // Tunnels start in the order given, so once the second one is reported the first is listening
    // too.
    ASSERT_TRUE(OutputShows(out, "listening on 0.0.0.0:" + std::to_string(second)));
    TTestSocket toFirst = TTestSocket::Connect(first);
    toFirst.SendAll("a");
    EXPECT_EQ("ak1", toFirst.ReadExactly(3));
    TTestSocket toSecond = TTestSocket::Connect(second);
    // Two bytes, of which the bridge reads one. This tunnel then counts 2 to the bridge against 1
    // for the first, and the total must be 3, with 3 + 3 = 6 coming back.
    toSecond.SendAll("bc");
    EXPECT_EQ("bk2", toSecond.ReadExactly(3));
    EXPECT_ANY_THROW(TTestSocket::Connect(filePort)) << "the file's tunnel runs only with --id";
    EXPECT_TRUE(OutputShows(out, "stats total: open=2 sessions=2 refused=0 unreachable=0 to_bridge=3 from_bridge=6"))
        << ReadWholeFile(out);
    std::string text = ReadWholeFile(out);
    EXPECT_NE(std::string::npos, text.find("stats k1: open=1 sessions=1 refused=0 unreachable=0 to_bridge=1 "
                                           "from_bridge=3"))
        << text;
    EXPECT_NE(std::string::npos, text.find("] [Admin Server k2] ")) << "several tunnels: lines say whose they are";
    EXPECT_EQ(std::string::npos, text.find("] [Admin Server] ")) << text;
    if (StopSent(*child)) {
        EXPECT_EQ(0, child->WaitForExit(kTestWaitMs * 2));
        text = ReadWholeFile(out);
        EXPECT_NE(std::string::npos, text.find("summary k2: open=0 sessions=1 refused=0 unreachable=0 to_bridge=2 "))
            << text;
        EXPECT_NE(std::string::npos, text.find("summary total: open=0 sessions=2 ")) << text;
    }
    {
        // The bridge still exists here, so the list is read under its lock.
        std::lock_guard<std::mutex> hold(lock);
        // Sorted so that the comparison does not depend on which tunnel joined first. Exactly two
        // entries also show that the file's kassa_c did not join.
        std::sort(requests.begin(), requests.end());
        EXPECT_EQ(requests, (std::vector<std::string>{std::string("REQ_CONNECT|k1|") + kPassword + "\r\n",
                                                      std::string("REQ_CONNECT|k2|") + kPassword + "\r\n"}));
    }
    SkipWhereNoStopReaches();
}

// The port of --tunnel follows the last colon, so that an ID may hold one; without --id the file's own tunnel does
// not run, so its port is free for a --tunnel.
TEST_F(ConsoleRunnerTest, ATunnelsIdMayHoldAColonAndItsPortMayBeTheFilesWithoutId) {
    // Stands in the settings file of both rows; the second row gives the same port to its
    // --tunnel, which is allowed as long as --id is absent.
    const int filePort = UnusedPort();
    const struct {
        const char *What;
        std::string KassaId;
        int Port;
    } cases[] = {
        {"an ID holding a colon", "shop:7", UnusedPort()},
        {"the file's port without --id", "k1", filePort},
    };
    int row = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        std::string request; // read once the bridge has gone
        auto bridge = std::make_unique<TFakeBridge>([&](TTestSocket &ABridgeSide, int) {
            request = ABridgeSide.ReadLine();
            ABridgeSide.SendAll("OK\r\n");
            ABridgeSide.SendAll(ABridgeSide.ReadExactly(4));
            bool closed = false;
            ABridgeSide.ReadUntilClosed(closed, 4 * kTestWaitMs);
        });
        const std::string config = NativePath(
            WriteConfig(ConfigText(filePort, bridge->Port()), "tunnel" + std::to_string(++row) + ".ini"));
        auto child = Launch({"--config", config, "--tunnel", c.KassaId + ":" + std::to_string(c.Port)});
        const std::string out = NativePath(TestFile("out.txt"));
        ASSERT_TRUE(OutputShows(out, "Tunnel for ID \"" + c.KassaId + "\" listening on 0.0.0.0:" +
                                         std::to_string(c.Port)))
            << ReadWholeFile(out) << ReadWholeFile(NativePath(TestFile("err.txt")));
        TTestSocket local = TTestSocket::Connect(c.Port);
        local.SendAll("ping");
        EXPECT_EQ("ping", local.ReadExactly(4));
        local.Close();
        // With the runner gone its connection closes, and the callback can leave its wait; the
        // bridge is then taken down and the request read.
        child.reset();
        bridge.reset();
        EXPECT_EQ("REQ_CONNECT|" + c.KassaId + "|" + kPassword + "\r\n", request);
    }
}

} // namespace

namespace {

// The lines of the text that begin with AStart and hold APart.
std::vector<std::string> LinesWith(const std::string &AText, const std::string &AStart, const std::string &APart) {
    std::vector<std::string> lines;
    // Walks from line end to line end, and a last line without one still counts: "a\nb" gives "a"
    // and "b". A CR before the line end stays in the line.
    for (std::size_t at = 0; at < AText.size();) {
        std::size_t end = AText.find('\n', at);
        std::string line = AText.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // rfind from position 0 can match only at the very start, so this is a test of the prefix.
        if (line.rfind(AStart, 0) == 0 && line.find(APart) != std::string::npos)
            lines.push_back(line);
        at = end == std::string::npos ? AText.size() : end + 1;
    }
    return lines;
}

// With --sessions each stats print lists the live sessions, and each session prints one line as it ends.
TEST_F(ConsoleRunnerTest, SessionsListTheLiveOnesWithTheStatsAndEachEndOnce) {
    TFakeBridge bridge([&](TTestSocket &ABridgeSide, int) {
        ABridgeSide.ReadLine();
        ABridgeSide.SendAll("OK\r\n");
        std::string first = ABridgeSide.ReadExactly(1);
        // Sends the byte back twice, so each session counts 1 to the bridge and 2 from it, and the
        // directions cannot be confused.
        ABridgeSide.SendAll(first + first);
        if (first == "b")
            return; // this bridge closes first
        bool closed = false;
        ABridgeSide.ReadUntilClosed(closed, 4 * kTestWaitMs);
    });
    const int localPort = UnusedPort();
    auto child = Launch({"--config", NativePath(Config(localPort, bridge.Port())), "--sessions", "--stats", "1"});
    const std::string out = NativePath(TestFile("out.txt"));
    ASSERT_TRUE(OutputShows(out, "listening"));
    TTestSocket first = TTestSocket::Connect(localPort), second = TTestSocket::Connect(localPort);
    // The client's own port is what the runner sees as the peer, so it picks out one session among
    // several.
    const std::string firstClient = "client=127.0.0.1:" + std::to_string(local_port(first.Handle()));
    const std::string secondClient = "client=127.0.0.1:" + std::to_string(local_port(second.Handle()));
    first.SendAll("a");
    ASSERT_EQ("aa", first.ReadExactly(2));
    ASSERT_TRUE(OutputShows(out, " to_bridge=1 from_bridge=2 state=relaying")) << ReadWholeFile(out);
    std::string text = ReadWholeFile(out);
    // " started=" right after the port keeps port 4000 from matching 40001. The last match is
    // used, as an earlier print may show smaller counts.
    const std::vector<std::string> live = LinesWith(text, "session: id=", firstClient + " started=");
    ASSERT_FALSE(live.empty()) << text;
    EXPECT_NE(std::string::npos, live.back().find(" to_bridge=1 from_bridge=2 state=relaying")) << live.back();
    second.SendAll("b");
    EXPECT_EQ("bb", second.ReadExactly(2));
    bool closed = false;
    // Waits until the bridge's close has come through before this client closes, so that the
    // recorded end is bridge_closed and not client_closed.
    second.ReadUntilClosed(closed);
    EXPECT_TRUE(closed);
    second.Close();
    // Here the client closes while the bridge is still waiting, which gives the other end reason.
    first.Close();
    EXPECT_TRUE(OutputShows(out, secondClient + " duration_ms=")) << ReadWholeFile(out);
    // Both ending lines must be in the output before it is read again, since the two sessions may
    // end in either order.
    ASSERT_TRUE(OutputShows(out, firstClient + " duration_ms=")) << ReadWholeFile(out);
    text = ReadWholeFile(out);
    const std::pair<std::string, std::string> ends[] = {
        {firstClient, " to_bridge=1 from_bridge=2 end=client_closed"},
        {secondClient, " to_bridge=1 from_bridge=2 end=bridge_closed"}};
    for (const auto &ended : ends) {
        const std::vector<std::string> lines = LinesWith(text, "session_end: id=", ended.first + " ");
        // Fatal because lines[0] is read next. A count of one also rules out a session being
        // reported twice.
        ASSERT_EQ(1u, lines.size()) << ended.first << " ends once\n" << text;
        EXPECT_NE(std::string::npos, lines[0].find(ended.second)) << lines[0];
    }
    if (StopSent(*child)) {
        EXPECT_EQ(0, child->WaitForExit(kTestWaitMs * 2));
    }
    SkipWhereNoStopReaches();
}

} // namespace
