// The sessions window, from outside: what it lists of the running tunnels' clients, ending one of them, the ended
// sessions with how they ended and their bound, and answering while many sessions are listed.
#include "AppDriver.h"
#include "Cases.h"
#include "FakeBridge.h"
#include "TestLatch.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <memory>
#include <vector>

namespace {

const char *const SessionsClass = "VornuSessionsClass";
// The values are the list's column indexes, used both to index a row read by Read and to ask
// ListCell for one cell, so they must follow the window's column order. Columns stays last: it is
// the count, 9, of columns to read.
enum Column { ComputerCol, ClientCol, StartCol, DurationCol, ToBridgeCol, FromBridgeCol, StateCol, TlsCol, EndCol, Columns };
const std::string Relaying = "передача даних", Ended = "завершено";

// Reads the request line, accepts it and echoes until the tunnel closes, or for a minute of silence.
void AcceptAndEcho(TTestSocket &bridgeSide, int) {
    bridgeSide.ReadLine(15000);
    bridgeSide.SendAll("OK\r\n");
    std::string data;
    while (bridgeSide.ReadSome(data, 65536, 60000) == TTestSocket::kGotData && bridgeSide.SendAll(data))
        data.clear();
}

// A client is known in the list by its own end of the connection, so the local port names its row.
// The cases take this text while the socket is still open and keep it for checks after the close.
std::string ClientOf(const TTestSocket &socket) {
    return "127.0.0.1:" + std::to_string(local_port(socket.Handle()));
}

// True only when as many bytes came back as were sent, and the same ones, so the session has been
// through to the bridge and back. A bridge that echoes one byte needs data of one byte.
bool Echoes(TTestSocket &client, const std::string &data) {
    return client.SendAll(data) && client.ReadExactly(data.size(), 15000) == data;
}

// Reads up to the close and drops what arrives on the way; closed starts false, so a connection
// still open when the time runs out counts as not closed.
bool ClosedByTheProgram(TTestSocket &client) {
    bool closed = false;
    client.ReadUntilClosed(closed, 15000);
    return closed;
}

using Rows = std::vector<std::vector<std::string>>;

// The open sessions window of a run of the program.
struct SessionsWindow {
    // Held by reference: the App must outlive this struct.
    const App &app;
    HWND window = nullptr;
    HWND List() const { return GetDlgItem(window, ID_SESSIONS_LIST); }
    Rows Read() const { return app.ListCells(List(), Columns); }
    // The row of the client, -1 when it has none.
    int RowOf(const std::string &client, const Rows &rows) const {
        // The index is good only for the rows passed in. Rows move, as an ended session goes below
        // the live ones, so the cases look it up in a fresh Read just before they select.
        for (std::size_t row = 0; row < rows.size(); ++row)
            if (rows[row][ClientCol] == client)
                return static_cast<int>(row);
        return -1;
    }
    // Waits until the client's row holds the texts (column, text) given.
    bool Shows(const std::string &client, const std::vector<std::pair<Column, std::string>> &cells) const {
        // The list is read anew on each try, and all the cells must match within one reading. A
        // client without a row yet is a reason to go on waiting, not a failure.
        return WaitUntil([&] {
            Rows rows = Read();
            int row = RowOf(client, rows);
            return row >= 0 && std::all_of(cells.begin(), cells.end(), [&](const auto &cell) {
                       return rows[row][cell.first] == cell.second;
                   });
        });
    }
};

// A click on the status line of the shown main window opens the window.
SessionsWindow OpenFromStatusLine(const App &app) {
    app.Tray(WM_LBUTTONUP);
    WaitUntil([&] { return IsWindowVisible(app.Main()) != 0; });
    HWND status = app.Control(ID_STATUS_LINE);
    // Press and release are posted rather than sent, so this thread does not wait for the click's
    // handling and can go on to look for the window.
    PostMessageA(status, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageA(status, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    return {app, app.WaitWindow(SessionsClass)};
}

// Used in failure messages, where it shows the list as read after the check failed, which can be
// later than the state that failed it.
std::string Dump(const Rows &rows) {
    std::string text;
    for (const auto &row : rows) {
        for (const std::string &cell : row)
            text += cell + " | ";
        text += "\n";
    }
    return text;
}

TEST(SessionsWindow, ShowsTheClientsOfTwoTunnelsAndEndsOnlyTheChosenOnes) {
    TFakeBridge bridge(AcceptAndEcho);
    const int first = FreshPort(), second = FreshPort();
    CaseFolder folder("sessions-window");
    // Each shop gets a port of its own, so both tunnels can listen at once and the port a client
    // connects to decides which computer its row names.
    folder.WriteIni(WithPorts(Ini(FreshPort(), "", TwoShops, bridge.Port()), first, second));
    App app(folder);
    ASSERT_TRUE(app.Main());
    StartRow(app, 0);
    ASSERT_TRUE(WaitUntil([&] { return Listening(first); }));
    StartRow(app, 1);
    ASSERT_TRUE(WaitUntil([&] { return Listening(second); }));
    TTestSocket one = TTestSocket::Connect(first), two = TTestSocket::Connect(first), three = TTestSocket::Connect(second);
    // The echo makes sure that each session is relaying and has carried exactly 4 bytes each way
    // before the window opens; the "4 Б" cells below rest on that.
    for (TTestSocket *client : {&one, &two, &three})
        ASSERT_TRUE(Echoes(*client, "ping"));

    SessionsWindow sessions = OpenFromStatusLine(app);
    ASSERT_TRUE(sessions.window);
    EXPECT_EQ(TextOf(sessions.window), "Сесії");
    EXPECT_EQ(GetWindow(sessions.window, GW_OWNER), app.Main()) << "owned by the main window";
    EXPECT_TRUE(GetWindowLongA(sessions.window, GWL_STYLE) & WS_THICKFRAME) << "resizable";
    EXPECT_FALSE(GetWindowLongA(app.Main(), GWL_STYLE) & WS_DISABLED) << "not modal";
    const std::pair<TTestSocket *, std::string> computers[] = {
        {&one, "k1 (Shop One)"}, {&two, "k1 (Shop One)"}, {&three, "k2 (Shop Two)"}};
    for (const auto &client : computers)
        EXPECT_TRUE(sessions.Shows(ClientOf(*client.first), {{ComputerCol, client.second},
                                                             {ToBridgeCol, "4 Б"},
                                                             {FromBridgeCol, "4 Б"},
                                                             {StateCol, Relaying},
                                                             {EndCol, ""}}))
            << ClientOf(*client.first) << "\n"
            << Dump(sessions.Read());
    // 4 bytes from "ping" and 1020 here make 1024 each way, which the window shows as "1,0 КБ".
    ASSERT_TRUE(Echoes(one, std::string(1020, 'x')));
    EXPECT_TRUE(sessions.Shows(ClientOf(one), {{ToBridgeCol, "1,0 КБ"}, {FromBridgeCol, "1,0 КБ"}}))
        << "the counts grow while the session runs\n"
        << Dump(sessions.Read());

    // "Завершити" ends the selected session only: its client is closed, the others and the listener go on.
    const std::string ended = ClientOf(two);
    sessions.app.SelectIn(sessions.List(), sessions.RowOf(ended, sessions.Read()));
    HWND end = GetDlgItem(sessions.window, ID_SESSIONS_END);
    EXPECT_EQ(TextOf(end), "Завершити");
    // The button is enabled only after the selection has been taken in, so the click waits for
    // that.
    ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(end) != 0; }));
    SendMessageA(end, BM_CLICK, 0, 0);
    EXPECT_TRUE(ClosedByTheProgram(two));
    EXPECT_TRUE(Echoes(one, "still"));
    EXPECT_TRUE(Echoes(three, "here"));
    TTestSocket later = TTestSocket::Connect(first);
    EXPECT_TRUE(Echoes(later, "new")) << "the listener still accepts";
    EXPECT_TRUE(sessions.Shows(ended, {{StateCol, Ended}, {EndCol, "завершено адміністратором"}}))
        << Dump(sessions.Read());
    // Four rows: one, three and later are live, and the ended session of two comes last, at index
    // 3. The connection made as later is part of this count.
    EXPECT_TRUE(WaitUntil([&] {
        Rows rows = sessions.Read();
        return rows.size() == 4 && sessions.RowOf(ended, rows) == 3;
    })) << "the ended row below the live ones\n"
        << Dump(sessions.Read());

    // The Delete key ends the selected one too.
    const std::string deleted = ClientOf(three);
    sessions.app.SelectIn(sessions.List(), sessions.RowOf(deleted, sessions.Read()));
    // The key goes to the list itself, where the selection is, and not to the sessions window.
    PostMessageA(sessions.List(), WM_KEYDOWN, VK_DELETE, 0);
    EXPECT_TRUE(ClosedByTheProgram(three));
    EXPECT_TRUE(sessions.Shows(deleted, {{EndCol, "завершено адміністратором"}})) << Dump(sessions.Read());
    EXPECT_TRUE(Echoes(one, "on"));

    // Enter on the status line and the book's context menu open the window too.
    PostMessageA(sessions.window, WM_CLOSE, 0, 0);
    // The old window must be gone before the next way of opening is tried, or WaitWindow could
    // find it and the check would pass without a new one. The wait after Escape serves the menu
    // check in the same way.
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(sessions.window); }));
    PostMessageA(app.Control(ID_STATUS_LINE), WM_KEYDOWN, VK_RETURN, 0);
    HWND again = app.WaitWindow(SessionsClass);
    ASSERT_TRUE(again) << "Enter on the status line";
    PostMessageA(again, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(again); })) << "Escape closes it";
    app.Select(0);
    // A position of -1 is how Windows reports a context menu asked for from the keyboard, so no
    // pointer position is needed; the row selected just before is what the menu is for.
    PostMessageA(app.Main(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(app.Control(ID_COMPUTER_LIST)), -1);
    HWND menu = app.WaitWindow("#32768");
    ASSERT_TRUE(menu);
    // One step down and Enter choose the item by its place in the menu, so a change in the order
    // of the menu's items can break this check.
    PostMessageA(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageA(menu, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_TRUE(app.WaitWindow(SessionsClass));
    ExpectCleanExit(app);
}

TEST(SessionsWindow, EndedSessionsSayHowTheyEndedAndAtMostAHundredStay) {
    // The first connection is refused with a reason naming the password; the others do what the client's first byte
    // asks: "c" a close after the echo, "h" silence after the client's half-close until the case has seen its end.
    TTestLatch halfOpenEnded;
    // The handler holds the latch by reference, which is why the latch is declared first: it is
    // then destroyed after the bridge. Connections are numbered from 0 in the order they come, so
    // the refused client has to connect first.
    TFakeBridge bridge([&](TTestSocket &bridgeSide, int number) {
        bridgeSide.ReadLine(15000);
        if (number == 0) {
            bridgeSide.SendAll("NO_SUCH_KASSA " + Password + "\r\n");
            return;
        }
        bridgeSide.SendAll("OK\r\n");
        std::string asked = bridgeSide.ReadExactly(1, 15000);
        bridgeSide.SendAll(asked);
        if (asked == "c")
            return;
        bool closed = false;
        bridgeSide.ReadUntilClosed(closed, 15000);
        // Returning here would end the bridge's side, and the session could end as closed by the
        // bridge. Waiting keeps that side open and silent, so the program's own half-open limit is
        // what ends it.
        if (asked == "h")
            halfOpenEnded.Wait(30000);
    });
    const int port = FreshPort();
    CaseFolder folder("sessions-ended");
    // One second for a half-open session keeps its end well inside the 15 seconds that
    // ClosedByTheProgram waits.
    folder.WriteIni(Ini(port, "k1", TwoShops, bridge.Port()) + "[keepalive]\r\nhalf_open_seconds=1\r\n");
    App app(folder);
    ASSERT_TRUE(app.Main());
    ASSERT_TRUE(WaitUntil([&] { return Listening(port); }));
    SessionsWindow sessions = OpenFromStatusLine(app);
    ASSERT_TRUE(sessions.window);

    TTestSocket refused = TTestSocket::Connect(port);
    const std::string refusedClient = ClientOf(refused);
    EXPECT_TRUE(ClosedByTheProgram(refused));
    TTestSocket bridgeCloses = TTestSocket::Connect(port);
    const std::string bridgeClosesClient = ClientOf(bridgeCloses);
    EXPECT_TRUE(Echoes(bridgeCloses, "c"));
    EXPECT_TRUE(ClosedByTheProgram(bridgeCloses));
    bridgeCloses.Close();
    TTestSocket halfOpen = TTestSocket::Connect(port);
    const std::string halfOpenClient = ClientOf(halfOpen);
    EXPECT_TRUE(Echoes(halfOpen, "h"));
    halfOpen.ShutdownSend();
    EXPECT_TRUE(ClosedByTheProgram(halfOpen));
    // Released only after the client has seen its close, so the bridge cannot have caused it.
    halfOpenEnded.CountDown();
    // The bridge put the password in its refusal; the window must show *** in its place.
    const std::pair<std::string, std::string> reasons[] = {
        {refusedClient, "відхилено мостом: NO_SUCH_KASSA ***"},
        {bridgeClosesClient, "міст закрив з'єднання"},
        {halfOpenClient, "межа напіввідкритого з'єднання"}};
    for (const auto &reason : reasons)
        EXPECT_TRUE(sessions.Shows(reason.first, {{StateCol, Ended}, {EndCol, reason.second}}))
            << reason.second << "\n"
            << Dump(sessions.Read());

    // 150 more sessions end: the window keeps the last 100 of them.
    std::vector<std::string> clients;
    // Each socket closes at the end of its turn, which ends its session. The echo before that
    // makes sure the session had really started, so that it leaves an ended row.
    for (int n = 0; n < 150; ++n) {
        TTestSocket client = TTestSocket::Connect(port);
        clients.push_back(ClientOf(client));
        ASSERT_TRUE(Echoes(client, "e")) << n;
    }
    // The last sessions may still be ending when the loop is done. The count alone would not do:
    // the newest client must be listed and every row ended before the oldest are looked for.
    EXPECT_TRUE(WaitUntil(
        [&] {
            Rows rows = sessions.Read();
            return rows.size() == 100 && sessions.RowOf(clients.back(), rows) >= 0 &&
                   std::all_of(rows.begin(), rows.end(), [](const auto &row) { return row[StateCol] == Ended; });
        },
        30000))
        << Dump(sessions.Read());
    Rows rows = sessions.Read();
    // Of clients 0 to 149 the last hundred are 50 to 149, so 49 is the newest that must have gone.
    // The three sessions before the loop are older still.
    EXPECT_EQ(sessions.RowOf(clients[49], rows), -1) << "the oldest have gone";
    EXPECT_EQ(sessions.RowOf(refusedClient, rows), -1);
    ExpectCleanExit(app);
}

// Many clients that each hold their session open until the case ends.
TEST(SessionsWindow, AnswersWhileFiveHundredSessionsAreListed) {
    // This bridge gives up after a minute of silence, and each client sends only one byte, so the
    // connecting and the measuring must be over within a minute of the first echo for all the
    // sessions to stay live.
    TFakeBridge bridge(AcceptAndEcho);
    const int port = FreshPort();
    CaseFolder folder("sessions-many");
    folder.WriteIni(Ini(port, "k1", TwoShops, bridge.Port()));
    App app(folder);
    ASSERT_TRUE(app.Main());
    ASSERT_TRUE(WaitUntil([&] { return Listening(port); }));
    std::vector<std::unique_ptr<TTestSocket>> clients;
    for (int n = 0; n < 500; ++n) {
        clients.push_back(std::make_unique<TTestSocket>(TTestSocket::Connect(port)));
        ASSERT_TRUE(Echoes(*clients.back(), "x")) << n;
    }
    SessionsWindow sessions = OpenFromStatusLine(app);
    ASSERT_TRUE(sessions.window);
    HWND list = sessions.List();
    // Row 250 must exist before the list is scrolled to it and its cells are read.
    ASSERT_TRUE(WaitUntil([&] { return SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) == 500; }, 30000));
    // Scrolled down: the refreshes repaint rows in the middle of the list.
    SendMessageA(list, LVM_ENSUREVISIBLE, 250, FALSE);
    const int top = static_cast<int>(SendMessageA(list, LVM_GETTOPINDEX, 0, 0));
    EXPECT_GT(top, 0);
    // Started once the list is full and scrolled, so the figures cover the refreshes and not the
    // first filling.
    AnswerProbe probe(sessions.window);
    for (int refresh = 0; refresh < 3; ++refresh) {
        // The duration of a live session keeps growing, so a changed text in this visible row
        // marks a refresh; three changes in turn make three refreshes.
        const std::string before = app.ListCell(list, 250, DurationCol);
        ASSERT_TRUE(WaitUntil([&] { return app.ListCell(list, 250, DurationCol) != before; }, 15000));
    }
    const DWORD longest = probe.Stop();
    std::printf("answers with 500 sessions listed, over three refreshes: median %lu ms, 99%% within %lu ms, longest "
                "%lu ms\n",
                static_cast<unsigned long>(probe.Within(0.5)), static_cast<unsigned long>(probe.Within(0.99)),
                static_cast<unsigned long>(longest));
    EXPECT_LT(longest, AnswerBoundMs) << "the window stopped answering while it refreshed 500 rows";
    // Compared with the top row noted before the refreshes: a refresh that rebuilt the list from
    // its start would lose the place.
    EXPECT_EQ(SendMessageA(list, LVM_GETTOPINDEX, 0, 0), top) << "the scroll position is kept";
    clients.clear();
    ExpectCleanExit(app);
}

} // namespace
