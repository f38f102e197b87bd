// The day's file from outside: the lines of the tunnel and the window reach it whatever the view does, old files of
// its name go and nothing else, and a folder that cannot be made leaves the tunnel serving.
#include "AppDriver.h"
#include "Cases.h"
#include "FakeBridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

const std::string SessionClosed = u8"] [Admin Server] Сесію клієнта закрито.";

std::string FileText(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int CountContaining(const std::vector<std::string> &lines, const std::string &part) {
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string &line) { return line.find(part) != std::string::npos; }));
}

// "YYYY-MM-DD hh:mm:ss.mmm " of the day in the file's name.
bool StampedOn(const std::string &line, const std::string &day) {
    if (line.size() < 24 || line.compare(0, 10, day) != 0 || line[10] != ' ' || line[13] != ':' || line[16] != ':' ||
        line[19] != '.' || line[23] != ' ')
        return false;
    for (int at : {11, 12, 14, 15, 17, 18, 20, 21, 22})
        if (line[at] < '0' || line[at] > '9')
            return false;
    return true;
}

// The first session and the third are let through and echoed; the second is refused with words that quote the
// password.
void BridgeThatRefusesTheSecond(TTestSocket &bridgeSide, int n) {
    bridgeSide.ReadLine(15000);
    if (n == 1) {
        bridgeSide.SendAll("DENIED wrong password " + Password + "\r\n");
        return;
    }
    bridgeSide.SendAll("OK\r\n");
    std::string data;
    while (bridgeSide.ReadSome(data, 4096, 15000) == TTestSocket::kGotData && bridgeSide.SendAll(data))
        data.clear();
}

TEST(DayFile, SessionLinesReachTheFileWhileTheViewIsOff) {
    TFakeBridge bridge(BridgeThatRefusesTheSecond);
    Launched run("dayfile-session", "k1", TwoShops, bridge.Port(), LogsBesideIni);
    App &app = run.app;
    ASSERT_TRUE(app.Main());
    ASSERT_TRUE(WaitUntil([&] { return Listening(run.port); }));
    {
        TTestSocket client = TTestSocket::Connect(run.port);
        ASSERT_TRUE(client.SendAll("x"));
        ASSERT_EQ("x", client.ReadExactly(1, 15000));
    }
    {
        TTestSocket refused = TTestSocket::Connect(run.port);
        bool closed = false;
        refused.ReadUntilClosed(closed, 15000);
        EXPECT_TRUE(closed);
    }
    const std::string logs = run.folder.Path() + "\\logs";
    std::vector<std::string> lines;
    ASSERT_TRUE(WaitUntil([&] { return CountContaining(lines = DayFileLines(logs), SessionClosed) == 2; }, 20000))
        << lines.size() << " lines";
    EXPECT_EQ(BST_UNCHECKED, SendMessageA(app.Control(ID_LOGGING), BM_GETCHECK, 0, 0));
    EXPECT_EQ("", TextOf(app.Control(ID_LOG)));

    ASSERT_EQ(std::vector<std::string>{TodaysFileName()}, DayFiles(logs));
    const std::string day = TodaysFileName().substr(16, 10);
    for (const std::string &line : lines)
        EXPECT_TRUE(StampedOn(line, day)) << line;
    EXPECT_EQ(1, CountContaining(lines, u8"] [UI] Запуск локального сервера (порт " + std::to_string(run.port)));
    EXPECT_EQ(1, CountContaining(lines, u8"] [Admin Server] Міст успішно встановлено."));
    EXPECT_EQ(1, CountContaining(lines, u8"] [Admin Server] Підключення відхилено Bridge: DENIED wrong password ***"));

    // "Очистити лог" empties the view only.
    const fs::path file = fs::path(logs) / TodaysFileName();
    const std::string before = FileText(file);
    app.Command(ID_CLEAR_LOG);
    ASSERT_TRUE(app.Settle());
    EXPECT_EQ(before, FileText(file));

    // A session still open at "Вихід" is closed by the exit; its last line is in the file once the program has gone.
    TTestSocket held = TTestSocket::Connect(run.port);
    ASSERT_TRUE(held.SendAll("y"));
    ASSERT_EQ("y", held.ReadExactly(1, 15000));
    ExpectCleanExit(app);
    lines = DayFileLines(logs);
    EXPECT_EQ(3, CountContaining(lines, SessionClosed));
    for (const std::string &name : DayFiles(logs))
        EXPECT_EQ(std::string::npos, FileText(fs::path(logs) / name).find(Password)) << name;
}

// The day files go to %LOCALAPPDATA%\VornuTunel\logs unless the settings name a folder. At the start the files of
// their name older than keep_days go, and nothing else; a day's file that is full already is followed by the next.
TEST(DayFile, TheDefaultFolderLosesOnlyOldDayFiles) {
    CaseFolder folder("dayfile-default");
    const fs::path local = fs::path(folder.Path()) / "local";
    const fs::path logs = local / "VornuTunel" / "logs";
    fs::remove_all(local);
    fs::create_directories(logs);
    const std::vector<std::string> others = {"notes.txt", "vornutuneladmin-2020-01-01.log.txt",
                                             "vornutuneladmin-2020-01-01-02.log", "vornutuneladmin.ini"};
    for (const std::string &name : others)
        std::ofstream(logs / name) << "keep";
    for (const char *name : {"vornutuneladmin-2020-01-01.log", "vornutuneladmin-2020-01-01-2.log"})
        std::ofstream(logs / name) << "old";
    const fs::path full = logs / TodaysFileName();
    std::ofstream(full, std::ios::binary) << "\xEF\xBB\xBF" << std::string(1 << 20, 'x');
    const int port = FreshPort();
    folder.WriteIni(Ini(port, "k1", TwoShops) + "[log]\r\nmax_file_mb=1\r\n");

    char saved[MAX_PATH] = "";
    const bool hadLocal = GetEnvironmentVariableA("LOCALAPPDATA", saved, sizeof saved) > 0;
    SetEnvironmentVariableA("LOCALAPPDATA", local.string().c_str()); // the program inherits it
    App app(folder);
    SetEnvironmentVariableA("LOCALAPPDATA", hadLocal ? saved : nullptr);
    ASSERT_TRUE(app.Main());

    const fs::path next = logs / (TodaysFileName().substr(0, 26) + "-2.log");
    EXPECT_TRUE(WaitUntil([&] {
        return FileText(next).find(u8"] [UI] Запуск локального сервера") != std::string::npos;
    })) << FileText(next);
    EXPECT_EQ((1u << 20) + 3, fs::file_size(full));
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(logs))
        names.push_back(entry.path().filename().string());
    std::vector<std::string> expected = others;
    expected.push_back(full.filename().string());
    expected.push_back(next.filename().string());
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, names);
    ExpectCleanExit(app);
}

// A folder that cannot be made: one line in the view, which logs, and the tunnel serves as before.
TEST(DayFile, AnUnmakeableFolderLeavesTheTunnelServingWithOneLine) {
    TFakeBridge bridge(AnswerThenEcho({}, 15000));
    CaseFolder folder("dayfile-unmakeable");
    std::ofstream(folder.Path() + "\\blocker") << "a file where the folder would go";
    const int port = FreshPort();
    // No computer at the start: the file is first tried once the view logs.
    folder.WriteIni(Ini(port, "", TwoShops, bridge.Port()) + "[log]\r\nfolder=blocker\\logs\r\n");
    App app(folder);
    ASSERT_TRUE(app.Main());
    SendMessageA(app.Control(ID_LOGGING), BM_SETCHECK, BST_CHECKED, 0);
    app.DoubleClickRow(0);
    ASSERT_TRUE(WaitUntil([&] { return Listening(port); }));
    for (int n = 0; n < 3; ++n) {
        TTestSocket client = TTestSocket::Connect(port);
        ASSERT_TRUE(client.SendAll("z"));
        ASSERT_EQ("z", client.ReadExactly(1, 15000)) << "session " << n;
    }
    std::string view;
    auto count = [&](const std::string &part) {
        int found = 0;
        for (std::size_t at = view.find(part); at != std::string::npos; at = view.find(part, at + 1))
            ++found;
        return found;
    };
    EXPECT_TRUE(WaitUntil([&] {
        view = TextOf(app.Control(ID_LOG));
        return count("] [Admin Server] Сесію клієнта закрито.") == 3;
    })) << view;
    EXPECT_EQ(1, count("] [Log] Не вдалося створити теку журналу " + folder.Path() + "\\blocker\\logs: ")) << view;
    EXPECT_EQ(1, count("Програма працює далі без файлу журналу і спробує знову за хвилину.")) << view;
    EXPECT_FALSE(fs::exists(folder.Path() + "\\blocker\\logs"));
    ExpectCleanExit(app);
}

} // namespace
