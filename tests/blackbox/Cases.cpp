/*
 * Shared steps and checks for black-box tests that drive the program from outside, through its
 * windows, sockets, ini and log files. A case typically builds an ini text, writes it into a case
 * folder, acts on the running program by window messages, then checks message boxes, exit codes or
 * log lines. Helpers using ASSERT macros return void, and a failed ASSERT leaves only the helper,
 * so the calling test goes on.
 */
#include "Cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

const std::string Password = "s3cret";
const std::string TwoShops = "k1=Shop One\r\nk2=Shop Two\r\n";
const char *const MainClass = "VornuTunelMainClass";

// The computers text goes last and unterminated, so it must bring its own line ends if more is to
// be appended.
std::string Ini(int port, const std::string &kassaId, const std::string &computers, int bridgePort) {
    return "[local]\r\nport=" + std::to_string(port) +
           "\r\n[bridge]\r\nhost=127.0.0.1\r\nport=" + std::to_string(bridgePort) + "\r\npassword=" + Password +
           "\r\nkassa_id=" + kassaId + "\r\n[computers]\r\n" + computers;
}

// A heading must match exactly. Blank lines are dropped, a last line without CRLF is kept, and
// sections repeated under one name are joined.
std::vector<std::string> Section(const std::string &ini, const std::string &name) {
    std::vector<std::string> lines;
    bool inside = false;
    size_t at = 0;
    while (at < ini.size()) {
        size_t end = ini.find("\r\n", at);
        std::string line = ini.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? ini.size() : end + 2;
        if (!line.empty() && line[0] == '[')
            inside = line == "[" + name + "]";
        else if (inside && !line.empty())
            lines.push_back(line);
    }
    return lines;
}

void ExpectCleanExit(App &app) {
    app.Command(ID_TRAY_EXIT);
    // Starts as a non-zero value so that an exit code never filled in cannot pass for success.
    DWORD code = 1234;
    ASSERT_TRUE(app.WaitExit(15000, &code)) << "the program did not end";
    EXPECT_EQ(code, 0u);
}

void ExpectExitClosesThePortFirst(App &app, int port, TTestListener &silentBridge, const std::function<void()> &exit) {
    ASSERT_TRUE(WaitUntil([&] { return Listening(port); })) << "no tunnel to stop";
    TTestSocket client = TTestSocket::Connect(port);
    // The accepted connection is held unanswered, which keeps a session open while the exit is
    // under way.
    TTestSocket held = silentBridge.Accept(15000);
    ASSERT_TRUE(held.Valid()) << "the session did not reach the bridge";
    exit();
    bool closed = false, running = true;
    // The port is read first: closed then, and the process still there after, means it closed before the end.
    WaitUntil([&] {
        closed = !Listening(port);
        running = !app.WaitExit(0);
        return closed || !running;
    });
    EXPECT_TRUE(closed && running) << "the port closed only with the process";
    held.Close();
    DWORD code = 1234;
    ASSERT_TRUE(app.WaitExit(15000, &code)) << "the program did not end";
    EXPECT_EQ(code, 0u);
}

void ExpectBox(const Box &box, const std::string &caption, const std::string &text, const std::string &what,
               const std::string &ownerClass, const char *buttons) {
    EXPECT_EQ(box.caption, caption) << what;
    EXPECT_EQ(box.text, text) << what;
    // Without a window there is no owner or button set to compare, so only the caption and text
    // count.
    if (!box.window)
        return;
    EXPECT_EQ(box.ownerClass, ownerClass) << what;
    EXPECT_EQ(box.buttons, buttons) << what;
}

void Answer(const Box &box, int button) {
    ASSERT_TRUE(box.window) << "no message box";
    PostMessageA(box.window, WM_COMMAND, button, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(box.window); })) << "box stayed: " << box.text;
}

CaseFolder FolderWithIni(const char *name, int port, const std::string &kassaId, const std::string &computers,
                         int bridgePort, const std::string &more) {
    CaseFolder folder(name);
    // Old logs go before the case starts, so lines of an earlier run are not counted.
    EmptiedLogFolder(folder);
    folder.WriteIni(Ini(port, kassaId, computers, bridgePort) + more);
    return folder;
}

Box ConfirmDialog(const App &app, const std::string &id, const std::string &name, bool *dialogOpen,
                  const std::string *port) {
    HWND dialog = app.WaitWindow("VornuComputerDlgClass");
    if (!dialog)
        return {};
    // A read-only id field keeps its value, and the id argument is then ignored.
    if (!(GetWindowLongA(GetDlgItem(dialog, ID_DLG_ID), GWL_STYLE) & ES_READONLY))
        SetText(GetDlgItem(dialog, ID_DLG_ID), id);
    SetText(GetDlgItem(dialog, ID_DLG_NAME), name);
    if (port)
        SetText(GetDlgItem(dialog, ID_DLG_PORT), *port);
    // Posted, not sent: a send would not return while a modal box opened by the handler was up.
    PostMessageA(dialog, WM_COMMAND, ID_DLG_OK, 0);
    Box box;
    WaitUntil([&] { return !IsWindow(dialog) || (box = app.WaitBox(0)).window; });
    // The dialog may vanish just before its box appears, so the box gets another 300 ms. An empty
    // Box means none came.
    if (!box.window)
        box = app.WaitBox(300);
    if (dialogOpen)
        *dialogOpen = IsWindow(dialog) != 0;
    return box;
}

void ExpectColumnsFillTheList(const App &app, const std::string &what) {
    HWND list = app.Control(ID_COMPUTER_LIST);
    RECT inside{};
    GetClientRect(list, &inside);
    int columns = 0;
    // The first width of zero or less ends the count, so a column hidden by zero width would cut
    // the sum short.
    for (int column = 0; app.ColumnWidth(column) > 0; ++column)
        columns += app.ColumnWidth(column);
    EXPECT_EQ(columns, inside.right) << what << ": the columns and the list's width differ";
    EXPECT_FALSE(GetWindowLongA(list, GWL_STYLE) & WS_HSCROLL) << what << ": a horizontal scroll bar";
}

UiFontAt::UiFontAt(int dpi)
    : dc(GetDC(nullptr)),
      font(CreateFontA(-MulDiv(12, dpi, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Segoe UI")),
      old(SelectObject(dc, font)) {}

UiFontAt::~UiFontAt() {
    // A font must not be deleted while selected into a device context, so the old one goes back
    // first.
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
}

SIZE UiFontAt::Extent(const std::string &text) const {
    RECT drawn{0, 0, 0, 0};
    // DT_CALCRECT draws nothing and only sizes the rectangle; starting from 0,0, its right and
    // bottom are the width and height.
    DrawTextA(dc, text.c_str(), -1, &drawn, DT_SINGLELINE | DT_CALCRECT);
    return {drawn.right, drawn.bottom};
}

// The ini must already end with a line break, or the heading would join its last line.
std::string WithPorts(const std::string &ini, int first, int second) {
    return ini + "[ports]\r\nk1=" + std::to_string(first) + "\r\nk2=" + std::to_string(second) + "\r\n";
}

void StartRow(const App &app, int row) {
    app.Tray(WM_LBUTTONUP);
    WaitUntil([&] { return IsWindowVisible(app.Main()) != 0; });
    app.Select(row);
    app.Command(ID_START);
}

const std::string LogsBesideIni = "[log]\r\nfolder=logs\r\n";

// The folder name must match the one in LogsBesideIni. The folder is removed, not recreated, and
// errors are swallowed, so a missing folder is fine.
std::string EmptiedLogFolder(const CaseFolder &folder) {
    const std::filesystem::path logs = std::filesystem::path(folder.Path()) / "logs";
    std::error_code error;
    std::filesystem::remove_all(logs, error);
    return logs.string();
}

std::vector<std::string> DayFiles(const std::string &folder) {
    std::vector<std::pair<std::string, int>> found; // the name's day, its number
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // The prefix takes 16 characters, the day 10 and ".log" 4, so 30 is the shortest valid
        // name.
        if (name.rfind("vornutuneladmin-", 0) != 0 || name.size() < 30 || name.compare(name.size() - 4, 4, ".log") != 0)
            continue;
        // A longer name has a dash at 26 and its number from 27, where atoi stops at the dot:
        // "-12.log" gives 12. The bare name counts as 1.
        const int number = name.size() == 30 ? 1 : std::atoi(name.substr(27).c_str());
        found.push_back({name.substr(16, 10), number});
    }
    // Sorting by day and then by numeric value puts file 10 after file 2, which sorting the names
    // as text would not.
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (const auto &day : found)
        names.push_back("vornutuneladmin-" + day.first + (day.second > 1 ? "-" + std::to_string(day.second) : "") +
                        ".log");
    return names;
}

std::vector<std::string> DayFileLines(const std::string &folder) {
    std::vector<std::string> lines;
    for (const std::string &name : DayFiles(folder)) {
        std::ifstream in(std::filesystem::path(folder) / name, std::ios::binary);
        std::string text(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(0u, text.rfind("\xEF\xBB\xBF", 0)) << name << " does not begin with the byte-order mark";
        // Starts past the three mark bytes and steps over each CRLF. Empty lines are kept, and an
        // unterminated tail is reported and left out.
        for (std::size_t at = 3, end; at < text.size(); at = end + 2) {
            end = text.find("\r\n", at);
            if (end == std::string::npos) {
                ADD_FAILURE() << name << " ends inside a line";
                break;
            }
            lines.push_back(text.substr(at, end - at));
        }
    }
    return lines;
}

std::string TodaysFileName() {
    SYSTEMTIME now;
    // Local time, so a call after midnight names the new day's first file, without a number.
    GetLocalTime(&now);
    char name[64];
    std::snprintf(name, sizeof name, "vornutuneladmin-%04d-%02d-%02d.log", now.wYear, now.wMonth, now.wDay);
    return name;
}
