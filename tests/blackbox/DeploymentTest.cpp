// The program as an administrator deploys it, from outside under Wine: the bridge settings window, the protected
// password, a folder that cannot be written, the listener's reach, a high-DPI screen and the version resource.
#include "AppDriver.h"
#include "Cases.h"
#include "FakeBridge.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <fstream>
#include <iterator>
#include <mutex>

namespace {
const char *const BridgeDialogClass = "VornuBridgeDlgClass";
const char *const ComputerDialogClass = "VornuComputerDlgClass";

struct BridgeEntry {
    std::string host, port, password;
    bool loopbackOnly = false;
};

// Opens "Міст...", fills it and presses OK. Returns the box that followed, if any; `dialogOpen` tells whether the
// dialog stayed.
Box SubmitBridgeDialog(const App &app, const BridgeEntry &entry, bool &dialogOpen) {
    app.Command(ID_BRIDGE);
    HWND dialog = app.WaitWindow(BridgeDialogClass);
    dialogOpen = dialog != nullptr;
    if (!dialog)
        return {};
    SetText(GetDlgItem(dialog, ID_BRIDGE_HOST), entry.host);
    SetText(GetDlgItem(dialog, ID_BRIDGE_PORT), entry.port);
    SetText(GetDlgItem(dialog, ID_BRIDGE_PASSWORD), entry.password);
    SendMessageA(GetDlgItem(dialog, ID_BRIDGE_LOOPBACK), BM_SETCHECK, entry.loopbackOnly ? BST_CHECKED : BST_UNCHECKED,
                 0);
    PostMessageA(dialog, WM_COMMAND, ID_BRIDGE_OK, 0);
    Box box;
    WaitUntil([&] { return !IsWindow(dialog) || (box = app.WaitBox(0)).window; });
    dialogOpen = IsWindow(dialog) != 0;
    if (!dialogOpen && !box.window) {
        EXPECT_TRUE(app.Settle()); // the settings are saved after the dialog has gone
        box = app.WaitBox(0);
    }
    return box;
}

void CloseDialog(const App &app, const char *className, int cancelId) {
    HWND dialog = app.WaitWindow(className);
    PostMessageA(dialog, WM_COMMAND, cancelId, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog); })) << className;
}

// Starts the tunnel for the first row and waits until it listens.
void StartFirstRow(const App &app) {
    app.Select(0);
    app.Command(ID_START);
    EXPECT_TRUE(WaitUntil([&] { return TextOf(app.Control(ID_START)) == "Зупинити"; }));
}

std::string Value(const std::vector<std::string> &entries, const std::string &key) {
    for (const std::string &entry : entries)
        if (entry.rfind(key + "=", 0) == 0)
            return entry.substr(key.size() + 1);
    return "(none)";
}

struct BridgeCheckCase {
    const char *what;
    BridgeEntry entry;
    std::string refusal; // empty: accepted
};

TEST(Bridge, DialogChecksItsFieldsAndOpensOnlyWhileNoTunnelRuns) {
    Launched run("bridge-dialog", "k1");
    App &app = run.app;
    ASSERT_TRUE(app.Main());
    ASSERT_TRUE(WaitUntil([&] { return TextOf(app.Control(ID_START)) == "Зупинити"; }));
    EXPECT_FALSE(IsWindowEnabled(app.Control(ID_BRIDGE))) << "a running tunnel keeps its bridge";
    app.Command(ID_BRIDGE);
    ASSERT_TRUE(app.HandledPosted());
    EXPECT_EQ(app.FindWindowOfClass(BridgeDialogClass), nullptr) << "opened while a tunnel runs";
    app.Select(0);
    app.Command(ID_START);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(app.Control(ID_BRIDGE)) != 0; }));

    app.Command(ID_BRIDGE);
    HWND dialog = app.WaitWindow(BridgeDialogClass);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(TextOf(dialog), "Налаштування мосту");
    EXPECT_EQ(TextOf(GetDlgItem(dialog, ID_BRIDGE_HOST)), "127.0.0.1");
    EXPECT_EQ(TextOf(GetDlgItem(dialog, ID_BRIDGE_PORT)), "7500");
    EXPECT_EQ(TextOf(GetDlgItem(dialog, ID_BRIDGE_PASSWORD)), "") << "the password is never shown";
    EXPECT_TRUE(GetWindowLongA(GetDlgItem(dialog, ID_BRIDGE_PASSWORD), GWL_STYLE) & ES_PASSWORD);
    EXPECT_EQ(SendMessageA(GetDlgItem(dialog, ID_BRIDGE_LOOPBACK), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    CloseDialog(app, BridgeDialogClass, ID_BRIDGE_CANCEL);

    const std::string badPort = "Введіть коректний порт мосту (1-65535)!";
    const BridgeCheckCase cases[] = {
        {"empty host", {"", "7500", ""}, "Адреса мосту не може бути порожньою!"},
        {"blank host", {" \t ", "7500", ""}, "Адреса мосту не може бути порожньою!"},
        {"blank inside the host", {"relay host", "7500", ""}, "Адреса мосту не може містити пробілів!"},
        {"empty port", {"relay", "", ""}, badPort},
        {"port 0", {"relay", "0", ""}, badPort},
        {"port 65536", {"relay", "65536", ""}, badPort},
        {"port not a number", {"relay", "75a", ""}, badPort},
        {"host and port trimmed, password kept", {" relay.example ", " 7600 ", ""}, ""},
    };
    for (const BridgeCheckCase &c : cases) {
        bool dialogOpen = false;
        Box box = SubmitBridgeDialog(app, c.entry, dialogOpen);
        ExpectBox(box, c.refusal.empty() ? "" : "Помилка", c.refusal, c.what, BridgeDialogClass);
        EXPECT_EQ(dialogOpen, !c.refusal.empty()) << c.what;
        if (box.window)
            Answer(box, IDOK);
        if (dialogOpen)
            CloseDialog(app, BridgeDialogClass, ID_BRIDGE_CANCEL);
    }
    std::vector<std::string> bridge = Section(run.folder.ReadIni(), "bridge");
    EXPECT_EQ(Value(bridge, "host"), "relay.example");
    EXPECT_EQ(Value(bridge, "port"), "7600");
    EXPECT_EQ(Value(bridge, "password"), Password) << "no new password typed: the old one stays";
    EXPECT_EQ(Value(bridge, "password_protected"), "(none)");
    ExpectCleanExit(app);
}

// A bridge that records every request line, answers OK and echoes.
class RecordingBridge {
public:
    RecordingBridge()
        : bridge([this](TTestSocket &side, int) {
              std::string line = side.ReadLine(15000);
              {
                  std::lock_guard<std::mutex> hold(lock);
                  requests.push_back(line);
              }
              side.SendAll("OK\r\n");
              std::string data;
              while (side.ReadSome(data, 4096, 15000) == TTestSocket::kGotData && side.SendAll(data))
                  data.clear();
          }) {}
    int Port() const { return bridge.Port(); }
    // Sends bytes through the tunnel on the local port and returns the request line the bridge got for them.
    std::string RequestThrough(int localPort) {
        TTestSocket client = TTestSocket::Connect(localPort);
        client.SendAll("ping");
        EXPECT_EQ(client.ReadExactly(4), "ping");
        std::lock_guard<std::mutex> hold(lock);
        return requests.empty() ? "" : requests.back();
    }

private:
    std::mutex lock;
    std::vector<std::string> requests;
    TFakeBridge bridge;
};

TEST(Bridge, PasswordSetInTheWindowReachesTheBridgeAndNoFileHoldsItInClear) {
    RecordingBridge bridge;
    int port = FreshPort();
    CaseFolder folder("bridge-password");
    folder.WriteIni(Ini(port, "", TwoShops, bridge.Port()));
    const std::string typed = "n3w-Secret|2";
    {
        App app(folder);
        ASSERT_TRUE(app.Main());
        StartFirstRow(app);
        EXPECT_EQ(bridge.RequestThrough(port), "REQ_CONNECT|k1|" + Password + "\r\n") << "a plain password still works";
        app.Command(ID_START); // the selected row's tunnel stops
        ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(app.Control(ID_BRIDGE)) != 0; }));
        bool dialogOpen = true;
        Box box = SubmitBridgeDialog(app, {"127.0.0.1", std::to_string(bridge.Port()), typed}, dialogOpen);
        EXPECT_EQ(box.window, nullptr) << box.text;
        EXPECT_FALSE(dialogOpen);
        std::string ini = folder.ReadIni();
        EXPECT_EQ(ini.find("n3w-Secret"), std::string::npos) << ini;
        EXPECT_EQ(Value(Section(ini, "bridge"), "password"), "(none)") << ini;
        EXPECT_NE(Value(Section(ini, "bridge"), "password_protected"), "(none)") << ini;
        StartFirstRow(app);
        EXPECT_EQ(bridge.RequestThrough(port), "REQ_CONNECT|k1|" + typed + "\r\n");
        EXPECT_EQ(TextOf(app.Control(ID_LOG)).find("n3w"), std::string::npos);
        ExpectCleanExit(app);
    }
    App again(folder); // starts the tunnel of k1 at once, with the password read back from its protected form
    ASSERT_TRUE(again.Main());
    ASSERT_TRUE(WaitUntil([&] { return Listening(port); }));
    EXPECT_EQ(bridge.RequestThrough(port), "REQ_CONNECT|k1|" + typed + "\r\n");
    ExpectCleanExit(again);
}

// The program's folder is made read-only, as Program Files is for a standard user; APPDATA is a folder of the case.
class ReadOnlyFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char saved[MAX_PATH] = "";
        hadAppData = GetEnvironmentVariableA("APPDATA", saved, sizeof saved) > 0;
        savedAppData = saved;
        appData = CaseFolder("appdata").Path();
        DeleteFileA(PerUserFile().c_str());
        RemoveDirectoryA((appData + "\\VornuTunel").c_str());
        SetEnvironmentVariableA("APPDATA", appData.c_str()); // the program inherits it
        folder.WriteIni(Ini(FreshPort(), "", TwoShops));
        original = folder.ReadIni();
        if (!SetFolderWritable(folder.Path(), false))
            GTEST_SKIP() << "this user can write a read-only folder";
    }
    void TearDown() override {
        SetFolderWritable(folder.Path(), true);
        SetFolderWritable(appData, true);
        SetEnvironmentVariableA("APPDATA", hadAppData ? savedAppData.c_str() : nullptr);
    }
    std::string PerUserFile() const { return appData + "\\VornuTunel\\vornutuneladmin.ini"; }
    std::string PerUserIni() const {
        std::ifstream in(PerUserFile(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Adds a computer through the dialog and returns the box that followed, if any.
    static Box AddComputer(const App &app, const std::string &id) {
        app.Command(ID_ADD);
        HWND dialog = app.WaitWindow(ComputerDialogClass);
        SetText(GetDlgItem(dialog, ID_DLG_ID), id);
        SetText(GetDlgItem(dialog, ID_DLG_NAME), "Shop " + id);
        PostMessageA(dialog, WM_COMMAND, ID_DLG_OK, 0);
        EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog); })) << id;
        EXPECT_TRUE(app.Settle()); // the book is saved after the dialog has gone
        return app.WaitBox(0);
    }

    CaseFolder folder{"read-only"};
    std::string appData, savedAppData, original;
    bool hadAppData = false;
};

using Rows = std::vector<std::pair<std::string, std::string>>;
const Rows ThreeShops = {{"k1", "Shop One"}, {"k2", "Shop Two"}, {"k3", "Shop k3"}};

TEST_F(ReadOnlyFolder, SettingsMoveToThePerUserFileAndTheBookSurvivesARestart) {
    {
        App app(folder);
        ASSERT_TRUE(app.Main());
        EXPECT_EQ(app.Rows(), (Rows{{"k1", "Shop One"}, {"k2", "Shop Two"}})) << "the file beside the program is read";
        EXPECT_EQ(app.WaitBox(0).window, nullptr);
        EXPECT_EQ(AddComputer(app, "k3").window, nullptr);
        EXPECT_EQ(Section(PerUserIni(), "computers"),
                  (std::vector<std::string>{"k1=Shop One", "k2=Shop Two", "k3=Shop k3"}));
        EXPECT_EQ(Value(Section(PerUserIni(), "bridge"), "password"), Password);
        ExpectCleanExit(app);
    }
    App again(folder);
    ASSERT_TRUE(again.Main());
    EXPECT_EQ(again.Rows(), ThreeShops);
    ExpectCleanExit(again);
    EXPECT_EQ(folder.ReadIni(), original) << "the file beside the program is left as it was";
}

TEST_F(ReadOnlyFolder, NoPlaceToWriteShowsOneErrorBoxAndKeepsTheBook) {
    if (!SetFolderWritable(appData, false))
        GTEST_SKIP() << "this user can write a read-only folder";
    App app(folder);
    ASSERT_TRUE(app.Main());
    Box box = app.WaitBox();
    EXPECT_EQ(box.caption, "Помилка");
    EXPECT_EQ(box.text.rfind("Не вдалося зберегти налаштування.", 0), 0u) << box.text;
    EXPECT_NE(box.text.find(folder.Path()), std::string::npos) << box.text;
    EXPECT_NE(box.text.find(PerUserFile()), std::string::npos) << box.text;
    Answer(box, IDOK);
    EXPECT_EQ(AddComputer(app, "k3").window, nullptr) << "one box, not one per save";
    EXPECT_EQ(app.Rows(), ThreeShops);
    ExpectCleanExit(app);
}

// An IPv4 address of this machine other than 127.0.0.1: its network address, or another loopback one.
std::string OtherAddressOfThisMachine() {
    char host[256] = "";
    addrinfo hints{}, *found = nullptr;
    hints.ai_family = AF_INET;
    std::string other = "127.0.0.2";
    if (gethostname(host, sizeof host) == 0 && getaddrinfo(host, nullptr, &hints, &found) == 0) {
        for (addrinfo *a = found; a; a = a->ai_next) {
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr, text, sizeof text);
            if (std::string(text) != "127.0.0.1") {
                other = text;
                break;
            }
        }
        freeaddrinfo(found);
    }
    return other;
}

TEST(Tunnel, LoopbackOnlyRefusesTheMachinesOtherAddress) {
    const std::string other = OtherAddressOfThisMachine();
    for (bool loopbackOnly : {false, true}) {
        SCOPED_TRACE(loopbackOnly ? "this computer only" : "every interface");
        Launched run("loopback", "");
        App &app = run.app;
        ASSERT_TRUE(app.Main());
        bool dialogOpen = true;
        EXPECT_EQ(SubmitBridgeDialog(app, {"127.0.0.1", "7500", "", loopbackOnly}, dialogOpen).window, nullptr);
        EXPECT_EQ(Value(Section(run.folder.ReadIni(), "local"), "bind"), loopbackOnly ? "127.0.0.1" : "(none)");
        StartFirstRow(app);
        int error = 0;
        EXPECT_TRUE(TTestSocket::TryConnect(run.port, error, "127.0.0.1").Valid());
        bool reached = TTestSocket::TryConnect(run.port, error, other).Valid();
        EXPECT_EQ(reached, !loopbackOnly) << other;
        if (!reached) {
            EXPECT_EQ(error, 10061) << other << ": refused, not unanswered";
        }
        ExpectCleanExit(app);
    }
}

// The program's window font at this DPI, made here as the program makes it, selected into a screen DC.
class UiFontAt {
public:
    explicit UiFontAt(int dpi)
        : dc(GetDC(nullptr)), font(CreateFontA(-MulDiv(12, dpi, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                               DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                               DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Segoe UI")),
          old(SelectObject(dc, font)) {}
    ~UiFontAt() {
        SelectObject(dc, old);
        DeleteObject(font);
        ReleaseDC(nullptr, dc);
    }
    UiFontAt(const UiFontAt &) = delete;
    UiFontAt &operator=(const UiFontAt &) = delete;
    SIZE Extent(const std::string &text) const {
        RECT drawn{0, 0, 0, 0};
        DrawTextA(dc, text.c_str(), -1, &drawn, DT_SINGLELINE | DT_CALCRECT);
        return {drawn.right, drawn.bottom};
    }

private:
    HDC dc;
    HFONT font;
    HGDIOBJ old;
};

// Every visible control lies inside its window's client area, and a label's or button's text fits it when drawn
// with the program's font at this DPI.
void ExpectControlsFit(HWND window, int dpi, const std::string &what) {
    RECT client{};
    GetClientRect(window, &client);
    UiFontAt font(dpi);
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child))
            continue;
        RECT r{};
        GetWindowRect(child, &r);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT *>(&r), 2);
        char className[64] = "";
        GetClassNameA(child, className, sizeof className);
        std::string text = TextOf(child), where = what + ": " + className + " \"" + text + "\"";
        EXPECT_GE(r.left, 0) << where;
        EXPECT_GE(r.top, 0) << where;
        EXPECT_LE(r.right, client.right) << where;
        EXPECT_LE(r.bottom, client.bottom) << where;
        bool labelOrButton = !lstrcmpiA(className, "Static") || !lstrcmpiA(className, "Button");
        if (!labelOrButton || text.empty())
            continue;
        SIZE drawn = font.Extent(text);
        LONG style = GetWindowLongA(child, GWL_STYLE);
        bool checkBox = !lstrcmpiA(className, "Button") && (style & BS_TYPEMASK) == BS_AUTOCHECKBOX;
        int room = (r.right - r.left) - (checkBox ? MulDiv(18, dpi, 96) : 0);
        EXPECT_LE(drawn.cx, room) << where;
        EXPECT_LE(drawn.cy, r.bottom - r.top) << where;
    }
}

void ExpectOuterSize(HWND window, int width, int height, const std::string &what) {
    RECT r{};
    GetWindowRect(window, &r);
    EXPECT_EQ(r.right - r.left, width) << what;
    EXPECT_EQ(r.bottom - r.top, height) << what;
}

TEST(Screen, At144DpiEveryWindowIsOneAndAHalfTimesItsSizeAndNothingIsClipped) {
    const int dpi = 144;
    ScreenDpi screen(dpi);
    SetProcessDPIAware(); // the program's windows are read in the screen's pixels
    Launched run("high-dpi", "");
    App &app = run.app;
    ASSERT_TRUE(app.Main());
    app.Tray(WM_LBUTTONUP);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(app.Main()) != 0; }));
    ExpectOuterSize(app.Main(), 975, 750, "main window");
    ExpectControlsFit(app.Main(), dpi, "main window");
    RECT row = app.RowRect(0);
    EXPECT_GE(row.bottom - row.top, UiFontAt(dpi).Extent("ID").cy) << "a row holds a line of the scaled font";

    // Outer sizes and the place of the button that closes each, 1.5 times their 96-DPI values.
    const struct {
        const char *className;
        int command, width, height, close;
        RECT closeButton;
    } dialogs[] = {
        {ComputerDialogClass, ID_ADD, 525, 285, ID_DLG_CANCEL, {345, 173, 465, 211}},
        {BridgeDialogClass, ID_BRIDGE, 525, 435, ID_BRIDGE_CANCEL, {345, 323, 465, 361}},
        {"VornuAboutDlgClass", ID_TRAY_ABOUT, 510, 345, ID_ABOUT_OK, {180, 233, 300, 271}},
    };
    for (const auto &d : dialogs) {
        app.Command(d.command);
        HWND dialog = app.WaitWindow(d.className);
        ASSERT_TRUE(dialog) << d.className;
        ExpectOuterSize(dialog, d.width, d.height, d.className);
        RECT button{};
        GetWindowRect(GetDlgItem(dialog, d.close), &button);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&button), 2);
        EXPECT_TRUE(EqualRect(&button, &d.closeButton))
            << d.className << ": " << button.left << "," << button.top << " " << button.right << "," << button.bottom;
        ExpectControlsFit(dialog, dpi, d.className);
        CloseDialog(app, d.className, d.close);
    }

    app.Tray(WM_RBUTTONUP);
    HWND menu = app.WaitWindow("#32768");
    ASSERT_TRUE(menu);
    RECT r{};
    GetWindowRect(menu, &r);
    EXPECT_GE(r.right - r.left, 240) << "menu items 160 wide at 96 DPI";
    EXPECT_GE(r.bottom - r.top, 3 * 48) << "three items 32 high at 96 DPI";
    PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(menu); }));
    ExpectCleanExit(app);
}

TEST(Screen, MovedToAScreenOfAnotherDpiTheWindowTakesItsSizes) {
    Launched run("dpi-change", "");
    App &app = run.app;
    ASSERT_TRUE(app.Main());
    app.Tray(WM_LBUTTONUP);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(app.Main()) != 0; }));
    RECT before{};
    GetWindowRect(app.Main(), &before);
    app.TellDpiChanged(144, {before.left, before.top, before.left + 975, before.top + 750});
    ExpectOuterSize(app.Main(), 975, 750, "main window");
    RECT client{}, start{};
    GetClientRect(app.Main(), &client);
    GetWindowRect(app.Control(ID_START), &start);
    MapWindowPoints(nullptr, app.Main(), reinterpret_cast<POINT *>(&start), 2);
    const RECT expected{client.right - 183, 30, client.right - 183 + 165, 30 + 45}; // (w - 122, 20, 110, 30) x 1.5
    EXPECT_TRUE(EqualRect(&start, &expected))
        << start.left << "," << start.top << " " << start.right << "," << start.bottom;
    ExpectControlsFit(app.Main(), 144, "main window");
    RECT row = app.RowRect(0);
    EXPECT_GE(row.bottom - row.top, UiFontAt(144).Extent("ID").cy) << "the list has the new font";
    app.Command(ID_ADD);
    HWND dialog = app.WaitWindow(ComputerDialogClass);
    ASSERT_TRUE(dialog);
    ExpectOuterSize(dialog, 525, 285, "a dialog opened afterwards");
    CloseDialog(app, ComputerDialogClass, ID_DLG_CANCEL);
    ExpectCleanExit(app);
}

TEST(Program, VersionResourceSaysWhatTheAboutWindowSays) {
    Launched run("version", "");
    std::string exe = run.folder.Exe();
    DWORD ignored = 0, size = GetFileVersionInfoSizeA(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoA(exe.c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 2));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 2));
    WORD *translation = nullptr;
    ASSERT_TRUE(
        VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation), &length));
    EXPECT_EQ(translation[0], 0x0422); // Ukrainian
    EXPECT_EQ(translation[1], 1251);
    auto value = [&](const char *name) {
        char *text = nullptr;
        std::string path = std::string("\\StringFileInfo\\042204E3\\") + name;
        return VerQueryValueA(data.data(), path.c_str(), reinterpret_cast<void **>(&text), &length) && text
                   ? std::string(text)
                   : std::string("(none)");
    };

    App &app = run.app;
    ASSERT_TRUE(app.Main());
    ASSERT_TRUE(app.ChooseTrayItem(0));
    HWND about = app.WaitWindow("VornuAboutDlgClass");
    ASSERT_TRUE(about);
    std::vector<std::string> lines;
    for (HWND child = GetWindow(about, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        lines.push_back(TextOf(child));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(value("ProductName"), lines[0]);
    EXPECT_EQ("v. " + value("ProductVersion").substr(0, 3), lines[1]);
    EXPECT_NE(value("FileDescription").find(lines[2]), std::string::npos) << value("FileDescription");
    EXPECT_EQ(value("LegalCopyright"), lines[4]);
    EXPECT_EQ(value("FileVersion"), "2.0.0.0");
    EXPECT_EQ(value("OriginalFilename"), "VornuTunelAdmin.exe");
    PostMessageA(about, WM_COMMAND, ID_ABOUT_OK, 0);
    ExpectCleanExit(app);
}
} // namespace
