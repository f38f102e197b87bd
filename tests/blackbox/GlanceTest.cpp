// The tunnel's state at a glance, from outside under Wine: the status line, the book's rows and the running row's
// mark, a listener that is lost, and the row the automatic start selects.
#include "AppDriver.h"
#include "Cases.h"
#include "FakeBridge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {
const std::string FailedTitle = "VornuTunel Admin v.2.0 - Помилка запуску";
const std::string FailedTip = "Vornu Tunnel: Помилка запуску";

// A bridge that answers OK and echoes, for as many sessions as come.
class EchoBridge {
public:
    ~EchoBridge() { bridge.StopSessions(); }
    int Port() const { return bridge.Port(); }

private:
    TFakeBridge bridge{AnswerThenEcho({}, 15000)};
};

struct Shown {
    Shown(const char *name, const std::string &kassaId) : run(name, kassaId, TwoShops, bridge.Port()) {
        run.app.Tray(WM_LBUTTONUP);
        WaitUntil([&] { return IsWindowVisible(run.app.Main()) != 0; });
    }
    EchoBridge bridge;
    Launched run;
};

// A client that has had one echo through the tunnel.
TTestSocket EchoedClient(int port) {
    TTestSocket client = TTestSocket::Connect(port);
    client.SendAll(std::string(1024, 'x'));
    EXPECT_EQ(client.ReadExactly(1024).size(), 1024u);
    return client;
}

RECT PlaceIn(HWND window, HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT *>(&r), 2);
    return r;
}

std::string StatusLine(const App &app) {
    return TextOf(app.Control(ID_STATUS_LINE));
}

// Whether the row's ink is that of its texts drawn bold rather than regular, in the fonts of this machine. Neither
// "more ink" nor "wider" holds for every face: a hinted face at this size may give bold the regular advances, and
// less dark ink.
bool DrawnBold(const RowInk &row, const std::vector<std::string> &texts) {
    const int regular = InkOfTexts(texts, false).count, bold = InkOfTexts(texts, true).count;
    EXPECT_NE(regular, bold) << "this machine's face draws bold as it draws regular";
    return std::abs(row.count - bold) < std::abs(row.count - regular);
}
const std::vector<std::string> ShopOne{"k1", "Shop One"}, ShopTwo{"k2", "Shop Two"};

TEST(Glance, StatusLineShowsTheRunningTunnelBesideTheLoggingSwitch) {
    Shown shown("status-line", "k2");
    App &app = shown.run.app;
    ASSERT_TRUE(app.Main());
    HWND status = app.Control(ID_STATUS_LINE);
    ASSERT_TRUE(status) << "no status line";
    EXPECT_TRUE(IsWindowVisible(status));

    // In the band between the logging switch and the clear button, clear of every other control.
    RECT client{}, line = PlaceIn(app.Main(), status), check = PlaceIn(app.Main(), app.Control(ID_LOGGING)),
                   clear = PlaceIn(app.Main(), app.Control(ID_CLEAR_LOG));
    GetClientRect(app.Main(), &client);
    EXPECT_GE(line.left, check.right);
    EXPECT_LE(line.right, clear.left);
    EXPECT_EQ(line.top, check.top);
    EXPECT_EQ(line.bottom, check.bottom);
    for (HWND child = GetWindow(app.Main(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT other = PlaceIn(app.Main(), child), overlap{};
        if (child != status && IsWindowVisible(child)) {
            EXPECT_FALSE(IntersectRect(&overlap, &line, &other)) << "overlaps control " << GetDlgCtrlID(child);
        }
    }

    const struct {
        const char *what;
        std::function<void()> act;
        std::string text;
    } steps[] = {
        {"no client yet", [] {}, "• 0 з'єднань · відпр. 0 Б · отрим. 0 Б"},
        {"one client", [&] { EchoedClient(shown.run.port).Close(); }, "• 0 з'єднань · відпр. 1,0 КБ · отрим. 1,0 КБ"},
        {"stopped",
         [&] {
             app.Select(1);
             app.Command(ID_START);
         },
         ""},
    };
    UiFontAt font(96);
    for (const auto &step : steps) {
        step.act();
        EXPECT_TRUE(WaitUntil([&] { return StatusLine(app) == step.text; })) << step.what << ": " << StatusLine(app);
        EXPECT_LE(font.Extent(step.text).cx, line.right - line.left) << step.what << ": the text does not fit";
    }
    ExpectCleanExit(app);
}

TEST(Glance, BookStartsItsIdsAtTheListsEdgeWithoutAScrollBarAndOnlyTheRunningRowIsBold) {
    Shown shown("book-rows", "k2");
    App &app = shown.run.app;
    ASSERT_TRUE(app.Main());
    ExpectColumnsFillTheList(app, "two computers");

    app.Select(-1); // the selection's colours would hide the ink
    RowInk running, other;
    EXPECT_TRUE(WaitUntil([&] { return DrawnBold(running = app.Ink(1), ShopTwo); }))
        << "the running row is not bold: " << running.count << " dark pixels";
    EXPECT_FALSE(DrawnBold(other = app.Ink(0), ShopOne)) << "another row is bold";
    app.Select(1);
    app.Command(ID_START); // stops the tunnel
    ASSERT_TRUE(WaitUntil([&] { return TextOf(app.Control(ID_START)) == "Старт"; }));
    app.Select(-1);
    RowInk stopped;
    EXPECT_TRUE(WaitUntil([&] { return !DrawnBold(stopped = app.Ink(1), ShopTwo); }))
        << "the stopped row stays bold: " << stopped.count << " dark pixels";
    EXPECT_FALSE(DrawnBold(app.Ink(0), ShopOne)) << "another row changed";
    // The ID's first stroke lies where the list's text begins, a few pixels in, on every row: no picture slot.
    for (const RowInk &row : {running, other, stopped}) {
        EXPECT_GE(row.left, 0);
        EXPECT_LE(row.left, 8) << "the ID is indented";
    }
    ExpectCleanExit(app);
}

// The bridge's address answers, but not in TLS: the window and the tray say the link failed, never that the bridge
// gave no answer.
TEST(Glance, AFailedTlsLinkShowsAsItsOwnTrouble) {
    // Takes the client's hello and closes, as a bridge without a TLS front does with a line it cannot read; the hello
    // taken, the close is no reset.
    TFakeBridge plain([](TTestSocket &session, int) {
        std::string hello;
        session.ReadSome(hello, 4096, 15000);
    });
    const int port = FreshPort();
    std::string ini = Ini(port, "k1", TwoShops, plain.Port());
    ini.insert(ini.find("[bridge]\r\n") + 10, "tls=1\r\n");
    CaseFolder folder("tls-trouble");
    folder.WriteIni(ini);
    App app(folder);
    ASSERT_TRUE(app.Main());
    ASSERT_TRUE(WaitUntil([&] { return Listening(port); }));
    TTestSocket client = TTestSocket::Connect(port);
    bool closed = false;
    const std::string said = client.ReadUntilClosed(closed);
    EXPECT_EQ(said.rfind("ПОМИЛКА: Виняток підключення - TLS: ", 0), 0u) << said;
    const std::string detail = "TLS: збій рукостискання"; // the first line gives up its end to it
    const std::string tip = std::string("Vornu Tunnel: Тунель (TLS) для: Shop One").substr(0, 62 - detail.size()) +
                            "\n" + detail;
    EXPECT_TRUE(WaitUntil([&] { return app.TrayTip() == tip; })) << app.TrayTip();
    EXPECT_TRUE(WaitUntil([&] { return app.TrayLamp() == "amber"; })) << app.TrayLamp();
    app.Tray(WM_LBUTTONUP);
    const std::string status = "! TLS: збій рукостискання · 0 з'єднань";
    EXPECT_TRUE(WaitUntil([&] { return StatusLine(app) == status; })) << StatusLine(app);
    RECT line{};
    GetClientRect(app.Control(ID_STATUS_LINE), &line);
    EXPECT_LE(UiFontAt(96).Extent(status).cx, line.right) << "the text does not fit";
    ExpectCleanExit(app);
}

TEST(Glance, ALostListenerShowsTheFailedStateEverywhere) {
    Shown shown("listener-lost", "k1");
    App &app = shown.run.app;
    const int port = shown.run.port;
    ASSERT_TRUE(app.Main());
    TTestSocket client = EchoedClient(port);
    ASSERT_TRUE(WaitUntil([&] { return app.TrayTip().find("Клієнтів: 1") != std::string::npos; })) << app.TrayTip();
    ASSERT_EQ(app.TrayLamp(), "green");
    app.Select(-1);
    ASSERT_TRUE(WaitUntil([&] { return DrawnBold(app.Ink(0), ShopOne); })) << "the running row is not bold";

    SOCKET taken = app.TakeListener(port);
    ASSERT_NE(taken, INVALID_SOCKET) << "the program's listener was not found";
    // The listener notices only at its next accept; the port stays held, so listening again fails.
    int error = 0;
    TTestSocket knock = TTestSocket::TryConnect(port, error);
    EXPECT_TRUE(WaitUntil([&] { return TextOf(app.Main()) == FailedTitle; }, 30000)) << TextOf(app.Main());
    EXPECT_TRUE(WaitUntil([&] { return app.TrayTip() == FailedTip; })) << app.TrayTip();
    EXPECT_TRUE(WaitUntil([&] { return app.TrayLamp() == "red"; })) << app.TrayLamp();
    EXPECT_TRUE(WaitUntil([&] { return StatusLine(app).empty(); })) << StatusLine(app);
    EXPECT_TRUE(WaitUntil([&] { return !DrawnBold(app.Ink(0), ShopOne); })) << "the row keeps its mark";
    EXPECT_EQ(TextOf(app.Control(ID_START)), "Старт");
    EXPECT_TRUE(IsWindowEnabled(app.Control(ID_PORT)));
    knock.Close();
    closesocket(taken);
    ExpectCleanExit(app);
}

struct AutoSelectCase {
    const char *what;
    std::string kassaId, computers;
    int selected;
};

TEST(Glance, TheAutomaticStartSelectsTheRunningComputersRow) {
    const AutoSelectCase cases[] = {
        {"a book of one", "k1", "k1=Shop One\r\n", 0},
        {"the second of two", "k2", TwoShops, 1},
        {"an ID the book does not hold", "k9", TwoShops, -1},
        // The start button compares the IDs exactly: this row would start its own tunnel, not stop the running one.
        {"a row whose ID differs in case", "K2", TwoShops, -1},
    };
    for (const AutoSelectCase &c : cases) {
        Launched run("auto-select", c.kassaId, c.computers);
        App &app = run.app;
        ASSERT_TRUE(app.Main()) << c.what;
        ASSERT_TRUE(WaitUntil([&] { return TextOf(app.Control(ID_START)) == "Зупинити"; })) << c.what;
        EXPECT_EQ(app.SelectedRow(), c.selected) << c.what;
        if (c.selected < 0) {
            ExpectCleanExit(app);
            continue;
        }
        // Stop, then start again, with nothing chosen by hand.
        for (const char *button : {"Старт", "Зупинити"}) {
            app.Command(ID_START);
            EXPECT_TRUE(WaitUntil([&] { return TextOf(app.Control(ID_START)) == button; })) << c.what << ": " << button;
        }
        Box box = app.WaitBox(0);
        EXPECT_EQ(box.text, "") << c.what;
        if (box.window)
            Answer(box, IDOK);
        ExpectCleanExit(app);
    }
}
} // namespace
