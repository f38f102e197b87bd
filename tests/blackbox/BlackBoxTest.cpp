// The program under Wine, from outside: each case starts VornuTunelAdmin.exe in a fresh folder with its own ini.
#include "AppDriver.h"
#include "Cases.h"
#include "FakeBridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {
// The tip lengths below are counted with std::string's size and substr, so these texts must be
// narrow strings with one byte for each Cyrillic letter. With a multi-byte encoding a cut at 63
// could fall inside a letter and the expected lengths would no longer add up.
const std::string Title = "VornuTunel Admin v.2.0";
const std::string Started = "Тунель для: ";
const std::string Stopped = "Сервер зупинено";
const std::string Failed = "Помилка запуску";

const char *const DialogClass = "VornuComputerDlgClass";

// The bridge password is the administrator's hand edit: saves must leave it as it was.
bool KeepsPassword(const std::string &ini) {
    // The count must be exactly one: 0 means that a save lost or changed the line, 2 that it wrote
    // the line a second time.
    std::vector<std::string> bridge = Section(ini, "bridge");
    return std::count(bridge.begin(), bridge.end(), "password=" + Password) == 1;
}
// The first matching line of the section counts; the 9 skipped characters are "kassa_id=". A line
// with nothing after the sign gives an empty string, which stays distinct from "(none)" for a
// section without the key.
std::string KassaIdIn(const std::string &ini) {
    for (const std::string &line : Section(ini, "bridge"))
        if (line.rfind("kassa_id=", 0) == 0)
            return line.substr(9);
    return "(none)";
}

// The tip holds at most 63 characters; the title takes the whole name.
MainState Running(const std::string &name, bool visible = false) {
    // The flags are portEnabled, visible and listening: a running tunnel locks the port field and
    // holds the port. The two fixed parts of the tip take 14 + 12 = 26 characters, so 37
    // characters of the name fit before the cut.
    return {Title + " - " + Started + name,
            ("Vornu Tunnel: " + Started + name).substr(0, 63),
            "Зупинити",
            false,
            visible,
            true};
}
// The port field is open again and nobody listens. A failed start on a busy port cannot be
// described with this, because there the blocking socket makes `listening` true.
MainState Idle(const std::string &suffix, const std::string &tip, bool visible) {
    return {suffix.empty() ? Title : Title + " - " + suffix, tip, "Старт", true, visible, false};
}

// Whether the program shows `expected`; the port, slow to read from the TCP table, only once the rest agrees.
bool Reached(const App &app, int port, const MainState &expected) {
    // Shown() leaves `listening` unread, so the expected value is copied in to make the comparison
    // judge the other fields alone. The && then skips the table lookup while those still differ.
    MainState shown = app.Shown();
    shown.listening = expected.listening;
    return shown == expected && Listening(port) == expected.listening;
}

// The state once it has settled on `expected`, or the one read at the deadline when it does not.
MainState WaitState(const App &app, int port, const MainState &expected) {
    // On success `expected` itself is returned instead of a new reading, so a change just after
    // the match cannot fail the caller. After a timeout the fresh reading puts the differing
    // fields into the failure message.
    return WaitUntil([&] { return Reached(app, port, expected); }) ? expected : app.State(port);
}

// Waits until the window is destroyed, not just until the command is posted; otherwise the next
// WaitWindow for the same class could find the dialog that is still closing.
void CancelDialog(const App &app) {
    HWND dialog = app.WaitWindow(DialogClass);
    PostMessageA(dialog, WM_COMMAND, ID_DLG_CANCEL, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog); }));
}

// Closes what ConfirmDialog left open: the box, then the dialog behind it.
void DismissAfterConfirm(const App &app, const Box &box, bool dialogOpen) {
    // The order matters: a message box keeps its owner disabled until it is answered, so the
    // dialog can be cancelled properly once the box is gone.
    if (box.window)
        Answer(box, IDOK);
    if (dialogOpen)
        CancelDialog(app);
}

using Rows = std::vector<std::pair<std::string, std::string>>;

// The folder has no ini, so this start must create one and take its computer ID, port and bridge
// address from built-in defaults.
TEST(Startup, FirstStartWritesTheDefaultIniAndStaysInTheTray) {
    CaseFolder folder("first-start");
    App app(folder, SW_SHOWMAXIMIZED); // the launcher's wish does not show the window
    ASSERT_TRUE(app.Main());
    const std::string expected = "[local]\r\nport=3535\r\n[bridge]\r\nhost=127.0.0.1\r\nport=7500\r\n"
                                 "kassa_id=kassa_shop_1\r\n[computers]\r\nkassa_shop_1=Каса за замовчуванням\r\n";
    // The whole file is compared, so an extra key, another order or a bare line feed fails as
    // well. The one computer has the same ID as kassa_id.
    EXPECT_TRUE(WaitUntil([&] { return folder.ReadIni() == expected; })) << folder.ReadIni();
    EXPECT_EQ(app.Rows(), (Rows{{"kassa_shop_1", "Каса за замовчуванням"}}));
    EXPECT_FALSE(IsWindowVisible(app.Main()));
    ExpectCleanExit(app);
}

TEST(Startup, SecondCopyOnlyRaisesTheFirst) {
    // The second folder gets no ini on purpose. A normal start would write the default one there,
    // so its absence later shows that the second copy left before it touched its settings.
    CaseFolder folder = FolderWithIni("single-first", FreshPort(), ""), other("single-second");
    App first(folder);
    ASSERT_TRUE(first.Main());
    EXPECT_FALSE(IsWindowVisible(first.Main()));
    App second(other);
    // Starts at a value the program is not expected to return, so an exit code that was not filled
    // in cannot pass for 0.
    DWORD code = 1234;
    ASSERT_TRUE(second.WaitExit(10000, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(first.Main()) != 0; })) << "the running copy stayed hidden";
    EXPECT_FALSE(other.IniExists()) << "the second copy must not touch its ini";
    // The count covers icons added since the first copy started, so one left behind by the second
    // copy would make it 2.
    EXPECT_EQ(first.TrayIconCount(), 1);
    // Being minimized is a different state from being hidden in the tray: the window is already
    // visible, so a plain show would not bring it back. The third start checks that the running
    // copy is restored too.
    ShowWindow(first.Main(), SW_MINIMIZE);
    ASSERT_TRUE(WaitUntil([&] { return IsIconic(first.Main()) != 0; }));
    App third(other);
    EXPECT_TRUE(third.WaitExit(10000));
    EXPECT_TRUE(WaitUntil([&] { return !IsIconic(first.Main()); })) << "a minimized running copy must be restored";
    ExpectCleanExit(first);
    // The mutex goes with the first copy: a new start runs normally.
    App again(folder);
    ASSERT_TRUE(again.Main());
    ExpectCleanExit(again);
}

TEST(Startup, AutomaticStartOnABusyPortShowsTheFailure) {
    int port = FreshPort();
    // Takes the port before the program starts and keeps it for the whole case, so the automatic
    // start has no chance to succeed.
    TTestListener blocker(port, "0.0.0.0", 4);
    CaseFolder folder = FolderWithIni("auto-start-busy", port, "k1");
    App app(folder);
    ASSERT_TRUE(app.Main());
    // `listening` is true although the start failed: the table of listeners shows the blocker's
    // socket and does not tell whose it is. The button still offers a start and the port field
    // stays open for a correction.
    const MainState failed{Title + " - " + Failed, "Vornu Tunnel: " + Failed, "Старт", true, false, true};
    EXPECT_EQ(WaitState(app, port, failed), failed);
    // A failed start must not erase the configured ID, or the next launch would have nothing to
    // start.
    EXPECT_EQ(KassaIdIn(folder.ReadIni()), "k1");
    ExpectCleanExit(app);
}

// The cases fill the fields by position. `computers` has to stay last, because its default is what
// lets a case give three values and still get the two-shop book.
struct AutoStartCase {
    const char *what;
    std::string kassaId;
    MainState expected;
    std::string computers = TwoShops;
};
// 65 characters long. With the 26 fixed characters before it the tip would have 91, so 28 must be
// cut off, while the title has to show all 65.
const std::string LongName = "Магазин на вулиці Велика Васильківська, будинок 100, каса номер 3";

TEST(Startup, StartsTheLastTunnelOnlyWhenAnIdIsConfigured) {
    const AutoStartCase cases[] = {
        {"configured computer", "k2", Running("Shop Two")},
        {"ID not in the book shows the ID", "k9", Running("k9")},
        {"empty ID", "", Idle("", "Vornu Tunnel Admin", false)},
        {"blank ID", "  \t", Idle("", "Vornu Tunnel Admin", false)},
        {"long name: the tip is cut, the title is not", "k1", Running(LongName), "k1=" + LongName + "\r\n"},
    };
    for (const AutoStartCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before `run`, so it is destroyed after the program has ended and the bridge's
        // port stays taken for as long as the tunnel may connect to it.
        TTestListener silentBridge;
        Launched run("auto-start", c.kassaId, c.computers, silentBridge.Port());
        App &app = run.app;
        const int port = run.port;
        ASSERT_TRUE(app.Main());
        EXPECT_EQ(WaitState(app, port, c.expected), c.expected);
        // A running tunnel holds a port, so its exit is checked together with the release of that
        // port; an idle program has just its own end to check.
        if (c.expected.listening)
            ExpectExitClosesThePortFirst(app, port, silentBridge, [&] { app.Command(ID_TRAY_EXIT); });
        else
            ExpectCleanExit(app);
    }
}

TEST(Tunnel, RelaysThroughTheBridgeAndExitEndsTheSession) {
    std::string request; // complete once the client has had its echo
    std::mutex requestLock;
    // The callback keeps references to `request` and its lock, so both are declared first and
    // outlive the bridge. The lock is needed because the session writes the line while the test
    // has its own thread to read it in.
    TFakeBridge bridge(AnswerThenEcho(
        [&](const std::string &line) {
            std::lock_guard<std::mutex> hold(requestLock);
            request = line;
            return "OK\r\n";
        },
        15000));
    int port = FreshPort();
    CaseFolder folder("relay");
    folder.WriteIni(Ini(port, "k1", TwoShops, bridge.Port()));
    App app(folder);
    ASSERT_TRUE(app.Main());
    ASSERT_EQ(WaitState(app, port, Running("Shop One")), Running("Shop One"));
    TTestSocket client = TTestSocket::Connect(port);
    // Holds a line end and two control bytes. The join is a text line, so a relay that went on
    // working by lines or stopped at bytes that are not text would change this data.
    const std::string data = "SELECT 1 FROM RDB$DATABASE\r\n\x01\x02";
    client.SendAll(data);
    EXPECT_EQ(client.ReadExactly(data.size()), data) << "the bytes must come back through the bridge unchanged";
    {
        std::lock_guard<std::mutex> hold(requestLock);
        // The join line carries the computer's ID and the password from the ini, separated by
        // bars, and ends with CR LF. None of the client's bytes may be in it.
        EXPECT_EQ(request, "REQ_CONNECT|k1|" + Password + "\r\n");
    }
    ExpectCleanExit(app);
    bool closed = false;
    // Two separate findings: the empty result shows that no stray bytes or error text were sent at
    // exit, and `closed` shows that the connection really ended.
    EXPECT_EQ(client.ReadUntilClosed(closed), "");
    EXPECT_TRUE(closed) << "exit must close the client's connection";
}

// The steps share one running program, so each begins in the state that the step before it left.
// Moving or removing one changes what the later ones test.
struct TunnelStep {
    const char *what;
    std::function<void(const App &)> act;
    MainState expected;
    std::string kassaIdInIni;
};

TEST(Tunnel, StartMoveStopAndFailedStart) {
    // The third line gives row 2 the ID "K1", which differs from row 0's "k1" in case alone. The
    // empty ID keeps the program from starting a tunnel by itself.
    Launched run("tunnel-states", "", TwoShops + "K1=Upper One\r\n");
    App &app = run.app;
    const int port = run.port;
    ASSERT_TRUE(app.Main());
    // Lives outside the steps because the last one fills it, and the port has to stay taken until
    // the state after that step has been checked.
    std::unique_ptr<TTestListener> blocker;
    auto show = [](const App &a) { a.Tray(WM_LBUTTONUP); };
    // The inner lambda copies `row`, since it is called long after this one has returned. A row of
    // -1 clears the selection before the start command.
    auto start = [](int row) {
        return [=](const App &a) {
            a.Select(row);
            a.Command(ID_START);
        };
    };
    const MainState stopped = Idle(Stopped, "Vornu Tunnel: " + Stopped, true);
    // Follow the ID as well as the state. start(0) saves k1 and start(2) saves K1, but both show
    // "Shop One", so the change from k1 to K1 in the ini is the sole sign of the restart. After
    // the deletion two rows are left, and indexes 0 and 1 mean the same computers as before.
    const TunnelStep steps[] = {
        {"left click on the icon shows the window", show, Idle("", "Vornu Tunnel Admin", true), ""},
        {"start for the selected row hides the window", start(0), Running("Shop One"), "k1"},
        // The display name is the first row's that matches across ASCII case.
        {"a row whose ID differs only in case restarts the tunnel", start(2), Running("Shop One"), "K1"},
        {"deleting the running computer's row leaves the tunnel",
         [&](const App &a) {
             // The start before this hid the window, so it is shown first; that is why the
             // expected state differs from the previous one in `visible`. The deleted row is the
             // one whose ID is running, yet the ini must keep K1.
             show(a);
             a.Select(2);
             a.Command(ID_DELETE);
             Answer(a.WaitBox(), IDYES);
         },
         Running("Shop One", true), "K1"},
        {"start without a selection stops the running tunnel", start(-1), stopped, "K1"},
        {"start again", start(0), Running("Shop One"), "k1"},
        {"double click on another row moves the tunnel", [](const App &a) { a.DoubleClickRow(1); }, Running("Shop Two"),
         "k2"},
        {"shown again", show, Running("Shop Two", true), "k2"},
        {"double click on the running row stops it and keeps the window", [](const App &a) { a.DoubleClickRow(1); },
         stopped, "k2"},
        {"start again", start(1), Running("Shop Two"), "k2"},
        {"double click below the rows stops the running tunnel",
         [&](const App &a) {
             // The start before this hid the window again. It is shown so that the stopped state
             // can be compared with `visible` set.
             show(a);
             a.DoubleClickRow(-1);
         },
         stopped, "k2"},
        {"a port in use fails the start",
         [&](const App &a) {
             // The step before stopped the tunnel, so the port is free for the blocker to take.
             // The start then fails, but the chosen ID is saved all the same: the ini goes from k2
             // to k1.
             blocker = std::make_unique<TTestListener>(port, "0.0.0.0", 4);
             start(0)(a);
         },
         {Title + " - " + Failed, "Vornu Tunnel: " + Failed, "Старт", true, true, true},
         "k1"},
    };
    for (const TunnelStep &step : steps) {
        step.act(app);
        // Where a step keeps the state, only the saved ID shows that its command has run. The file is read first:
        // a restart saves the new ID after the old tunnel has stopped, so the state read after it is the new one's.
        std::string kassaId;
        // `kassaId` is kept outside the lambda so that, after a timeout, the check below can
        // report the last ID read from the file.
        bool reached = WaitUntil([&] {
            kassaId = KassaIdIn(run.folder.ReadIni());
            return kassaId == step.kassaIdInIni && Reached(app, port, step.expected);
        });
        EXPECT_EQ(reached ? step.expected : app.State(port), step.expected) << step.what;
        EXPECT_EQ(kassaId, step.kassaIdInIni) << step.what;
        EXPECT_TRUE(KeepsPassword(run.folder.ReadIni())) << step.what;
    }
    blocker.reset();
    // The same double click that stopped a running tunnel earlier now finds none running and no
    // row chosen, so it must ask for a selection instead.
    app.DoubleClickRow(-1);
    Box box = app.WaitBox();
    ExpectBox(box, "Інформація", "Виберіть комп'ютер зі списку для запуску сервера!", "double click below the rows");
    Answer(box, IDOK);
    ExpectCleanExit(app);
}

TEST(Tunnel, PortFieldAcceptsOnlyPorts) {
    Launched run("port-field", "");
    App &app = run.app;
    ASSERT_TRUE(app.Main());
    // 0 and 65536 lie just outside the range, "12ab" starts like a number and would pass a parser
    // that stops at the first letter, and the eleven digits do not fit in 32 bits. An edit
    // control's length limit applies to typing, not to text set by a message, so the long one
    // reaches the check too.
    for (const char *text : {"0", "65536", "", "abc", "-1", "12ab", "99999999999"}) {
        SetText(app.Control(ID_PORT), text);
        // With a row selected the missing selection cannot be the complaint, so the box that comes
        // is about the port.
        app.Select(0);
        app.Command(ID_START);
        Box box = app.WaitBox();
        ExpectBox(box, "Помилка", "Введіть коректний локальний порт (1-65535)!", text);
        Answer(box, IDOK);
        EXPECT_EQ(TextOf(app.Control(ID_START)), "Старт") << text;
    }
    // Five digits at most: leading zeros cannot smuggle a port past the field.
    EXPECT_EQ(SendMessageA(app.Control(ID_PORT), EM_GETLIMITTEXT, 0, 0), 5);
    int typed = FreshPort();
    // Blanks around the number are accepted and not saved: the ini gets the bare digits, and this
    // port replaces the one the case started with. Row 0 is still selected from the loop.
    SetText(app.Control(ID_PORT), " " + std::to_string(typed) + " ");
    app.Command(ID_START);
    EXPECT_EQ(WaitState(app, typed, Running("Shop One")), Running("Shop One"));
    EXPECT_EQ(Section(run.folder.ReadIni(), "local"), std::vector<std::string>{"port=" + std::to_string(typed)});
    ExpectCleanExit(app);
}

struct NoSelectionCase {
    int command;
    std::string text;
};

// A fresh start leaves no row selected, and no case here selects one, so each command must explain
// itself with its own text and change nothing.
TEST(Book, CommandsWithoutSelectionExplain) {
    Launched run("no-selection", "");
    App &app = run.app;
    ASSERT_TRUE(app.Main());
    const NoSelectionCase cases[] = {
        {ID_START, "Виберіть комп'ютер зі списку для запуску сервера!"},
        {ID_EDIT, "Виберіть комп'ютер для редагування!"},
        {ID_DELETE, "Виберіть комп'ютер для видалення!"},
    };
    for (const NoSelectionCase &c : cases) {
        app.Command(c.command);
        Box box = app.WaitBox();
        ExpectBox(box, "Інформація", c.text, c.text);
        Answer(box, IDOK);
    }
    ExpectCleanExit(app);
}

// `dialogStays` also tells who refuses. The dialog itself rejects an empty ID and stays open as
// the box's owner; a duplicate is found after the dialog has closed, so that box belongs to the
// main window.
struct AddCase {
    const char *what;
    std::string id, name;
    std::string boxCaption, boxText; // empty when the computer is added
    bool dialogStays;
};

TEST(Book, AddEditDeleteAndTheIniAfterwards) {
    Launched run("book", "");
    App &app = run.app;
    ASSERT_TRUE(app.Main());
    // Trimming takes blanks and tabs from the ends alone: " \tk4 " becomes "k4", but "  Shop  Four
    // " keeps its two inner spaces. An empty name is allowed, an empty ID is not.
    const AddCase adds[] = {
        {"new computer", "k3", "Shop Three", "", "", false},
        {"texts trimmed", " \tk4 ", "  Shop  Four ", "", "", false},
        {"empty name", "k5", "", "", "", false},
        {"duplicate across ASCII case", "K3", "again", "Помилка", "Комп'ютер з таким ID вже існує у списку!", false},
        {"empty ID", "   ", "x", "Помилка", "ID не може бути порожнім!", true},
    };
    for (const AddCase &c : adds) {
        app.Command(ID_ADD);
        EXPECT_EQ(TextOf(app.WaitWindow(DialogClass)), "Додати комп'ютер") << c.what;
        bool dialogOpen = false;
        Box box = ConfirmDialog(app, c.id, c.name, &dialogOpen);
        ExpectBox(box, c.boxCaption, c.boxText, c.what, c.dialogStays ? DialogClass : MainClass);
        EXPECT_EQ(dialogOpen, c.dialogStays) << c.what;
        DismissAfterConfirm(app, box, dialogOpen);
    }
    // Two computers from the ini and three accepted ones. The refused "K3" must neither add a row
    // nor rename k3 to "again".
    const Rows added = {{"k1", "Shop One"}, {"k2", "Shop Two"}, {"k3", "Shop Three"}, {"k4", "Shop  Four"}, {"k5", ""}};
    EXPECT_EQ(app.Rows(), added);
    EXPECT_EQ(Section(run.folder.ReadIni(), "computers"),
              (std::vector<std::string>{"k1=Shop One", "k2=Shop Two", "k3=Shop Three", "k4=Shop  Four", "k5="}));

    app.Select(2);
    app.Command(ID_EDIT);
    HWND dialog = app.WaitWindow(DialogClass);
    EXPECT_EQ(TextOf(dialog), "Редагувати комп'ютер");
    EXPECT_EQ(TextOf(GetDlgItem(dialog, ID_DLG_ID)), "k3");
    EXPECT_EQ(TextOf(GetDlgItem(dialog, ID_DLG_NAME)), "Shop Three");
    // The ID is the key of the entry, so editing may change the name alone; the saved line below
    // still starts with k3.
    EXPECT_TRUE(GetWindowLongA(GetDlgItem(dialog, ID_DLG_ID), GWL_STYLE) & ES_READONLY);
    EXPECT_EQ(ConfirmDialog(app, "", " Renamed ").window, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return app.Rows()[2].second == "Renamed"; }));
    EXPECT_EQ(Section(run.folder.ReadIni(), "computers")[2], "k3=Renamed");

    app.Select(2);
    app.Command(ID_EDIT);
    CancelDialog(app);
    EXPECT_EQ(app.Rows()[2].second, "Renamed") << "cancel must change nothing";

    // No comes first, on the same row. Had it deleted the computer anyway, row 2 would be k4 in
    // the second round and the box's text would no longer match.
    for (int answer : {IDNO, IDYES}) {
        app.Select(2);
        app.Command(ID_DELETE);
        Box box = app.WaitBox();
        ExpectBox(box, "Підтвердження", "Ви впевнені, що хочете видалити комп'ютер \"k3\" (Renamed)?", "delete",
                  MainClass, "YesNo");
        Answer(box, answer);
    }
    EXPECT_TRUE(WaitUntil([&] { return app.Rows().size() == 4; }));
    EXPECT_EQ(Section(run.folder.ReadIni(), "computers"),
              (std::vector<std::string>{"k1=Shop One", "k2=Shop Two", "k4=Shop  Four", "k5="}));
    EXPECT_TRUE(KeepsPassword(run.folder.ReadIni())) << run.folder.ReadIni();
    ExpectCleanExit(app);
}

TEST(Book, RunningTunnelsIdCannotBeAddedOrEdited) {
    Launched run("active-id", "k1");
    App &app = run.app;
    const int port = run.port;
    ASSERT_TRUE(app.Main());
    ASSERT_EQ(WaitState(app, port, Running("Shop One")), Running("Shop One"));
    const std::string refused = "Нельзя изменить ID активного Кассы. Отключите соединение сначала.";
    // Two different checks are told apart here. The dialog refuses an ID equal to the running one,
    // with the Russian text; "K1" is not equal to "k1", so it passes there and is refused as a
    // duplicate by the comparison that ignores ASCII case.
    struct {
        const char *what;
        int row; // -1: add
        std::string id, caption, text;
    } cases[] = {
        {"add the running ID", -1, "k1", "Ошибка", refused},
        {"edit the running computer", 0, "", "Ошибка", refused},
        {"add it in other case: the dialog passes, the book refuses", -1, "K1", "Помилка",
         "Комп'ютер з таким ID вже існує у списку!"},
        {"edit another computer", 1, "", "", ""},
    };
    for (const auto &c : cases) {
        if (c.row >= 0)
            app.Select(c.row);
        app.Command(c.row >= 0 ? ID_EDIT : ID_ADD);
        bool dialogOpen = false;
        Box box = ConfirmDialog(app, c.id, "name", &dialogOpen);
        // The owner is taken from whether the dialog is still open, so the caption and text decide
        // which of the two refusals came.
        ExpectBox(box, c.caption, c.text, c.what, dialogOpen ? DialogClass : MainClass);
        DismissAfterConfirm(app, box, dialogOpen);
    }
    // The single accepted case renamed k2. The refused ones left no row behind, and the tunnel ran
    // on through all of them.
    EXPECT_EQ(app.Rows(), (Rows{{"k1", "Shop One"}, {"k2", "name"}}));
    EXPECT_EQ(app.State(port), Running("Shop One"));
    ExpectCleanExit(app);
}

// The ID in [bridge] outlives the book. At the next start the default name is entered under that
// ID, so the row is k2 here and not the kassa_shop_1 of a first start.
TEST(Book, DeletingEveryRowBringsTheDefaultBackAtTheNextStart) {
    CaseFolder folder = FolderWithIni("delete-all", FreshPort(), "k2");
    {
        App app(folder);
        ASSERT_TRUE(app.Main());
        // Row 0 is deleted each time because the rest move up: 2 rows become 1, then 1 becomes 0.
        // Waiting for the count keeps the next deletion from using the old list.
        for (int left = 2; left > 0; --left) {
            app.Select(0);
            app.Command(ID_DELETE);
            Answer(app.WaitBox(), IDYES);
            EXPECT_TRUE(WaitUntil([&] { return app.Rows().size() == static_cast<size_t>(left - 1); }));
        }
        EXPECT_EQ(folder.ReadIni().find("[computers]"), std::string::npos) << folder.ReadIni();
        ExpectCleanExit(app);
    }
    // Started after the block above has destroyed the first run; while that one was alive, this
    // start would just raise its window and exit.
    App again(folder);
    ASSERT_TRUE(again.Main());
    EXPECT_EQ(again.Rows(), (Rows{{"k2", "Каса за замовчуванням"}}));
    EXPECT_EQ(Section(folder.ReadIni(), "computers"), std::vector<std::string>{"k2=Каса за замовчуванням"});
    ExpectCleanExit(again);
}

// `shown` is the window's state after the step, whether or not the step changed it.
struct VisibilityCase {
    const char *what;
    std::function<void(const App &)> act;
    bool shown;
};

TEST(Tray, IconShowsTheWindowAndClosingOnlyHidesIt) {
    Launched run("visibility", "");
    App &app = run.app;
    ASSERT_TRUE(app.Main());
    auto tray = [](UINT mouse) { return [=](const App &a) { a.Tray(mouse); }; };
    auto post = [](UINT message, WPARAM wParam) {
        return [=](const App &a) { PostMessageA(a.Main(), message, wParam, 0); };
    };
    // The order gives each case something to disturb. The first three find the window hidden and
    // must leave it so; Escape and Enter find it shown and must not hide it; before each way of
    // closing, another step has shown the window again.
    const VisibilityCase cases[] = {
        {"mouse move over the icon", tray(WM_MOUSEMOVE), false},
        {"left button pressed only", tray(WM_LBUTTONDOWN), false},
        {"right double click", tray(WM_RBUTTONDBLCLK), false},
        {"left click", tray(WM_LBUTTONUP), true},
        {"Escape", post(WM_COMMAND, IDCANCEL), true},
        {"Enter", post(WM_COMMAND, IDOK), true},
        {"caption close button or Alt+F4", post(WM_CLOSE, 0), false},
        {"left double click", tray(WM_LBUTTONDBLCLK), true},
        {"system menu close", post(WM_SYSCOMMAND, SC_CLOSE), false},
        {"the panel command", [](const App &a) { a.Command(ID_TRAY_SHOW); }, true},
        {"hide button", [](const App &a) { a.Command(ID_HIDE); }, false},
    };
    for (const VisibilityCase &c : cases) {
        c.act(app);
        if (c.shown) {
            RECT r{};
            GetWindowRect(app.Main(), &r);
            // On a 1024 by 768 screen, for example, the corner is at (1024 - 650) / 2 = 187 and
            // (768 - 500) / 2 = 134.
            const int width = 650, height = 500; // centred on the primary screen
            EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - width) / 2) << c.what;
            EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - height) / 2) << c.what;
            EXPECT_EQ(r.right - r.left, width) << c.what;
            EXPECT_EQ(r.bottom - r.top, height) << c.what;
        }
        // A change that should not come has had its chance once the program has handled what came after. A menu the
        // step opened takes the Escape meant for the one opened behind it, which then stays.
        EXPECT_TRUE(app.HandledPosted()) << c.what;
        EXPECT_EQ(IsWindowVisible(app.Main()) != 0, c.shown) << c.what;
        // A wait of 0 ms just asks whether the process has ended. Closing a window must hide it
        // and leave the program in the tray.
        EXPECT_FALSE(app.WaitExit(0)) << c.what << " ended the program";
        // "#32768" is the system's class for menu windows. HandledPosted has opened and closed one
        // itself, so up to a second is allowed for it to disappear; one still there was opened by
        // the step.
        EXPECT_TRUE(WaitUntil([&] { return app.FindWindowOfClass("#32768") == nullptr; }, 1000))
            << c.what << " opened the menu";
    }
    ExpectCleanExit(app);
}

TEST(Tray, MenuOpensAboutShowsThePanelAndExits) {
    TTestListener silentBridge;
    Launched run("tray-menu", "k1", TwoShops, silentBridge.Port());
    App &app = run.app;
    const int port = run.port;
    ASSERT_TRUE(app.Main());
    ASSERT_EQ(WaitState(app, port, Running("Shop One")), Running("Shop One"));

    ASSERT_TRUE(app.ChooseTrayItem(TrayAbout));
    HWND about = app.WaitWindow("VornuAboutDlgClass");
    ASSERT_TRUE(about);
    EXPECT_EQ(TextOf(about), "Про програму");
    EXPECT_FALSE(IsWindowEnabled(app.Main()));
    // The tray icon keeps working while the About window disables the main one, so the item can be
    // chosen again. HandledPosted then makes sure that a second window would have been created
    // before they are counted.
    ASSERT_TRUE(app.ChooseTrayItem(TrayAbout));
    ASSERT_TRUE(app.HandledPosted());
    EXPECT_EQ(app.Windows("VornuAboutDlgClass", false).size(), 1u) << "the About item chosen again opens no second one";
    PostMessageA(about, WM_COMMAND, IDCANCEL, 0); // Escape
    ASSERT_TRUE(app.HandledPosted());
    EXPECT_TRUE(IsWindow(about)) << "Escape must not close the About window";
    PostMessageA(about, WM_COMMAND, ID_ABOUT_OK, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(about); }));
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(app.Main()) != 0; }));

    ASSERT_TRUE(app.ChooseTrayItem(TrayPanel));
    EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(app.Main()) != 0; }));

    // An ASSERT inside the lambda leaves the lambda alone, not the test; a failed choice of the
    // menu item is still recorded as a failure.
    ExpectExitClosesThePortFirst(app, port, silentBridge, [&] { ASSERT_TRUE(app.ChooseTrayItem(TrayExit)); });
}

TEST(Tray, AboutOverMinimizedWindowOpensOnScreen) {
    Launched run("about-minimized", "");
    App &app = run.app;
    ASSERT_TRUE(app.Main());
    app.Tray(WM_LBUTTONUP);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(app.Main()) != 0; }));
    // Windows parks a minimized window far outside the screen, so a dialog centred on its
    // rectangle would open where nobody can see it. The checks below want all four edges on the
    // primary screen.
    ShowWindow(app.Main(), SW_MINIMIZE);
    ASSERT_TRUE(WaitUntil([&] { return IsIconic(app.Main()) != 0; }));
    ASSERT_TRUE(app.ChooseTrayItem(TrayAbout));
    HWND about = app.WaitWindow("VornuAboutDlgClass");
    ASSERT_TRUE(about);
    RECT rect{};
    GetWindowRect(about, &rect);
    EXPECT_GE(rect.left, 0);
    EXPECT_GE(rect.top, 0);
    EXPECT_LE(rect.right, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_LE(rect.bottom, GetSystemMetrics(SM_CYSCREEN));
    ExpectCleanExit(app);
}

// `open` returns a result instead of asserting, so the test can stop before it asks for the exit
// when the modal window did not come.
struct ModalExitCase {
    const char *what;
    std::function<bool(const App &)> open; // true once the modal window is up
};

// A modal window runs its own message loop inside the main one. The exit command must end that
// inner loop too, or the process would stay behind with its port still taken.
TEST(Tray, ExitWithAModalWindowOpenEndsTheProgram) {
    const ModalExitCase cases[] = {
        {"computer dialog",
         [](const App &a) {
             a.Command(ID_ADD);
             return a.WaitWindow(DialogClass) != nullptr;
         }},
        {"About window",
         [](const App &a) { return a.ChooseTrayItem(TrayAbout) && a.WaitWindow("VornuAboutDlgClass"); }},
        {"error box of the main window",
         [](const App &a) {
             SetText(a.Control(ID_PORT), "0");
             a.Select(1); // not the running computer's row, so the port field is checked
             a.Command(ID_START);
             return a.WaitBox().window != nullptr;
         }},
        {"error box of the computer dialog",
         [](const App &a) {
             a.Command(ID_ADD);
             // An empty ID makes the dialog refuse, so two modal windows are open at once: the box
             // and the dialog that owns it.
             ConfirmDialog(a, "", "");
             return a.WaitBox().window != nullptr;
         }},
    };
    // Each case needs a program and a bridge of its own, since a successful case ends with the
    // program gone.
    for (const ModalExitCase &c : cases) {
        SCOPED_TRACE(c.what);
        TTestListener silentBridge;
        Launched run("modal-exit", "k1", TwoShops, silentBridge.Port());
        App &app = run.app;
        const int port = run.port;
        ASSERT_TRUE(app.Main());
        ASSERT_TRUE(c.open(app));
        ExpectExitClosesThePortFirst(app, port, silentBridge, [&] { ASSERT_TRUE(app.ChooseTrayItem(TrayExit)); });
    }
}

// A stand-in bridge for any number of sessions at once: each gets the reply line of the moment, "OK" unless told
// otherwise; after "OK" it echoes every byte, after anything else it closes.
class ReplyingBridge {
public:
    ~ReplyingBridge() { bridge.StopSessions(); }
    int Port() const { return bridge.Port(); }
    // The reply is read when a session asks for it, so a change affects later joins; sessions that
    // already have their "OK" go on echoing.
    void SetReply(const std::string &line) {
        std::lock_guard<std::mutex> hold(lock);
        reply = line;
    }

private:
    // Returns a copy made under the lock, so a session can send it while the test sets the next
    // one.
    std::string Reply() {
        std::lock_guard<std::mutex> hold(lock);
        return reply;
    }
    std::mutex lock; // guards reply
    std::string reply = "OK\r\n";
    // Declared last because its callback uses `lock` and `reply`: members are built in order and
    // destroyed in reverse, so both exist for as long as the bridge does.
    TFakeBridge bridge{AnswerThenEcho([this](const std::string &) { return Reply(); }, 15000)};
};

// A case whose program relays through a stand-in bridge of its own.
struct Bridged {
    // `bridge` must stay declared before `run`, whatever the order written here: its port goes
    // into the program's ini. It is also destroyed after the program.
    Bridged(const char *name, const std::string &kassaId, const std::string &computers = TwoShops)
        : run(name, kassaId, computers, bridge.Port()) {}
    ReplyingBridge bridge;
    Launched run;
};

// A database client of the tunnel that has had one exchange through it.
struct Client {
    // The exchange in the constructor means that the session is through the join and relaying
    // before the test goes on. Its 1000 bytes are part of what the status line counts.
    explicit Client(int port, size_t bytes = 1000) : socket(TTestSocket::Connect(port)) { Exchange(bytes); }
    // In pieces that the sockets' buffers hold, so that the echo never waits for a reader that is still sending.
    bool Exchange(size_t bytes) {
        // 300000 bytes, for example, go as 18 pieces of 16384 and a last one of 5088. Each piece
        // must come back whole before the next is sent; the first one that fails ends the
        // exchange.
        for (size_t done = 0; done < bytes;) {
            std::string piece(std::min<size_t>(bytes - done, 16384), 'x');
            if (!socket.SendAll(piece) || socket.ReadExactly(piece.size()) != piece)
                return false;
            done += piece.size();
        }
        return true;
    }
    void Close() { socket.Close(); }
    TTestSocket socket;
};

// A client whose join the bridge turns down, or does not answer: the tunnel closes it after its one error line.
void RejectedClient(int port) {
    // Sends nothing, since the join alone brings the refusal. What was read is not checked here;
    // the caller watches the lamp and the tip.
    TTestSocket client = TTestSocket::Connect(port);
    bool closed = false;
    client.ReadUntilClosed(closed);
}

std::string TipWith(const std::string &firstLine, const std::string &detail) {
    // One of the 63 characters goes to the line break. For "Клієнтів: 1", with 11, the first line
    // may keep 51: 51 + 1 + 11 = 63. The detail must not exceed 62 characters, because the
    // subtraction is unsigned.
    return detail.empty() ? firstLine : firstLine.substr(0, 62 - detail.size()) + "\n" + detail;
}

// An empty `tipDetail` means that the tip has no second line at all, not an empty one.
struct LampStep {
    const char *what;
    std::function<void()> act;
    std::string lamp, tipFirstLine, tipDetail;
};

TEST(Status, TrayPictureTellsStoppedRunningTroubleAndFailedStart) {
    // On the heap because a later step destroys it in mid-test to make the bridge unreachable.
    auto bridge = std::make_unique<ReplyingBridge>();
    Launched run("lamp", "", TwoShops, bridge->Port());
    App &app = run.app;
    ASSERT_TRUE(app.Main());
    std::unique_ptr<Client> client;
    std::unique_ptr<TTestListener> blocker;
    auto start = [&] {
        app.Select(0);
        app.Command(ID_START);
    };
    const std::string running = "Vornu Tunnel: " + Started + "Shop One";
    // The steps build on each other. A refused join turns the lamp amber while the first client
    // still relays, and amber outlasts that client: leaving does not end the trouble, a successful
    // join does. No first line is cut: it has 34 characters, and the longest detail, with 27,
    // leaves room for 35.
    const LampStep steps[] = {
        {"no tunnel yet", [] {}, "off", "Vornu Tunnel Admin", ""},
        {"a started tunnel", start, "green", running, ""},
        {"a client relaying", [&] { client = std::make_unique<Client>(run.port); }, "green", running, "Клієнтів: 1"},
        {"the bridge refuses the next one",
         [&] {
             bridge->SetReply("NO_SUCH_KASSA\r\n");
             RejectedClient(run.port);
         },
         "amber", running, "Клієнтів: 1 · міст відмовив"},
        {"the first client leaves", [&] { client.reset(); }, "amber", running, "Міст відмовив"},
        {"a join that succeeds ends the trouble",
         [&] {
             bridge->SetReply("OK\r\n");
             // A temporary client: it joins, has its exchange and is closed at once. The success
             // clears the trouble and the count falls back to 0, so the tip loses its second line.
             Client(run.port).Close();
         },
         "green", running, ""},
        {"the bridge is gone",
         [&] {
             bridge.reset();
             RejectedClient(run.port);
         },
         "amber", running, "Міст не відповідає"},
        {"stopped", [&] { app.Command(ID_START); }, "off", "Vornu Tunnel: " + Stopped, ""},
        {"a start on a port in use",
         [&] {
             // The step before stopped the tunnel, so the blocker can take the port. A failed
             // start is red, unlike the amber of a tunnel that runs but cannot reach its bridge.
             blocker = std::make_unique<TTestListener>(run.port, "0.0.0.0", 4);
             start();
         },
         "red", "Vornu Tunnel: " + Failed, ""},
    };
    for (const LampStep &step : steps) {
        step.act();
        // The lamp and the tip are waited for separately, since the shell may show one change
        // before the other.
        EXPECT_TRUE(WaitUntil([&] { return app.TrayLamp() == step.lamp; })) << step.what << ": " << app.TrayLamp();
        const std::string expected = TipWith(step.tipFirstLine, step.tipDetail);
        EXPECT_TRUE(WaitUntil([&] { return app.TrayTip() == expected; })) << step.what << ": " << app.TrayTip();
    }
    ExpectCleanExit(app);
}

TEST(Status, TipCutsALongFirstLineToMakeRoomForTheClients) {
    Bridged bridged("tip-long", "k1", "k1=" + LongName + "\r\n");
    Launched &run = bridged.run;
    App &app = run.app;
    ASSERT_TRUE(app.Main());
    const std::string firstLine = "Vornu Tunnel: " + Started + LongName;
    ASSERT_TRUE(WaitUntil([&] { return app.TrayTip() == firstLine.substr(0, 63); })) << app.TrayTip();
    Client client(run.port);
    // The whole line has 91 characters. Without clients 63 of them are shown; the second line
    // needs 12 with its break, so 51 are left. Once the client has gone the tip must grow back to
    // 63.
    const std::string expected = firstLine.substr(0, 51) + "\nКлієнтів: 1";
    EXPECT_TRUE(WaitUntil([&] { return app.TrayTip() == expected; })) << app.TrayTip();
    EXPECT_EQ(expected.size(), 63u);
    client.Close();
    EXPECT_TRUE(WaitUntil([&] { return app.TrayTip() == firstLine.substr(0, 63); })) << app.TrayTip();
    ExpectCleanExit(app);
}

TEST(Status, StatusLineFollowsTheRunningComputersSessionsAndIsNeverSaved) {
    Bridged bridged("status-line-follows", "k2");
    Launched &run = bridged.run;
    App &app = run.app;
    ASSERT_TRUE(app.Main());
    ASSERT_EQ(WaitState(app, run.port, Running("Shop Two")), Running("Shop Two"));
    app.Tray(WM_LBUTTONUP);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(app.Main()) != 0; }));
    EXPECT_EQ(app.ColumnTitles(), (std::vector<std::string>{"ID комп'ютера", "Назва / Опис"}));
    EXPECT_EQ(app.ColumnWidth(0), 150);
    ExpectColumnsFillTheList(app, "the name takes the rest"); // 300 at least at the window's size
    EXPECT_GE(app.ColumnWidth(1), 300);

    auto statusLine = [&] { return TextOf(app.Control(ID_STATUS_LINE)); };
    auto expectStatus = [&](const std::string &running, const char *what) {
        EXPECT_TRUE(WaitUntil([&] { return statusLine() == running; })) << what << ": " << statusLine();
    };
    expectStatus("• 0 з'єднань · відпр. 0 Б · отрим. 0 Б", "no client yet");
    auto first = std::make_unique<Client>(run.port), second = std::make_unique<Client>(run.port);
    // Two clients with 1000 bytes each make 2000 in each direction, and 2000 / 1024 = 1.95 is
    // shown as 2,0. The join lines are not counted.
    expectStatus("• 2 з'єднання · відпр. 2,0 КБ · отрим. 2,0 КБ", "two clients");
    // The connection count falls, but the bytes stay: they belong to the tunnel's whole run and
    // not to the clients connected now.
    first.reset();
    expectStatus("• 1 з'єднання · відпр. 2,0 КБ · отрим. 2,0 КБ", "one has left");
    ASSERT_TRUE(second->Exchange(300000));
    // 2000 + 300000 = 302000 bytes, and 302000 / 1024 = 294.9 is shown as 295, without a decimal
    // at this size.
    expectStatus("• 1 з'єднання · відпр. 295 КБ · отрим. 295 КБ", "the other's bytes");

    // Saves while the status line is filled: the book's entries alone reach the ini.
    app.Command(ID_ADD);
    Box box = ConfirmDialog(app, "k3", "Shop Three");
    EXPECT_EQ(box.window, nullptr) << box.text;
    const std::vector<std::string> book = {"k1=Shop One", "k2=Shop Two", "k3=Shop Three"};
    EXPECT_TRUE(WaitUntil([&] { return Section(run.folder.ReadIni(), "computers") == book; })) << run.folder.ReadIni();
    app.DoubleClickRow(0); // moves the tunnel, which saves too
    ASSERT_EQ(WaitState(app, run.port, Running("Shop One")), Running("Shop One"));
    EXPECT_EQ(Section(run.folder.ReadIni(), "computers"), book);
    // The stem is shared by all the count forms used above, so any status text that slipped into
    // the file would be found, whatever its number.
    EXPECT_EQ(run.folder.ReadIni().find("з'єднан"), std::string::npos) << run.folder.ReadIni();
    second.reset();

    // Moving the tunnel to another computer hid the window, so it is shown again. The moved tunnel
    // must count from zero and not carry on from 295 КБ.
    app.Tray(WM_LBUTTONUP);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(app.Main()) != 0; }));
    EXPECT_TRUE(WaitUntil([&] { return statusLine() == "• 0 з'єднань · відпр. 0 Б · отрим. 0 Б"; }))
        << "the moved tunnel: " << statusLine();
    // Start on the running computer's row means stop. The line must then be empty, which differs
    // from the zeros of a tunnel without clients.
    app.Select(0);
    app.Command(ID_START); // stops it
    EXPECT_TRUE(WaitUntil([&] { return statusLine().empty(); })) << "stopped: " << statusLine();
    ExpectCleanExit(app);
}

TEST(Status, IconComesBackWhenTheShellMakesItsNotificationAreaAnew) {
    Bridged bridged("taskbar-created", "k1");
    Launched &run = bridged.run;
    App &app = run.app;
    ASSERT_TRUE(app.Main());
    ASSERT_EQ(WaitState(app, run.port, Running("Shop One")), Running("Shop One"));
    // Gives the tip a second line, so an icon added again with its first picture or a plain tip
    // would be noticed.
    Client client(run.port);
    const std::string tip = "Vornu Tunnel: " + Started + "Shop One\nКлієнтів: 1";
    ASSERT_TRUE(WaitUntil([&] { return app.TrayTip() == tip; })) << app.TrayTip();

    app.RemoveTrayIconAsTheShellWould();
    // The count must be seen at 0 first; otherwise the 1 after the broadcast could be the old
    // icon.
    ASSERT_TRUE(WaitUntil([&] { return app.TrayIconCount() == 0; }));
    BroadcastTaskbarCreated();
    EXPECT_TRUE(WaitUntil([&] { return app.TrayIconCount() == 1; })) << "the icon was not added again";
    EXPECT_EQ(app.TrayTip(), tip);
    EXPECT_EQ(app.TrayLamp(), "green");

    // A shell that kept the icon gets no second one; the click posted after the broadcast comes after it.
    BroadcastTaskbarCreated();
    app.Tray(WM_LBUTTONUP);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(app.Main()) != 0; }));
    EXPECT_EQ(app.TrayIconCount(), 1);
    EXPECT_EQ(app.TrayTip(), tip);
    ExpectCleanExit(app);
}

// The values under this key of the current user are commands that Windows runs when the user logs
// on.
const char RunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char RunValue[] = "VornuTunelAdmin";

// A missing value, one of another type and one too long for the buffer all give "(none)". An
// existing empty string gives "", so the two can be told apart.
std::string RunKeyValue() {
    char value[1024] = "";
    DWORD size = sizeof value - 1;
    if (RegGetValueA(HKEY_CURRENT_USER, RunKey, RunValue, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return "(none)";
    return value;
}

void SetRunKeyValue(const std::string &command) {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, RunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    // An empty command removes the value, which is how the test cleans up. A REG_SZ value is
    // stored with its final zero, hence the + 1 in the size below.
    if (command.empty())
        RegDeleteValueA(key, RunValue);
    else
        RegSetValueExA(key, RunValue, 0, REG_SZ, reinterpret_cast<const BYTE *>(command.c_str()),
                       static_cast<DWORD>(command.size() + 1));
    RegCloseKey(key);
}

// Pixels of the colour in a rectangle of the screen.
int CountPixels(int left, int top, int right, int bottom, COLORREF colour) {
    // A null window gives the device context of the whole screen, so the coordinates are the
    // screen's. The right and bottom edges are not included, and each exact match of the colour
    // adds 1.
    HDC screen = GetDC(nullptr);
    int count = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            count += GetPixel(screen, x, y) == colour;
    ReleaseDC(nullptr, screen);
    return count;
}

// Whether the open tray menu draws a tick left of the start-with-Windows item: pixels of the menu's text colour in
// the strip left of the texts, across the panel item and this one (only this one can carry a tick). Read once the
// texts of those items are on the screen: an unpainted menu would read as one without a tick.
bool MenuShowsTick(HWND menu) {
    RECT r{};
    GetWindowRect(menu, &r);
    const COLORREF text = GetSysColor(COLOR_MENUTEXT);
    // The strips lie at fixed distances from the menu's corner: texts from 30 to 90 pixels across,
    // the tick from 2 to 22, both from 40 to 110 down. A change of the menu's items, font or DPI
    // means measuring them again.
    if (!WaitUntil([&] { return CountPixels(r.left + 30, r.top + 40, r.left + 90, r.top + 110, text) > 50; }))
        ADD_FAILURE() << "the menu's texts were not drawn";
    // More than 5 pixels are asked for, so a few stray ones of the same colour do not count as a
    // tick.
    return CountPixels(r.left + 2, r.top + 40, r.left + 22, r.top + 110, text) > 5;
}

TEST(Status, StartWithWindowsItemWritesAndRemovesTheRunKeyValue) {
    Launched run("start-with-windows", "");
    App &app = run.app;
    ASSERT_TRUE(app.Main());
    // Opens the menu as a right click would, reads it and closes it with Escape. It waits until
    // the menu is gone, so that the next opening cannot find this one's window.
    auto menuTick = [&] {
        app.Tray(WM_RBUTTONUP);
        HWND menu = app.WaitWindow("#32768");
        bool tick = menu && MenuShowsTick(menu);
        PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
        WaitUntil([&] { return !IsWindowVisible(menu); });
        return tick;
    };
    // The quotes keep a path with spaces together as one program name when Windows runs the
    // command.
    const std::string ours = "\"" + run.folder.Exe() + "\"";
    // A value that starts another copy of the program is not this one's.
    SetRunKeyValue("\"C:\\elsewhere\\VornuTunelAdmin.exe\"");
    EXPECT_FALSE(menuTick()) << "another copy's value";
    // Chosen while the item is unticked, so it switches on and replaces the other copy's command
    // with this one's.
    ASSERT_TRUE(app.ChooseTrayItem(TrayStartWithWindows));
    // Compared without regard to case, because Windows paths that differ in case alone name the
    // same file.
    EXPECT_TRUE(WaitUntil([&] { return lstrcmpiA(RunKeyValue().c_str(), ours.c_str()) == 0; })) << RunKeyValue();
    EXPECT_TRUE(menuTick()) << "on";
    // The item is ticked now, so the same choice switches it off, and the value must be gone
    // rather than left empty.
    ASSERT_TRUE(app.ChooseTrayItem(TrayStartWithWindows));
    EXPECT_TRUE(WaitUntil([&] { return RunKeyValue() == "(none)"; })) << RunKeyValue();
    EXPECT_FALSE(menuTick()) << "off";
    ExpectCleanExit(app);
    // The registry outlives the case's folder, so the value is removed here as well, even when the
    // program failed to remove it above.
    SetRunKeyValue("");
}
} // namespace
