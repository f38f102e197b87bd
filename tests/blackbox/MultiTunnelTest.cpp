// Computers with local ports of their own, from outside: the computer dialog's port field, the "ports" section, and
// tunnels that run side by side.
#include "AppDriver.h"
#include "Cases.h"

#include "FakeBridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace {

// Also the owner expected of every refusal box: a refusal has to belong to the dialog, not to the
// main window.
const char *const DialogClass = "VornuComputerDlgClass";
// One program runs through all the cases in order, and each accepted case changes the book the
// later ones see: k3 and k4 are appended as rows 2 and 3, and the last case takes k2's port away.
// A case that is added, removed or moved can change the row numbers and the ini entries checked
// after the loop.
TEST(OwnPort, DialogChecksThePortAndTheIniKeepsOnlyOwnPorts) {
    // `taken` is k2's own port from the start, written to the ini below; `other` is the one k4
    // gets.
    const int taken = FreshPort(), other = FreshPort();
    CaseFolder folder("own-port-dialog");
    folder.WriteIni(Ini(FreshPort(), "", TwoShops) + "[ports]\r\nk2=" + std::to_string(taken) + "\r\n");
    App app(folder);
    ASSERT_TRUE(app.Main());
    const std::string badPort = "Введіть коректний локальний порт (1-65535) або залиште поле порожнім!";
    const std::string takenText = "Порт " + std::to_string(taken) + " вже має комп'ютер k2!";
    // An empty refusal means the dialog must accept the input and close. shownPort is compared
    // only on an edit. The cases refused with takenText need k2 to hold its port still, so the
    // case that empties it has to come after them.
    const struct {
        const char *what;
        int row; // -1: add
        std::string id, port, shownPort, refusal;
    } cases[] = {
        {"edit shows the own port", 1, "", std::to_string(taken), std::to_string(taken), ""},
        {"edit shows nothing for the common port", 0, "", "", "", ""},
        {"add on the common port", -1, "k3", "", "", ""},
        {"add with a port of its own, blanks around", -1, "k4", " " + std::to_string(other) + " ", "", ""},
        {"port 0", -1, "k5", "0", "", badPort},
        {"port above 65535", -1, "k5", "65536", "", badPort},
        {"not a number", -1, "k5", "35a", "", badPort},
        {"another computer's port", -1, "k5", std::to_string(taken), "", takenText},
        {"another computer's port on edit", 0, "", std::to_string(taken), "", takenText},
        {"the edited computer's own port back to common", 1, "", "", std::to_string(taken), ""},
    };
    for (const auto &c : cases) {
        if (c.row >= 0)
            app.Select(c.row);
        // Without a row the dialog opens for a new computer; with one it opens filled from the row
        // selected just above.
        app.Command(c.row >= 0 ? ID_EDIT : ID_ADD);
        HWND dialog = app.WaitWindow(DialogClass);
        ASSERT_TRUE(dialog) << c.what;
        // Read before ConfirmDialog, which puts the case's own port into this field.
        if (c.row >= 0) {
            EXPECT_EQ(TextOf(GetDlgItem(dialog, ID_DLG_PORT)), c.shownPort) << c.what;
        }
        bool dialogOpen = false;
        // An edit hands back the name the dialog already shows, so that only the port changes; an
        // added computer gets an empty name, which is why k3 is expected as "k3=" at the end.
        Box box =
            ConfirmDialog(app, c.id, c.row >= 0 ? TextOf(GetDlgItem(dialog, ID_DLG_NAME)) : "", &dialogOpen, &c.port);
        EXPECT_EQ(box.text, c.refusal) << c.what;
        // A refused dialog stays open with its input, an accepted one closes.
        EXPECT_EQ(dialogOpen, !c.refusal.empty()) << c.what;
        if (box.window) {
            EXPECT_EQ(box.caption, "Помилка") << c.what;
            EXPECT_EQ(box.ownerClass, DialogClass) << c.what;
            Answer(box, IDOK);
        }
        // The cancel is only posted, so the window's end has to be waited for; otherwise the next
        // case's WaitWindow could find this dialog instead of its own.
        if (dialogOpen) {
            PostMessageA(dialog, WM_COMMAND, ID_DLG_CANCEL, 0);
            EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog); })) << c.what;
        }
        ASSERT_TRUE(app.Settle());
    }
    // k4 alone is left: k2's port was emptied by the last case, k3 never had one, and no refused
    // k5 got in. The blanks typed around k4's port are not stored.
    EXPECT_EQ(Section(folder.ReadIni(), "ports"), std::vector<std::string>{"k4=" + std::to_string(other)});

    // The rows are k1, k2, k3, k4 by now, so k4 is row 3.
    app.Select(3); // k4
    app.Command(ID_DELETE);
    // The deletion asks first and goes on only with the yes.
    Answer(app.WaitBox(), IDYES);
    EXPECT_TRUE(WaitUntil([&] { return app.Rows().size() == 3; }));
    ASSERT_TRUE(app.Settle());
    // With the last own port gone the section's heading goes too, not just its entry.
    EXPECT_EQ(folder.ReadIni().find("[ports]"), std::string::npos) << folder.ReadIni();
    EXPECT_EQ(Section(folder.ReadIni(), "computers"), (std::vector<std::string>{"k1=Shop One", "k2=Shop Two", "k3="}));
    ExpectCleanExit(app);
}

// The part every window title begins with; Shows adds " - " and the state after it.
const std::string Title = "VornuTunel Admin v.2.0";

// A bridge that answers OK, then the ID the request named, then echoes: a client can tell which computer it
// reached. It keeps every request line.
class NamingBridge {
public:
    // The computer `refused` is not there: its requests get a refusal.
    explicit NamingBridge(std::string refused = "") : refused(std::move(refused)) {}
    // Ends the sessions while the handler's members still exist.
    ~NamingBridge() { bridge.StopSessions(); }
    int Port() const { return bridge.Port(); }
    // Returns a copy made under the lock, as a session may be adding a request while the test
    // reads.
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> hold(lock);
        return requests;
    }

private:
    std::string refused;
    std::mutex lock;
    std::vector<std::string> requests;
    // The handler uses the three members above. Members are destroyed in reverse order, so this
    // one has to stay declared last: it is then built after them and gone before them.
    TFakeBridge bridge{AnswerThenEcho(
        [this](const std::string &request) {
            {
                std::lock_guard<std::mutex> hold(lock);
                requests.push_back(request);
            }
            // "REQ_CONNECT|" is 12 characters long, so the ID starts at index 12 and ends before
            // the next bar: in "REQ_CONNECT|k2|..." that bar is at 14, which gives 2 characters,
            // "k2". A request shorter than 12 characters would make substr throw.
            std::string id = request.substr(12, request.find('|', 12) - 12);
            // The program keeps the OK line to itself; the ID line after it is the first thing the
            // client receives.
            return id == refused ? std::string("NO_SUCH_KASSA\r\n") : "OK\r\n" + id + "\r\n";
        },
        15000)};
};

// The computer a fresh client of the port reaches, and that the bytes come back through it.
std::string ReachedThrough(int port) {
    TTestSocket client = TTestSocket::Connect(port);
    std::string id = client.ReadLine(15000);
    // ReadLine leaves the line end on, so "k2\r\n" is cut to "k2".
    id = id.substr(0, id.find('\r'));
    client.SendAll("ping");
    // Without an echo the result equals no ID, so the caller's comparison fails and its message
    // still names the computer that answered.
    return client.ReadExactly(4) == "ping" ? id : "no echo from " + id;
}

// The log view's whole text, however long.
std::string LogText(const App &app) {
    HWND log = app.Control(ID_LOG);
    // The length is asked for first and the buffer made to fit, with one place more for the
    // closing null. Both messages give up after 5 seconds, so a program that hangs cannot hold the
    // test; a failure here gives an empty text.
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutA(log, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 5000, &length))
        return {};
    std::string text(length + 1, '\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutA(log, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]), SMTO_NORMAL, 5000, &copied);
    // The count leaves out the closing null, so this drops it. Lines logged between the two
    // messages do not fit the buffer and are cut off.
    text.resize(copied);
    return text;
}

// In every test that uses this book k1, k2 and k3 are rows 0, 1 and 2.
const std::string ThreeShops = TwoShops + "k3=Shop Three\r\n";

// The title, the tip's first line (at most 63 characters), the button and the port field.
struct Glance {
    // The title and the tip are given without their fixed beginnings, which Shows puts in front.
    std::string title, tip, button;
    bool portEnabled;
};
bool Shows(const App &app, const Glance &g) {
    MainState s = app.Shown();
    std::string firstLine = s.tip.substr(0, s.tip.find('\n')); // the clients' line may follow
    // The cut applies to the tip with its beginning: "Vornu Tunnel: " takes 14 of the 63, which
    // leaves 49 for g.tip.
    return s.title == Title + " - " + g.title && firstLine == ("Vornu Tunnel: " + g.tip).substr(0, 63) &&
           s.button == g.button && s.portEnabled == g.portEnabled;
}

TEST(OwnPort, TunnelsOnTheirOwnPortsRunSideBySideAndComeBackAtTheNextStart) {
    NamingBridge bridge;
    const int common = FreshPort(), first = FreshPort(), second = FreshPort();
    CaseFolder folder("side-by-side");
    // k1 gets `first` and k2 gets `second`; k3 has no port of its own and so runs on the common
    // one.
    folder.WriteIni(WithPorts(Ini(common, "", ThreeShops, bridge.Port()), first, second));
    {
        App app(folder);
        ASSERT_TRUE(app.Main());
        // The log is searched for k2's line further down, so logging has to be on before the
        // tunnels start.
        SendMessageA(app.Control(ID_LOGGING), BM_SETCHECK, BST_CHECKED, 0);
        StartRow(app, 0);
        ASSERT_TRUE(WaitUntil([&] { return Listening(first); }));
        EXPECT_TRUE(WaitUntil([&] {
            return Shows(app, {"Тунель для: Shop One", "Тунель для: Shop One", "Зупинити", true});
        })) << app.Shown()
            << ": one tunnel reads as always; its own port leaves the field free";
        StartRow(app, 1);
        ASSERT_TRUE(WaitUntil([&] { return Listening(second); }));
        const std::string both = "Тунелів: 2 (Shop One, Shop Two)";
        EXPECT_TRUE(WaitUntil([&] { return Shows(app, {both, both, "Зупинити", true}); })) << app.Shown();
        EXPECT_TRUE(Listening(first)) << "the first tunnel goes on";
        EXPECT_EQ(ReachedThrough(first), "k1");
        EXPECT_EQ(ReachedThrough(second), "k2");
        EXPECT_TRUE(WaitUntil([&] {
            return LogText(app).find("] [Admin Server k2] Міст успішно встановлено.") != std::string::npos;
        })) << "beside another tunnel the lines name their computer";

        app.Select(2);
        // ID_START starts or stops depending on the selected row, so the button has to read as a
        // start before the command is sent.
        EXPECT_TRUE(WaitUntil([&] { return TextOf(app.Control(ID_START)) == "Старт"; }))
            << "the button follows the selected row";
        app.Command(ID_START); // on the common port, from the field
        ASSERT_TRUE(WaitUntil([&] { return Listening(common); }));
        const std::string three = "Тунелів: 3 (Shop One, Shop Two, Shop Three)";
        EXPECT_TRUE(WaitUntil([&] { return Shows(app, {three, three, "Зупинити", false}); })) << app.Shown();

        // A session held open while k1's tunnel is stopped. Its ID line is read now, so that the
        // later read gets nothing but the echo of "still".
        TTestSocket staying = TTestSocket::Connect(second);
        EXPECT_EQ(staying.ReadLine(15000), "k2\r\n");
        app.Select(0);
        app.Command(ID_START); // its tunnel runs: stops it
        EXPECT_TRUE(WaitUntil([&] { return !Listening(first); }));
        const std::string left = "Тунелів: 2 (Shop Two, Shop Three)";
        // The button offers a start although two tunnels run, because the selected row 0 is the
        // one just stopped. The port field stays locked by k3's tunnel on the common port.
        EXPECT_TRUE(WaitUntil([&] { return Shows(app, {left, left, "Старт", false}); })) << app.Shown();
        staying.SendAll("still");
        EXPECT_EQ(staying.ReadExactly(5), "still") << "stopping one tunnel leaves the other's sessions";
        EXPECT_EQ(ReachedThrough(second), "k2");
        EXPECT_EQ(ReachedThrough(common), "k3");
        ExpectCleanExit(app);
    }
    const std::string ini = folder.ReadIni();
    const std::vector<std::string> bridgeEntries = Section(ini, "bridge");
    // k3 was started last and becomes kassa_id, k2 ran beside it, and k1, stopped before the end,
    // is in neither entry.
    EXPECT_EQ(std::count(bridgeEntries.begin(), bridgeEntries.end(), "kassa_id=k3"), 1) << ini;
    EXPECT_EQ(std::count(bridgeEntries.begin(), bridgeEntries.end(), "also_running=k2"), 1) << ini;
    EXPECT_EQ(Section(ini, "ports"),
              (std::vector<std::string>{"k1=" + std::to_string(first), "k2=" + std::to_string(second)}));

    // No command is sent in this second run: whatever listens was started from the ini alone.
    App again(folder);
    ASSERT_TRUE(again.Main());
    EXPECT_TRUE(WaitUntil([&] { return Listening(second) && Listening(common); }));
    const std::string back = "Тунелів: 2 (Shop Two, Shop Three)";
    EXPECT_TRUE(WaitUntil([&] { return Shows(again, {back, back, "Зупинити", false}); })) << again.Shown();
    EXPECT_FALSE(Listening(first));
    EXPECT_EQ(ReachedThrough(second), "k2");
    ExpectCleanExit(again);
    // Covers both runs: each request names one of the three computers and carries the same
    // password, whichever port its client used.
    for (const std::string &request : bridge.Requests())
        EXPECT_TRUE(request == "REQ_CONNECT|k2|" + Password + "\r\n" ||
                    request == "REQ_CONNECT|k1|" + Password + "\r\n" ||
                    request == "REQ_CONNECT|k3|" + Password + "\r\n")
            << request;
}

// Tunnels stopped by hand before the end do not start again at the next start: also_running holds exactly the
// tunnels that ran beside kassa_id's when the program ended, and goes when none did; kassa_id's starts as always.
TEST(OwnPort, TunnelsStoppedBeforeTheEndStayStopped) {
    NamingBridge bridge;
    const int first = FreshPort(), second = FreshPort();
    CaseFolder folder("stopped-stay-stopped");
    std::string ini = WithPorts(Ini(FreshPort(), "k1", ThreeShops, bridge.Port()), first, second);
    // The line goes in right before the [computers] heading and so becomes the last one of the
    // section ahead of it, which has to be [bridge].
    ini.insert(ini.find("[computers]"), "also_running=k2\r\n");
    folder.WriteIni(ini);
    {
        App app(folder);
        ASSERT_TRUE(app.Main());
        // k1 comes up through kassa_id and k2 through also_running. Both have to listen before the
        // loop, since ID_START on a row that does not run yet would start it instead.
        ASSERT_TRUE(WaitUntil([&] { return Listening(first) && Listening(second); }));
        for (int row : {1, 0}) {
            app.Select(row);
            app.Command(ID_START); // its tunnel runs: stops it
        }
        EXPECT_TRUE(WaitUntil([&] { return !Listening(first) && !Listening(second); }));
        ExpectCleanExit(app);
    }
    const std::vector<std::string> entries = Section(folder.ReadIni(), "bridge");
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "kassa_id=k1"), 1) << folder.ReadIni();
    // Looks for the key rather than for "also_running=k2", so an entry left with an empty value
    // fails as well.
    EXPECT_TRUE(std::none_of(entries.begin(), entries.end(),
                             [](const std::string &entry) { return entry.rfind("also_running", 0) == 0; }))
        << folder.ReadIni();

    App again(folder);
    ASSERT_TRUE(again.Main());
    // The tunnels beside kassa_id's start before it, so once it listens they would be there.
    ASSERT_TRUE(WaitUntil([&] { return Listening(first); }));
    EXPECT_FALSE(Listening(second)) << "the tunnel stopped by hand came back";
    ExpectCleanExit(again);
}

// The port decides what gives way: the common port typed as another tunnel's own port stops that tunnel.
TEST(OwnPort, StartOnAPortAnotherTunnelUsesStopsThatOne) {
    NamingBridge bridge;
    const int first = FreshPort(), second = FreshPort();
    CaseFolder folder("same-port");
    folder.WriteIni(WithPorts(Ini(FreshPort(), "", ThreeShops, bridge.Port()), first, second));
    App app(folder);
    ASSERT_TRUE(app.Main());
    SendMessageA(app.Control(ID_LOGGING), BM_SETCHECK, BST_CHECKED, 0);
    StartRow(app, 0);
    ASSERT_TRUE(WaitUntil([&] { return Listening(first); }));
    StartRow(app, 1);
    ASSERT_TRUE(WaitUntil([&] { return Listening(second); }));
    app.Tray(WM_LBUTTONUP);
    // k3 has no port of its own, so its start takes the port from this field, which is the one
    // k1's tunnel is listening on.
    SetText(app.Control(ID_PORT), std::to_string(first));
    app.Select(2);
    app.Command(ID_START);
    const std::string two = "Тунелів: 2 (Shop Two, Shop Three)";
    // k1 gave way and k3 took its place, so the count stays at 2. The field is locked now because
    // k3's tunnel uses the port typed in it.
    EXPECT_TRUE(WaitUntil([&] { return Shows(app, {two, two, "Зупинити", false}); })) << app.Shown();
    EXPECT_EQ(ReachedThrough(first), "k3");
    EXPECT_EQ(ReachedThrough(second), "k2");
    EXPECT_NE(LogText(app).find("Зупиняємо попередній локальний сервер..."), std::string::npos);

    app.Select(-1);
    // k3 was started after k2, so it is k3's tunnel on `first` that ends.
    app.Command(ID_START); // no row: the most recent start stops
    EXPECT_TRUE(WaitUntil([&] { return !Listening(first); }));
    EXPECT_TRUE(WaitUntil([&] {
        // The field is free again: the only tunnel left runs on k2's own port.
        return Shows(app, {"Тунель для: Shop Two", "Тунель для: Shop Two", "Зупинити", true});
    })) << app.Shown();
    EXPECT_TRUE(Listening(second));
    EXPECT_FALSE(IsWindowEnabled(app.Control(ID_BRIDGE))) << "the bridge stays while any tunnel runs";
    ExpectCleanExit(app);
}

std::vector<std::string> PortCells(const App &app) {
    std::vector<std::string> ports;
    // The port is the third column, index 2, after the ID and the name. The book shows it only
    // while some computer has its own port, so call this only then.
    for (int row = 0, rows = static_cast<int>(app.Rows().size()); row < rows; ++row)
        ports.push_back(app.Cell(row, 2));
    return ports;
}

// Changes the selected computer's own port through the edit dialog ("" for the common port).
void EditPort(const App &app, int row, const std::string &port) {
    app.Select(row);
    app.Command(ID_EDIT);
    HWND dialog = app.WaitWindow(DialogClass);
    // A failed ASSERT here leaves only this helper, not the test that called it, which goes on
    // with its next line.
    ASSERT_TRUE(dialog);
    // The name is handed back unchanged, and no box may appear: the callers pass only ports the
    // dialog has to accept.
    EXPECT_EQ(ConfirmDialog(app, "", TextOf(GetDlgItem(dialog, ID_DLG_NAME)), nullptr, &port).window, nullptr);
    ASSERT_TRUE(app.Settle());
}

TEST(OwnPort, TheBookShowsEachComputersPortAndTheStatusLineLeadsWithIt) {
    NamingBridge bridge;
    const int common = FreshPort(), first = FreshPort(), second = FreshPort();
    CaseFolder folder("port-column");
    folder.WriteIni(WithPorts(Ini(common, "", ThreeShops, bridge.Port()), first, second));
    App app(folder);
    ASSERT_TRUE(app.Main());
    const std::vector<std::string> withPorts{"ID комп'ютера", "Назва / Опис", "Порт"};
    EXPECT_EQ(app.ColumnTitles(), withPorts);
    // k3 has no port of its own, so its cell shows the common one.
    EXPECT_EQ(PortCells(app), (std::vector<std::string>{std::to_string(first), std::to_string(second),
                                                        std::to_string(common)}));
    ExpectColumnsFillTheList(app, "with the port column");

    StartRow(app, 0);
    ASSERT_TRUE(WaitUntil([&] { return Listening(first); }));
    app.Tray(WM_LBUTTONUP);
    // Only the beginning is compared, up to where the byte counters start.
    const std::string own = std::to_string(first) + ": 0 з'єднань · відпр. ";
    for (int row : {0, 2}) { // the running row, and a row whose tunnel does not run: the most recent one's counters
        app.Select(row);
        EXPECT_TRUE(WaitUntil([&] { return TextOf(app.Control(ID_STATUS_LINE)).rfind(own, 0) == 0; }))
            << row << ": " << TextOf(app.Control(ID_STATUS_LINE));
    }
    app.Select(0);
    app.Command(ID_START); // stops it, so that its entry can be edited
    ASSERT_TRUE(WaitUntil([&] { return !Listening(first); }));

    // The dialog says what an empty port field means, right under the field and clear of every other control.
    app.Select(0);
    app.Command(ID_EDIT);
    HWND dialog = app.WaitWindow(DialogClass);
    ASSERT_TRUE(dialog);
    HWND hint = nullptr, field = GetDlgItem(dialog, ID_DLG_PORT);
    // The hint is found by its text among the dialog's children.
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (TextOf(child) == "(порожньо — спільний порт)")
            hint = child;
    ASSERT_TRUE(hint) << "no hint beside the port field";
    RECT client{}, place{}, fieldPlace{}, overlap{};
    GetClientRect(dialog, &client);
    GetWindowRect(hint, &place);
    // GetWindowRect gives screen coordinates; the RECT is mapped as two points into the dialog's
    // client area, so that it can be compared with the client rectangle and the other controls.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&place), 2);
    GetWindowRect(field, &fieldPlace);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&fieldPlace), 2);
    EXPECT_EQ(place.left, fieldPlace.left);
    EXPECT_GE(place.top, fieldPlace.bottom);
    EXPECT_LE(place.right, client.right);
    EXPECT_LE(UiFontAt(96).Extent(TextOf(hint)).cx, place.right - place.left) << "the hint does not fit";
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT other{};
        GetWindowRect(child, &other);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&other), 2);
        if (child != hint) {
            // Rectangles that merely touch do not intersect, so the hint may begin exactly at the
            // field's lower edge.
            EXPECT_FALSE(IntersectRect(&overlap, &place, &other)) << "overlaps control " << GetDlgCtrlID(child);
        }
    }
    PostMessageA(dialog, WM_COMMAND, ID_DLG_CANCEL, 0);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(dialog); }));

    // k2 falls back to the common port, but k1 still has its own, so the column has to stay.
    EditPort(app, 1, "");
    EXPECT_EQ(PortCells(app), (std::vector<std::string>{std::to_string(first), std::to_string(common),
                                                        std::to_string(common)}));
    EditPort(app, 0, "");
    EXPECT_EQ(app.ColumnTitles(), (std::vector<std::string>{"ID комп'ютера", "Назва / Опис"}))
        << "no computer has a port of its own any more";
    ExpectColumnsFillTheList(app, "without the port column");
    // One own port is enough to bring the column back, this time k3's; the other two rows show the
    // common one.
    EditPort(app, 2, std::to_string(second));
    EXPECT_EQ(app.ColumnTitles(), withPorts);
    EXPECT_EQ(PortCells(app), (std::vector<std::string>{std::to_string(common), std::to_string(common),
                                                        std::to_string(second)}));
    ExpectColumnsFillTheList(app, "with the port column again");
    ExpectCleanExit(app);
}

TEST(OwnPort, TrayShowsTheWorstStateAndTheStatusLineTheSelectedTunnel) {
    // The bridge refuses k2 and serves the others, so one tunnel gets into trouble while k1's
    // works.
    NamingBridge bridge("k2");
    const int first = FreshPort(), second = FreshPort();
    CaseFolder folder("worst-state");
    folder.WriteIni(WithPorts(Ini(FreshPort(), "", ThreeShops, bridge.Port()), first, second));
    App app(folder);
    ASSERT_TRUE(app.Main());
    StartRow(app, 0);
    ASSERT_TRUE(WaitUntil([&] { return Listening(first); }));
    StartRow(app, 1);
    ASSERT_TRUE(WaitUntil([&] { return Listening(second); }));
    // A working session through k1 comes first, so that the lamp is green before the refusal and
    // the change to amber can be seen.
    EXPECT_EQ(ReachedThrough(first), "k1");
    EXPECT_TRUE(WaitUntil([&] { return app.TrayLamp() == "green"; })) << app.TrayLamp();
    TTestSocket refused = TTestSocket::Connect(second);
    bool closed = false;
    // Waits for the program to close this client, which it does once the bridge has refused.
    refused.ReadUntilClosed(closed);
    EXPECT_TRUE(WaitUntil([&] { return app.TrayLamp() == "amber"; })) << "one bridge in trouble: " << app.TrayLamp();

    app.Tray(WM_LBUTTONUP);
    const std::string troubled = std::to_string(second) + ": ! міст відмовив";
    app.Select(1);
    EXPECT_TRUE(WaitUntil([&] { return TextOf(app.Control(ID_STATUS_LINE)).rfind(troubled, 0) == 0; }))
        << TextOf(app.Control(ID_STATUS_LINE));
    app.Select(0);
    const std::string fine = std::to_string(first) + ": 0 з'єднань · відпр. ";
    EXPECT_TRUE(WaitUntil([&] { return TextOf(app.Control(ID_STATUS_LINE)).rfind(fine, 0) == 0; }))
        << TextOf(app.Control(ID_STATUS_LINE));

    // The troubled row keeps its red when selected, in the focused list and in a window that has lost the focus.
    app.Select(-1);
    RowInk unselected;
    // The lambda stores the reading it tests, so `unselected` keeps the row's red as drawn without
    // the selection. It has to be taken before keepsRed is used.
    ASSERT_TRUE(WaitUntil([&] { return (unselected = app.Ink(1)).red > 0; })) << "the troubled row is not red";
    EXPECT_EQ(app.Ink(0).red, 0) << "the row without trouble is red";
    // The selected row has to keep more than half of the red it had unselected: against 20 pixels,
    // 11 pass and 10 do not. The row is read anew at each call, so WaitUntil can wait for the
    // repaint.
    auto keepsRed = [&] { return app.Ink(1).red * 2 > unselected.red; };
    // A click rather than Select, because the list needs the keyboard focus as well as the
    // selection.
    app.ClickRow(1);
    ASSERT_TRUE(WaitUntil([&] { return app.HasFocus(ID_COMPUTER_LIST) && app.SelectedRow() == 1; }));
    EXPECT_TRUE(WaitUntil(keepsRed)) << "selected in the focused list: " << app.Ink(1).red << " red pixels against "
                                     << unselected.red;
    // A window of the test's own, brought to the front to take the focus from the program while
    // row 1 stays selected.
    HWND elsewhere = CreateWindowExA(WS_EX_TOOLWINDOW, "STATIC", "elsewhere", WS_POPUP | WS_VISIBLE, 1180, 960, 60, 40,
                                     nullptr, nullptr, nullptr, nullptr);
    SetForegroundWindow(elsewhere);
    EXPECT_TRUE(WaitUntil([&] { return !app.HasFocus(ID_COMPUTER_LIST); })) << "the list keeps the focus";
    EXPECT_TRUE(WaitUntil(keepsRed)) << "selected in an unfocused window: " << app.Ink(1).red
                                     << " red pixels against " << unselected.red;
    DestroyWindow(elsewhere);

    // Row 1's tunnel still runs despite the refusal, so the command stops it, and the lamp then
    // depends on k1's tunnel alone.
    app.Select(1);
    app.Command(ID_START);
    EXPECT_TRUE(WaitUntil([&] { return !Listening(second); }));
    EXPECT_TRUE(WaitUntil([&] { return app.TrayLamp() == "green"; })) << "the troubled tunnel is gone";
    ExpectCleanExit(app);
}

} // namespace
