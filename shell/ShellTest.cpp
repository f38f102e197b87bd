// The shell's rules that can be checked without starting the program: the port field, the tray tip and menu
// items, and the layout of the main window.
#include "MainWindow.h"
#include "SessionRows.h"
#include "Settings.h"
#include "Tray.h"
#include "TunnelControl.h"
#include "TunnelStatus.h"
#include "UiGlobals.h"
#include "WindowHelpers.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace {

// Gives each test a real edit control in the global PortEdit, which ReadLocalPortField reads,
// without building the main window.
class PortFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        // WS_POPUP lets the control exist without a parent, which a child window would need. It is
        // never shown.
        PortEdit = CreateWindowExA(0, "EDIT", "", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        DestroyWindow(PortEdit);
        // The global must not keep the handle of a destroyed window for the tests that follow.
        PortEdit = nullptr;
    }
};

// Ports from 1 to 65535 are accepted, with blanks around them or in hexadecimal after "$": "$50"
// is 5 * 16 = 80. A refused text must leave LocalPort as it was.
TEST_F(PortFieldTest, StoresOnlyPortsInLocalPort) {
    // With 28 zeros, "80" fills the 30 characters exactly and reads as 80. One more zero pushes
    // the last digit out and leaves 8; two more leave only zeros, and port 0 is refused.
    const std::string zeros(28, '0');
    const struct {
        std::string text;
        bool accepted;
        int port; // LocalPort afterwards; it starts at 1234 for every case
    } cases[] = {
        {"65535", true, 65535},
        {"1", true, 1},
        {" \t80 ", true, 80},
        {"$50", true, 80},
        {"0", false, 1234},
        {"65536", false, 1234},
        {"", false, 1234},
        {"abc", false, 1234},
        {"-80", false, 1234},
        // Only the first 30 characters of the field are read.
        {zeros + "80", true, 80},
        {zeros + "0" + "80", true, 8},
        {zeros + "00" + "80", false, 1234},
    };
    for (const auto &c : cases) {
        // Reset for each case, so that a port stored by the case before cannot pass for this one's
        // result.
        LocalPort = 1234;
        SetWindowTextA(PortEdit, c.text.c_str());
        EXPECT_EQ(ReadLocalPortField(), c.accepted) << '"' << c.text << '"';
        EXPECT_EQ(LocalPort, c.port) << '"' << c.text << '"';
    }
}

TEST(PortField, MissingFieldIsRefused) {
    // Set here and not taken for granted, so the test does not depend on which tests ran earlier.
    PortEdit = nullptr;
    LocalPort = 1234;
    EXPECT_FALSE(ReadLocalPortField());
    EXPECT_EQ(LocalPort, 1234);
}

TEST(TraySetTip, CutsTheTipToItsSixtyThreeCharacters) {
    TrayIconData = {};
    TraySetTip("Сервер зупинено");
    EXPECT_STREQ(TrayIconData.szTip, "Vornu Tunnel: Сервер зупинено");

    std::string name(80, 'n');
    TraySetTip("Тунель для: " + name);
    // The program's name with its colon and space takes 14 characters and "Тунель для: " takes 12,
    // so 37 of the 80 letters fit into 63. Lengths are in bytes, which equal characters here only
    // in a one-byte code page.
    std::string expected = ("Vornu Tunnel: Тунель для: " + name).substr(0, 63);
    EXPECT_EQ(std::string(TrayIconData.szTip), expected);
}

// Each running computer keeps its beginning in the tip: the names give up their ends alike, never the last one whole.
TEST(TraySetTip, SeveralNamesEachGiveUpTheirEndToFitTheTip) {
    const std::string kyiv = "Магазин на Хрещатику", fallback = "Каса за замовчуванням";
    // In the second case the fixed parts take 14 + 12 + 1 characters and the separator 2, which
    // leaves 34 of the 63: 17 for each name, its ellipsis included. The clients' line takes 12
    // more, line break included, so each name falls to 11. "Львів" needs only 5 of its share, and
    // the long name beside it gets the other 29: 28 letters and the ellipsis.
    const struct {
        const char *what;
        std::vector<std::string> names;
        std::string detail, tip;
    } cases[] = {
        {"short names whole", {"Shop One", "Shop Two"}, "", "Vornu Tunnel: Тунелів: 2 (Shop One, Shop Two)"},
        {"two long names", {kyiv, fallback}, "", "Vornu Tunnel: Тунелів: 2 (Магазин на Хреща…, Каса за замовчув…)"},
        {"with the clients' line", {kyiv, fallback}, "Клієнтів: 2",
         "Vornu Tunnel: Тунелів: 2 (Магазин на…, Каса за за…)\nКлієнтів: 2"},
        {"a short name stays whole beside a long one", {"Львів", std::string(60, 'n')}, "",
         "Vornu Tunnel: Тунелів: 2 (Львів, " + std::string(28, 'n') + "…)"},
    };
    for (const auto &c : cases) {
        TrayIconData = {};
        TraySetTip("");
        // The detail is set before the names, so they have to share the room that its line leaves.
        TraySetDetail(c.detail);
        TraySetTipNames("Тунелів: " + std::to_string(c.names.size()) + " (", c.names, ")");
        EXPECT_EQ(std::string(TrayIconData.szTip), c.tip) << c.what;
        EXPECT_LE(std::string(TrayIconData.szTip).size(), 63u) << c.what;
    }
    // Clearing TrayIconData does not stand in for this: the detail is set by a call of its own and
    // is emptied so that no later test inherits it.
    TraySetDetail("");
    // Two ellipses and the separator take exactly 4 characters. With room for 2, even that is cut
    // and only its beginning stays.
    EXPECT_EQ(NamesWithin({"abc", "defgh"}, 4), "…, …") << "no room for a letter";
    EXPECT_EQ(NamesWithin({"abc", "defgh"}, 2), "…,");
}

TEST(TrayMenu, MeasuresOnlyMenuItems) {
    static const char text[] = "Вихід";
    // An item with a text measures 160 by 32, and one without data is a separator 6 high. The last
    // two cases, a nonzero control ID and a type other than a menu, must return 0.
    const struct {
        WPARAM controlId;
        UINT type;
        ULONG_PTR data;
        LRESULT result;
        UINT width, height;
    } cases[] = {
        {0, ODT_MENU, reinterpret_cast<ULONG_PTR>(text), 1, 160, 32},
        {0, ODT_MENU, 0, 1, 160, 6},
        {IDC_COMPUTER_LIST, ODT_MENU, reinterpret_cast<ULONG_PTR>(text), 0, 7, 7},
        {0, ODT_BUTTON, reinterpret_cast<ULONG_PTR>(text), 0, 7, 7},
    };
    for (const auto &c : cases) {
        MEASUREITEMSTRUCT item{};
        item.CtlType = c.type;
        item.itemData = c.data;
        // 7 is no size that the function sets in these cases, so finding it afterwards proves that
        // a refused item was not written to.
        item.itemWidth = item.itemHeight = 7;
        EXPECT_EQ(MeasureTrayMenuItem(c.controlId, &item), c.result);
        EXPECT_EQ(item.itemWidth, c.width);
        EXPECT_EQ(item.itemHeight, c.height);
    }
}

// Paints one item into a 160-pixel-wide bitmap and hands back the bitmap's device context.
class MenuPaintTest : public ::testing::Test {
protected:
    void SetUp() override {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        // The negative height puts the first row at the top. 32 bits per pixel keep colours exact,
        // so GetPixel can be compared with GetSysColor without rounding.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), 160, -32, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void *bits = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        // The bitmap that was there before is kept, because it has to go back into the context
        // before this one can be deleted.
        old = SelectObject(dc, bitmap);
        // A stock object needs no DeleteObject, so TearDown only clears the pointer.
        UiFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    }
    void TearDown() override {
        // The order matters: a bitmap still selected into a device context cannot be deleted.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        UiFont = nullptr;
    }
    // Returns the drawing function's own answer, 1 for a painted item and 0 for one it refused.
    // Nothing is cleared between calls, so a second Paint draws over the first.
    LRESULT Paint(WPARAM controlId, ULONG_PTR data, UINT state, int height) {
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_MENU;
        item.itemData = data;
        item.itemState = state;
        item.hDC = dc;
        item.rcItem = {0, 0, 160, height};
        return DrawTrayMenuItem(controlId, &item);
    }
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

TEST_F(MenuPaintTest, SeparatorIsAGreyLineAcrossItsMiddle) {
    // Without data the item is a separator. Its height of 7 has the middle at 7 / 2 = 3, so row 3
    // must be grey from edge to edge and rows 2 and 4 keep the menu colour.
    ASSERT_EQ(Paint(0, 0, 0, 7), 1);
    EXPECT_EQ(GetPixel(dc, 0, 3), GetSysColor(COLOR_GRAYTEXT));
    EXPECT_EQ(GetPixel(dc, 159, 3), GetSysColor(COLOR_GRAYTEXT));
    EXPECT_EQ(GetPixel(dc, 80, 2), GetSysColor(COLOR_MENU));
    EXPECT_EQ(GetPixel(dc, 80, 4), GetSysColor(COLOR_MENU));
}

TEST_F(MenuPaintTest, SelectedItemUsesHighlightColours) {
    static const char text[] = "Панель керування";
    // Read before painting, as the selected item needs other text colours and the context must
    // come back with the ones it had.
    COLORREF ownText = GetTextColor(dc);
    int ownMode = GetBkMode(dc);
    ASSERT_EQ(Paint(0, reinterpret_cast<ULONG_PTR>(text), ODS_SELECTED, 32), 1);
    EXPECT_EQ(GetPixel(dc, 2, 2), GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(GetTextColor(dc), ownText) << "the DC gets its own colours back";
    EXPECT_EQ(GetBkMode(dc), ownMode);
    // Painted over the highlighted item, so this also shows that the fill covers what an earlier
    // state left behind.
    ASSERT_EQ(Paint(0, reinterpret_cast<ULONG_PTR>(text), 0, 32), 1);
    EXPECT_EQ(GetPixel(dc, 2, 2), GetSysColor(COLOR_MENU));
    // The text starts 24 pixels in: nothing but the fill lies left of it.
    for (int x = 0; x < 24; ++x)
        for (int y = 0; y < 32; ++y)
            ASSERT_EQ(GetPixel(dc, x, y), GetSysColor(COLOR_MENU)) << x << "," << y;
}

TEST_F(MenuPaintTest, ControlsAreNotPainted) {
    // A mark in a colour that painting would hardly produce: if it is still there, the refused
    // call drew nothing.
    SetPixel(dc, 5, 5, RGB(1, 2, 3));
    EXPECT_EQ(Paint(IDC_COMPUTER_LIST, 0, 0, 32), 0);
    EXPECT_EQ(GetPixel(dc, 5, 5), RGB(1, 2, 3));
}

// The right and bottom edges follow the client area. With 634 by 461 the log is 634 - 16 = 618
// wide and ends at 303 + 150 = 453, 8 above the bottom; the clear button ends at 516 + 110 = 626,
// 8 from the right.
TEST(MainWindowLayout, PlacesControlsFromTheClientSize) {
    auto same = [](const ControlPlacement &a, const ControlPlacement &b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    EXPECT_TRUE(same(MainWindowPlace(IDC_COMPUTER_LIST, 634, 461), {8, 20, 488, 254})) << "list";
    EXPECT_TRUE(same(MainWindowPlace(IDC_START_BUTTON, 634, 461), {512, 20, 110, 30})) << "start button";
    EXPECT_TRUE(same(MainWindowPlace(IDC_LOGGING_CHECK, 634, 461), {8, 278, 200, 20})) << "logging switch";
    EXPECT_TRUE(same(MainWindowPlace(IDC_CLEAR_LOG_BUTTON, 634, 461), {516, 278, 110, 20})) << "clear button";
    EXPECT_TRUE(same(MainWindowPlace(IDC_LOG_EDIT, 634, 461), {8, 303, 618, 150})) << "log";

    // In these cases the list's height is the client height less 207, but at least 50: 461 gives
    // 254 and 258 gives 51, while 256 would give 49 and is raised to 50. A height of zero or below
    // must not produce a negative size.
    for (int h : {256, 0, -10})
        EXPECT_EQ(MainWindowPlace(IDC_COMPUTER_LIST, 634, h).height, 50) << h;
    EXPECT_EQ(MainWindowPlace(IDC_COMPUTER_LIST, 634, 258).height, 51);
}

// The pairs of neighbouring values pin down the rounding limits. 10188 / 1024 is about 9.949 and
// shows as 9,9, while 10189 / 1024 is just over 9.95 and shows as 10. 1048064 / 1024 is exactly
// 1023.5, so the next unit takes over. Terabytes are the last unit: 5 * 1024 of them stay 5120.
TEST(TunnelStatusTexts, ByteCountsInBinaryUnitsWithADecimalCommaBelowTen) {
    const struct {
        std::uint64_t bytes;
        const char *text;
    } cases[] = {
        {0, "0 Б"},
        {1023, "1023 Б"},
        {1024, "1,0 КБ"},
        {1536, "1,5 КБ"},
        {10188, "9,9 КБ"},
        {10189, "10 КБ"}, // 9.95 KiB rounds to ten: whole units from there
        {1048063, "1023 КБ"},
        {1048064, "1,0 МБ"}, // would round to 1024 KiB
        {36700160, "35 МБ"},
        {1288490189, "1,2 ГБ"},
        {std::uint64_t(5) << 50, "5120 ТБ"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ByteCountText(c.bytes), c.text) << c.bytes;
}

// The last digit chooses the form: 1 to 4 take "з'єднання", the others "з'єднань". Numbers ending
// in 11 to 14 are the exception, which is why 11, 12, 14 and 111 are here beside 21, 22 and 101.
TEST(TunnelStatusTexts, ConnectionCountsTakeTheUkrainianPlural) {
    const struct {
        int count;
        const char *text;
    } cases[] = {
        {0, "0 з'єднань"},   {1, "1 з'єднання"},    {2, "2 з'єднання"},     {4, "4 з'єднання"},   {5, "5 з'єднань"},
        {11, "11 з'єднань"}, {12, "12 з'єднань"},   {14, "14 з'єднань"},    {21, "21 з'єднання"}, {22, "22 з'єднання"},
        {25, "25 з'єднань"}, {111, "111 з'єднань"}, {101, "101 з'єднання"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ConnectionCountText(c.count), c.text) << c.count;
}

TEST(TunnelStatusTexts, StatusLineTipAndPictureFollowTheCounters) {
    const struct {
        const char *what;
        int open;
        bool failed, refused;
        const char *status, *tip;
        TrayPicture picture;
        // The default lets the cases without a TLS failure leave this field out.
        TTlsFailure tls = TTlsFailure::None;
    } cases[] = {
        {"idle", 0, false, false, "• 0 з'єднань · відпр. 2,0 КБ · отрим. 3 Б", "", TrayPicture::Running},
        {"clients", 3, false, false, "• 3 з'єднання · відпр. 2,0 КБ · отрим. 3 Б", "Клієнтів: 3", TrayPicture::Running},
        {"refused", 0, true, true, "! міст відмовив · 0 з'єднань", "Міст відмовив", TrayPicture::Trouble},
        {"unanswered with a client", 1, true, false, "! міст не відповідає · 1 з'єднання",
         "Клієнтів: 1 · міст не відповідає", TrayPicture::Trouble},
        // The kind of the last failure stays after a join succeeds; only the trouble flag goes.
        {"after a success", 1, false, true, "• 1 з'єднання · відпр. 2,0 КБ · отрим. 3 Б", "Клієнтів: 1",
         TrayPicture::Running},
        // The TLS link failed before the bridge could answer: never an unanswered bridge.
        {"certificate refused", 0, true, false, "! TLS: сертифікат відхилено · 0 з'єднань",
         "TLS: сертифікат моста відхилено", TrayPicture::Trouble, TTlsFailure::Certificate},
        {"certificate refused with a client", 2, true, false, "! TLS: сертифікат відхилено · 2 з'єднання",
         "Клієнтів: 2 · TLS: сертифікат моста відхилено", TrayPicture::Trouble, TTlsFailure::Certificate},
        {"old protocol", 0, true, false, "! TLS: немає TLS 1.2 · 0 з'єднань", "TLS: немає TLS 1.2",
         TrayPicture::Trouble, TTlsFailure::Protocol},
        {"handshake", 1, true, false, "! TLS: збій рукостискання · 1 з'єднання", "Клієнтів: 1 · TLS: збій рукостискання",
         TrayPicture::Trouble, TTlsFailure::Handshake},
        {"the link's settings", 0, true, false, "! TLS: хибні налаштування · 0 з'єднань", "TLS: хибні налаштування",
         TrayPicture::Trouble, TTlsFailure::Settings},
        {"after a TLS failure, a success", 1, false, false, "• 1 з'єднання · відпр. 2,0 КБ · отрим. 3 Б",
         "Клієнтів: 1", TrayPicture::Running, TTlsFailure::Certificate},
    };
    // The byte counters are the same for all cases, 2048 and 3, and appear as "2,0 КБ" and "3 Б".
    // In trouble the status line gives the cause in place of them. LastJoinFailed decides alone
    // whether there is trouble; the refusal flag and the TLS kind only choose the words.
    for (const auto &c : cases) {
        TTunnelStats stats;
        stats.SessionsOpen = c.open;
        stats.LastJoinFailed = c.failed;
        stats.LastFailureRefused = c.refused;
        stats.LastFailureTls = c.tls;
        stats.BytesToBridge = 2048;
        stats.BytesFromBridge = 3;
        EXPECT_EQ(StatusLineText(stats), c.status) << c.what;
        EXPECT_EQ(TipDetailText(stats), c.tip) << c.what;
        EXPECT_TRUE(PictureFor(stats) == c.picture) << c.what;
    }
}

// The test program carries the same resources as the product.
// A session as the rows get it: started `startSecond` seconds into the day, lasting `seconds`.
TSessionRow SessionAt(std::uint64_t id, int startSecond, int seconds, bool live) {
    TSessionRow row{"k1", {}};
    row.View.Id = id;
    // A fixed day, 20000 days after the epoch, keeps the tests independent of the current time.
    row.View.Started = std::chrono::system_clock::time_point(std::chrono::seconds(86400 * 20000 + startSecond));
    row.View.Duration = std::chrono::seconds(seconds);
    row.View.Live = live;
    return row;
}

std::vector<std::uint64_t> IdsOf(const std::vector<TSessionRow> &rows) {
    std::vector<std::uint64_t> ids;
    for (const TSessionRow &row : rows)
        ids.push_back(row.View.Id);
    return ids;
}

// Live rows first, then ended ones, each by start; of the ended, retired ones included, only the last ended stay.
TEST(SessionRows, LiveRowsLeadAndOnlyTheLastEndedStayBelowThem) {
    std::vector<TSessionRow> retired;
    // All retired sessions start at 500 and last 500 + n, so they differ only in their end, and
    // the Id equals the second of the end.
    for (int n = 0; n < 60; ++n) // ended at 1000 + n
        retired.push_back(SessionAt(1000 + n, 500, 500 + n, false));
    std::vector<TSessionView> views;
    for (const TSessionRow &row : retired)
        views.push_back(row.View);
    RetireEndedSessions("k2", views);
    std::vector<TSessionRow> running = {SessionAt(3, 300, 5, true), SessionAt(1, 100, 5, true),
                                        SessionAt(2, 200, 5, true)};
    // Starts fall while ends rise: n = 0 runs from 1900 to 2000, n = 59 from 1841 to 2059. Sorting
    // by start and choosing by end therefore give different orders, and mixing them up would fail
    // the test.
    for (int n = 0; n < 60; ++n) // ended at 2000 + n, after every retired one
        running.push_back(SessionAt(2000 + n, 1900 - n, 100 + 2 * n, false));
    const std::vector<TSessionRow> rows = OrderedSessionRows(running);
    // 120 ended sessions compete. The checks below expect 1020 as the lowest Id left: the retired
    // ones from 1000 to 1019 ended first and go, which leaves 40 from "k2" and all 60 of the
    // running tunnels.
    ASSERT_EQ(3 + EndedRowsShown, rows.size());
    EXPECT_EQ((std::vector<std::uint64_t>{1, 2, 3}), IdsOf({rows.begin(), rows.begin() + 3}));
    const std::vector<TSessionRow> ended(rows.begin() + 3, rows.end());
    for (std::size_t at = 1; at < ended.size(); ++at)
        EXPECT_LE(ended[at - 1].View.Started, ended[at].View.Started) << at;
    std::vector<std::uint64_t> kept = IdsOf(ended);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(1020u, kept.front()) << "the 20 retired rows that ended first have gone";
    EXPECT_EQ(2059u, kept.back());
    EXPECT_EQ(std::count_if(ended.begin(), ended.end(), [](const TSessionRow &r) { return r.Computer == "k2"; }), 40);
    // 150 copies in one call exceed the limit, so the queue must trim itself. It lives as long as
    // the process, so these rows remain for tests that run later.
    RetireEndedSessions("k2", std::vector<TSessionView>(150, retired.front().View));
    EXPECT_EQ(EndedRowsShown, OrderedSessionRows({}).size()) << "the retired rows are bounded too";
}

// A cell has one line: a failure text with its line break shows on it whole.
TEST(SessionRows, AFailureTextShowsOnOneLine) {
    // 3723 seconds are 1 hour, 2 minutes and 3 seconds, which the length column is checked against
    // below.
    TSessionRow row = SessionAt(1, 0, 3723, false);
    row.View.End = TSessionEnd::NoAnswer;
    row.View.EndText = "Socket Error # 10061\r\nConnection refused.";
    EXPECT_EQ("міст не відповів: Socket Error # 10061 Connection refused.", SessionCellText(row, EndColumn));
    EXPECT_EQ("1:02:03", SessionCellText(row, DurationColumn));
    // The state column ignores View.State here, as the row is not live.
    EXPECT_EQ("завершено", SessionCellText(row, StateColumn));
    EXPECT_EQ("k1 (Shop One)", SessionComputerText("k1", "Shop One"));
    EXPECT_EQ("k1", SessionComputerText("k1", "k1"));
}

TEST(Resources, IconGroupHoldsThreeTrueColourSizes) {
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC group = FindResourceA(module, "MAINICON", MAKEINTRESOURCEA(14)); // RT_GROUP_ICON
    ASSERT_NE(group, nullptr);
#pragma pack(push, 2)
    // Mirrors the layout of the resource, where an entry takes 14 bytes and the header before it
    // 6. Without the packing of 2, the DWORD would pad them to 16 and 8, and every field read
    // would be off.
    struct GroupEntry {
        BYTE width, height, colours, reserved;
        WORD planes, bitCount;
        DWORD bytes;
        WORD id;
    };
    struct GroupHeader {
        WORD reserved, type, count;
        // Stands for `count` entries that follow one another in the resource; the assertion on the
        // count has to come before the loop that reads three.
        GroupEntry entries[1];
    };
#pragma pack(pop)
    auto header = static_cast<const GroupHeader *>(LockResource(LoadResource(module, group)));
    ASSERT_EQ(header->count, 3);
    const int sizes[] = {48, 32, 16};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(header->entries[i].width, sizes[i]);
        EXPECT_EQ(header->entries[i].height, sizes[i]);
        EXPECT_EQ(header->entries[i].bitCount, 24) << sizes[i];
    }

    HICON small = LoadSmallProgramIcon();
    // GetIconInfo creates two bitmaps that belong to the caller, which is why both are deleted at
    // the end.
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(small, &info));
    BITMAP colour{};
    GetObjectA(info.hbmColor, sizeof colour, &colour);
    EXPECT_EQ(colour.bmWidth, 16);
    EXPECT_EQ(colour.bmHeight, 16);
    EXPECT_NE(small, LoadIconA(nullptr, IDI_APPLICATION)) << "MAINICON itself, not the fall-back";
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
}

TEST(Resources, ManifestAsksForCommonControlsSix) {
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC manifest = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)); // RT_MANIFEST
    ASSERT_NE(manifest, nullptr);
    // The size is passed because a resource has no closing zero to rely on.
    std::string text(static_cast<const char *>(LockResource(LoadResource(module, manifest))),
                     SizeofResource(module, manifest));
    // Windows loads version 6 of the common controls only for a program whose manifest names it;
    // otherwise it gets the older ones.
    EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos) << text;
    EXPECT_NE(text.find("processorArchitecture=\"X86\""), std::string::npos);
}

} // namespace
