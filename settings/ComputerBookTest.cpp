// The settings file and the computer book under Wine, on a real list view in a hidden window, with the
// configuration file in a folder of its own.
#include "ComputerBook.h"
#include "OwnPorts.h"
#include "PasswordProtection.h"
#include "Settings.h"
#include "TestIniFolder.h"
#include "UiGlobals.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <utility>
#include <vector>

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Name of the row that a load adds by itself when the file has no usable computer. The tests
// compare it byte for byte with cells and file text, so this literal must keep the encoding the
// program writes.
const std::string DefaultName = "Каса за замовчуванням";

// Gives each test a real list view and a settings file of its own. The code under test reaches
// them through globals (MainWindow, ComputerList, the overridden path), so SetUp must put all of
// them in place before the first call and TearDown must take them back.
class BookTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SysListView32 is a class of the common controls library; unless it is registered first,
        // creating the list below can fail and leave ComputerList null.
        INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES};
        InitCommonControlsEx(&controls);
        MainWindow =
            CreateWindowExA(0, "STATIC", "", WS_OVERLAPPEDWINDOW, 0, 0, 600, 400, nullptr, nullptr, nullptr, nullptr);
        ComputerList = CreateWindowExA(WS_EX_CLIENTEDGE, "SysListView32", "",
                                       WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 8, 20,
                                       480, 200, MainWindow, nullptr, nullptr, nullptr);
        // A row keeps its ID in column 0 and its name in column 1, so the columns go in before any
        // test adds a row.
        SetupComputerColumns();

        // The per-user file is looked at by every start: this test's own, never the prefix's.
        std::filesystem::create_directories(appData);
        SetEnvironmentVariableA("APPDATA", appData.string().c_str());
        OverrideSettingsFilePath(file);
        // Globals outlive a test. Cleared here, a port of 3535 seen after LoadSettings can only
        // have come from that load.
        LocalPort = BridgePort = 0;
        BridgeHost = KassaId = BridgePassword = "";
    }
    void TearDown() override {
        // A null value removes the variable from the process, so no later test sees a folder that
        // belonged to this one.
        SetEnvironmentVariableA("APPDATA", nullptr);
        OverrideSettingsFilePath("");
        // Destroying the parent destroys the list with it, so the list needs no call of its own;
        // both handles are stale from here on and are cleared.
        DestroyWindow(MainWindow);
        MainWindow = ComputerList = nullptr;
    }

    void Write(const std::string &content) const { ini.Write(content); }
    std::string FileText() const { return ini.Text(); }
    // Reads the control directly, with room for 1023 characters, rather than through the program's
    // own cell reading, which stops at 254. What the tests see is therefore what the list really
    // holds.
    static std::string Cell(int row, int column) {
        char buffer[1024] = {};
        LVITEMA item = {};
        item.iSubItem = column;
        item.pszText = buffer;
        item.cchTextMax = sizeof buffer;
        SendMessageA(ComputerList, LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
        return buffer;
    }
    static Rows ListRows() {
        Rows rows;
        for (int row = 0, n = static_cast<int>(SendMessageA(ComputerList, LVM_GETITEMCOUNT, 0, 0)); row < n; ++row)
            rows.emplace_back(Cell(row, 0), Cell(row, 1));
        return rows;
    }
    // The mask limits the change to the selected bit. For row -1 the message applies to all items,
    // and with state 0 it clears the whole selection.
    static void Select(int row) {
        LVITEMA item = {};
        item.stateMask = LVIS_SELECTED;
        item.state = row >= 0 ? LVIS_SELECTED : 0;
        SendMessageA(ComputerList, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
    }
    static void DeleteAllRows() { SendMessageA(ComputerList, LVM_DELETEALLITEMS, 0, 0); }

    // Must stay ahead of file and appData: members are initialised in the order of their
    // declaration, and both of those are taken from this one.
    TTestIniFolder ini;
    const std::string &file = ini.file;
    std::filesystem::path appData = ini.folder / "appdata";
};

// No Write comes before the load, so LoadSettings has to create the settings itself. Comparing the
// whole text fixes the order of sections and keys, and also shows that no password or bind entry
// is written on a first start.
TEST_F(BookTest, FirstStartWritesTheDefaultFileInOrder) {
    LoadSettings();
    EXPECT_EQ(FileText(), "[local]\r\nport=3535\r\n[bridge]\r\nhost=127.0.0.1\r\nport=7500\r\nkassa_id=kassa_shop_1\r\n"
                          "[computers]\r\nkassa_shop_1=" +
                              DefaultName + "\r\n");
    EXPECT_EQ(LocalPort, 3535);
    EXPECT_EQ(BridgeHost, "127.0.0.1");
    EXPECT_EQ(BridgePort, 7500);
    EXPECT_EQ(KassaId, "kassa_shop_1");
    EXPECT_EQ(BridgePassword, "");
    EXPECT_EQ(ListRows(), (Rows{{"kassa_shop_1", DefaultName}}));
}

// A book without settings puts the defaults in memory but leaves the file as it was. The later
// save adds [local] and [bridge] ahead of the book, and k1 stays the only computer although
// KassaId is kassa_shop_1, because one usable row is enough to keep the default row out.
TEST_F(BookTest, OnlyComputersSectionWritesNoSettingsUntilSaved) {
    const std::string onlyBook = "[computers]\r\nk1=Shop\r\n";
    Write(onlyBook);
    LoadSettings();
    EXPECT_EQ(FileText(), onlyBook);
    EXPECT_EQ(LocalPort, 3535);
    EXPECT_EQ(KassaId, "kassa_shop_1");
    SaveSettings();
    EXPECT_EQ(FileText(), "[local]\r\nport=3535\r\n[bridge]\r\nhost=127.0.0.1\r\nport=7500\r\nkassa_id=kassa_shop_1\r\n"
                          "[computers]\r\nk1=Shop\r\n");
}

// The defaults are for absent entries only. A port that is present is read up to its first
// character that is no digit, so "abc" gives 0 and "99x" gives 99, and the save writes those
// numbers in place of the original text.
TEST_F(BookTest, UnreadablePortIsSavedAsRead) {
    Write("[local]\r\nport=abc\r\n[bridge]\r\nport=99x\r\n");
    LoadSettings();
    EXPECT_EQ(LocalPort, 0);
    EXPECT_EQ(BridgePort, 99);
    SaveSettings();
    EXPECT_NE(FileText().find("[local]\r\nport=0\r\n[bridge]\r\nport=99\r\n"), std::string::npos) << FileText();
}

TEST_F(BookTest, PasswordIsReadButNeverWritten) {
    Write("[bridge]\r\nhost=relay\r\npassword= \tse cret \r\nkassa_id=k1\r\n");
    LoadSettings();
    // The blanks at both ends are dropped, the one inside the password stays.
    EXPECT_EQ(BridgePassword, "se cret");
    // Three saves in a row, so that an entry added or altered by each save would show up. The
    // changing KassaId proves that the saves did reach the file: the last one leaves k2.
    for (int save = 0; save < 3; ++save) {
        KassaId = "k" + std::to_string(save);
        BridgePassword = "changed in memory";
        SaveSettings();
    }
    std::string text = FileText();
    EXPECT_EQ(text.find("changed"), std::string::npos) << text;
    // The first and the last find agree only if there is a single entry or none at all; the read
    // that follows rules out none.
    EXPECT_EQ(text.find("password="), text.rfind("password=")) << text;
    EXPECT_EQ(ReadIniString("bridge", "password", "", file), "se cret");
    EXPECT_EQ(ReadIniString("bridge", "kassa_id", "", file), "k2");
}

// LoadComputers on a given "computers" section, with KassaId already read.
struct LoadCase {
    const char *what;
    std::string section; // lines of the file after "[computers]"; "-" for no section at all
    std::string kassaId;
    Rows rows;
    std::string fileAfter; // lines after "[computers]" once loaded
};

// googletest finds this function by argument-dependent lookup and prints the label for a case
// instead of its raw contents.
void PrintTo(const LoadCase &c, std::ostream *out) {
    *out << c.what;
}

// A default row appears only when no line gives a usable ID, and only then is the file touched.
// Adding k7 also rewrites the line " \t=name" as "=name", whereas the blanks in "\t a b \t=  Shop
// 1 \t" survive because that section already has a row. With an empty KassaId the default row is
// shown but has no key to be stored under.
const LoadCase LoadCases[] = {
    {"missing section", "-", "kassa_shop_1", {{"kassa_shop_1", DefaultName}}, "kassa_shop_1=" + DefaultName + "\r\n"},
    {"empty section", "", "k7", {{"k7", DefaultName}}, "k7=" + DefaultName + "\r\n"},
    {"only unusable texts",
     "no equals\r\n \t=name\r\n",
     "k7",
     {{"k7", DefaultName}},
     "no equals\r\n=name\r\nk7=" + DefaultName + "\r\n"},
    {"empty KassaId: default row without an entry", "", "", {{"", DefaultName}}, ""},
    {"name keeps later equals signs", "x=y=z\r\n", "k", {{"x", "y=z"}}, "x=y=z\r\n"},
    {"ID with nothing after the equals sign", "id=\r\n", "k", {{"id", ""}}, "id=\r\n"},
    {"trimmed ID and name", "\t a b \t=  Shop 1 \t\r\n", "k", {{"a b", "Shop 1"}}, "\t a b \t=  Shop 1 \t\r\n"},
    {"repeated IDs are all rows",
     "d=one\r\nD=two\r\nd=three\r\n",
     "k",
     {{"d", "one"}, {"D", "two"}, {"d", "three"}},
     "d=one\r\nD=two\r\nd=three\r\n"},
};

class LoadTable : public BookTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTable, FillsTheRows) {
    const LoadCase &c = GetParam();
    // The [bridge] lines make sure that the file exists even in the case without a "computers"
    // section.
    Write("[bridge]\r\nhost=h\r\n" + (c.section == "-" ? "" : "[computers]\r\n" + c.section));
    KassaId = c.kassaId;
    LoadComputers(file, KassaId);
    EXPECT_EQ(ListRows(), c.rows) << c.what;
    std::string text = FileText();
    std::size_t start = text.find("[computers]\r\n");
    // 13 is the length of "[computers]\r\n", so the comparison starts at the first entry. A
    // missing header counts as empty text.
    EXPECT_EQ(start == std::string::npos ? "" : text.substr(start + 13), c.fileAfter) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Sections, LoadTable, ::testing::ValuesIn(LoadCases));

// The save drops the old section and writes a new one from the rows, which is why [computers]
// moves from before [bridge] to the end of the file.
TEST_F(BookTest, SaveRebuildsTheSectionFromRowsAtTheEnd) {
    Write("[computers]\r\nold=Old\r\n[bridge]\r\nhost=h\r\n");
    LoadComputers(file, KassaId);
    AddComputerRow(" spaced ", " Name ");
    // An ID of blanks only is empty once trimmed and could not serve as a key, so the save skips
    // the whole row.
    AddComputerRow(" \t", "no ID: left out");
    SaveComputers(file);
    std::string text = FileText();
    const std::string start = "[bridge]\r\nhost=h\r\n[computers]\r\nold=";
    EXPECT_EQ(text.substr(0, start.size()), start) << text;
    EXPECT_EQ(text.find("left out"), std::string::npos) << text;
    LoadComputers(file, KassaId);
    // The reload shows trimmed cells; the test leaves open whether it is the save or the load that
    // trims them.
    EXPECT_EQ(ListRows(), (Rows{{"old", "Old"}, {"spaced", "Name"}}));
}

// An empty list is saved as no section at all. The next load therefore looks like one without a
// book: it adds the row for the current KassaId, k1, and writes it to the file at once.
TEST_F(BookTest, DeletingEveryRowRemovesTheSectionAndTheDefaultComesBack) {
    Write("[bridge]\r\nkassa_id=k1\r\n[computers]\r\na=A\r\nb=B\r\n");
    LoadSettings();
    ASSERT_EQ(ListRows(), (Rows{{"a", "A"}, {"b", "B"}}));
    DeleteAllRows();
    SaveSettings();
    EXPECT_EQ(FileText().find("[computers]"), std::string::npos) << FileText();
    LoadSettings();
    EXPECT_EQ(ListRows(), (Rows{{"k1", DefaultName}}));
    EXPECT_NE(FileText().find("[computers]\r\nk1=" + DefaultName + "\r\n"), std::string::npos) << FileText();
}

// Pairs the file takes as one key (a repeated ID; under Windows also IDs differing in the case of Cyrillic letters)
// must survive a save and a reload as two rows.
TEST_F(BookTest, RowsWithKeysTheFileMightMergeSurviveSaving) {
    // SetUp left KassaId empty and there is no file yet, so this load produces one row with an
    // empty ID and the default name. It has to go before the test adds its own rows.
    LoadComputers(file, KassaId);
    DeleteAllRows();
    const Rows rows = {{"dup", "first"}, {"dup", "second"}, {"каса", "lower"}, {"КАСА", "upper"}};
    for (const auto &row : rows)
        AddComputerRow(row.first, row.second);
    SaveComputers(file);
    LoadComputers(file, KassaId);
    // Order counts as well: the rows must come back in the sequence they were added, with both
    // "dup" names intact.
    EXPECT_EQ(ListRows(), rows);
}

TEST_F(BookTest, SectionLargerThanTheBufferLosesNoEntry) {
    std::string section = "[computers]\r\n";
    Rows expected;
    for (int i = 0; i < 1000; ++i) {
        // An entry takes 67 characters plus twice the digits of its number, for example 69 for
        // computer_0. A thousand entries and the header make 72793 bytes, past the 65536 that the
        // assertion below asks for.
        expected.emplace_back("computer_" + std::to_string(i),
                              "Name of computer number " + std::to_string(i) + " in the shop on the long street");
        section += expected.back().first + "=" + expected.back().second + "\r\n";
    }
    // Shorter names could bring the section under the limit, and the test would then pass without
    // testing anything.
    ASSERT_GT(section.size(), 65536u);
    Write(section);
    LoadComputers(file, KassaId);
    EXPECT_EQ(ListRows(), expected);
    SaveComputers(file);
    // The file holds nothing but this section, so a load and a save must give back exactly the
    // same bytes.
    EXPECT_EQ(FileText(), section);
}

// Blanks around the ID do not matter, on either side of the comparison. "SHOP_a" fits rows 0 and 2
// and gives 0, as the first row wins; "КАСА1" finds nothing because only A to Z are folded; "Shop"
// finds nothing because the whole ID must match.
TEST_F(BookTest, FindComputerFoldsOnlyAsciiLetters) {
    LoadComputers(file, KassaId);
    DeleteAllRows();
    AddComputerRow("Shop_A", "a");
    AddComputerRow(" Каса1 ", "cyr");
    AddComputerRow("shop_a", "second with same ID");
    struct {
        const char *id;
        int row;
    } cases[] = {{"Shop_A", 0}, {"SHOP_a", 0}, {"  shop_A\t", 0}, {"Каса1", 1},
                 {"КАСА1", -1}, {"каса1", -1}, {"Shop", -1},      {"", -1}};
    for (const auto &c : cases)
        EXPECT_EQ(FindComputer(c.id), c.row) << c.id;
    DeleteAllRows();
    EXPECT_EQ(FindComputer("Shop_A"), -1);
}

// The program reads each cell cut to 254 characters. A row added with 300 is found by its first
// 254 but not by its first 255, and a save writes the cut ID and the cut name.
TEST_F(BookTest, CellsAreSeenUpTo254Characters) {
    LoadComputers(file, KassaId);
    DeleteAllRows();
    const std::string longId(300, 'i'), longName(300, 'n');
    AddComputerRow(longId, longName);
    EXPECT_EQ(FindComputer(longId.substr(0, 254)), 0);
    EXPECT_EQ(FindComputer(longId.substr(0, 255)), -1);
    SaveComputers(file);
    EXPECT_EQ(FileText(), "[computers]\r\n" + std::string(254, 'i') + "=" + std::string(254, 'n') + "\r\n");
}

// " B " reaches row "b" through trimming and case folding, yet the ID cell keeps its own spelling.
// The new name goes in exactly as given, blanks included, and an unknown ID neither changes a row
// nor adds one.
TEST_F(BookTest, UpdateRenamesOnlyTheFoundRow) {
    LoadComputers(file, KassaId);
    DeleteAllRows();
    AddComputerRow("a", "A");
    AddComputerRow("b", "B");
    UpdateComputerRow(" B ", " new name ");
    UpdateComputerRow("zzz", "nobody");
    EXPECT_EQ(ListRows(), (Rows{{"a", "A"}, {"b", " new name "}}));
}

TEST_F(BookTest, SelectedComputerIsTrimmedAndNoSelectionLeavesOutputs) {
    LoadComputers(file, KassaId);
    DeleteAllRows();
    AddComputerRow("a", "A");
    AddComputerRow(" \tb ", " B b\t");
    std::string id = "keep", name = "keep";
    EXPECT_FALSE(GetSelectedComputer(id, name));
    // Joined, the two strings show in one check that neither output was touched.
    EXPECT_EQ(id + name, "keepkeep");
    Select(1);
    EXPECT_TRUE(GetSelectedComputer(id, name));
    EXPECT_EQ(id, "b");
    EXPECT_EQ(name, "B b");
}

TEST_F(BookTest, IdsTheFileCannotCarryBackAreNotStorable) {
    // An ID becomes the key of an ID=name line. It fails if, once trimmed, it starts with "[" or
    // ";", or if it holds "=" or a line break anywhere; "]" and ";" further inside do no harm.
    struct {
        const char *id;
        bool storable;
    } cases[] = {{"kassa_1", true}, {"a]b", true},   {"a;b", true},    {" [shop]", false},
                 {"x=y", false},    {"=", false},    {";shop", false}, {" ;shop", false},
                 {"a\r\nb", false}, {"a\nb", false}, {"a\rb", false}};
    for (const auto &c : cases)
        EXPECT_EQ(ComputerIdStorable(c.id), c.storable) << c.id;
    // What the refusal protects: such IDs come back changed and cost the entries after them.
    LoadComputers(file, KassaId);
    DeleteAllRows();
    // The saved lines are "x=y=X", ";gone=G", "[shop]=S" and "after=A". Read back, the first
    // splits at its first equals sign, the second is a comment, the third opens a section named
    // shop, and "after" then belongs to that section instead of the book.
    AddComputerRow("x=y", "X");
    AddComputerRow(";gone", "G");
    AddComputerRow("[shop]", "S");
    AddComputerRow("after", "A");
    SaveComputers(file);
    LoadComputers(file, KassaId);
    EXPECT_EQ(ListRows(), (Rows{{"x", "y=X"}}));
}

// Runs without the fixture, since an overridden path would hide the default one; BookTest's
// TearDown resets the override to empty for this reason too.
TEST(SettingsFilePath, IsBesideTheExecutable) {
    char module[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, module, MAX_PATH);
    std::string expected = module;
    // The +1 keeps the backslash, so the file name can be appended directly.
    expected = expected.substr(0, expected.rfind('\\') + 1) + "vornutuneladmin.ini";
    EXPECT_EQ(SettingsFilePath(), expected);
}

TEST_F(BookTest, PasswordSetFromTheWindowIsStoredProtectedOnly) {
    Write("[bridge]\r\npassword=old plain\r\nkassa_id=k1\r\n");
    LoadSettings();
    EXPECT_EQ(BridgePassword, "old plain");
    ASSERT_TRUE(SaveBridgePassword(" n3w pass "));
    std::string text = FileText();
    // This search cannot hit the protected entry, where "password" is followed by an underscore
    // and not by an equals sign.
    EXPECT_EQ(text.find("password="), std::string::npos) << text;
    EXPECT_EQ(text.find("n3w"), std::string::npos) << text;
    EXPECT_NE(ReadIniString("bridge", "password_protected", "", file), "");
    // An ordinary save must leave the protected entry alone, or the load after it would find no
    // password.
    SaveSettings();
    LoadSettings();
    // The blanks at the ends survive here, unlike those of a plain entry, because the file holds
    // them inside the encoded text.
    EXPECT_EQ(BridgePassword, " n3w pass ");
    EXPECT_FALSE(BridgePasswordUnreadable());
    ASSERT_TRUE(SaveBridgePassword(""));
    // Searched without the equals sign, so that neither kind of entry may be left after an empty
    // password is saved.
    EXPECT_EQ(FileText().find("password"), std::string::npos) << FileText();
    LoadSettings();
    EXPECT_EQ(BridgePassword, "");
}

TEST_F(BookTest, WhichPasswordEntryCounts) {
    std::string sealed;
    // Made while the test runs, because protected text can be read back only by the user who
    // protected it; a fixed sample would fail for everybody else.
    ASSERT_TRUE(ProtectPassword("sealed", sealed));
    const struct {
        const char *what;
        std::string entries, password;
        bool unreadable;
    } cases[] = {
        {"plain only", "password=plain\r\n", "plain", false},
        {"protected only", "password_protected=" + sealed + "\r\n", "sealed", false},
        {"a plain entry added by hand wins", "password_protected=" + sealed + "\r\npassword=plain\r\n", "plain", false},
        {"another user's protected entry", "password_protected=AQAAANCMnd8BFdERjHoAwE/Cl+s=\r\n", "", true},
        {"not base64 at all", "password_protected=**\r\n", "", true},
    };
    for (const auto &c : cases) {
        Write("[bridge]\r\n" + c.entries);
        LoadSettings();
        EXPECT_EQ(BridgePassword, c.password) << c.what;
        // An entry that cannot be unprotected does not stop the load: the password stays empty and
        // this flag tells that case from a file without any password.
        EXPECT_EQ(BridgePasswordUnreadable(), c.unreadable) << c.what;
    }
}

TEST_F(BookTest, BindAddressIsWrittenOnlyWhenItIsNotEveryInterface) {
    Write("[local]\r\nport=4000\r\nbind=127.0.0.1\r\n");
    LoadSettings();
    EXPECT_EQ(LocalBind, "127.0.0.1");
    SaveSettings();
    EXPECT_EQ(ReadIniString("local", "bind", "", file), "127.0.0.1");
    // Going back to the default must remove the entry that is already in the file, not merely
    // refrain from writing a new one.
    LocalBind = LocalBindEntry.Default;
    SaveSettings();
    EXPECT_EQ(FileText().find("bind"), std::string::npos) << FileText();
}

// Hand-edited entries that are no port, or name no computer of the book, are not kept; the next save writes the
// ports of the book's rows only, under the rows' IDs, and takes the section and the also_running entry away once
// nothing is left in them.
TEST_F(BookTest, OwnPortsAndAlsoRunningAreReadLeniently) {
    Write("[bridge]\r\nkassa_id=k1\r\nalso_running= k2 ,, k3,\r\n[computers]\r\nk1=One\r\nk2=Two\r\nk3=Three\r\n"
          "[ports]\r\nk1=abc\r\nk2=70000\r\n=5\r\n K3 = 4000 \r\nk9=4001\r\nk2=0\r\n");
    LoadSettings();
    // The text splits at its commas into "k2", "", "k3" and "" once trimmed, and the empty pieces
    // are dropped.
    EXPECT_EQ(AlsoRunning, (std::vector<std::string>{"k2", "k3"}));
    // "abc" is no number and 70000 is above 65535, so k1 and k2 stay on the common port, shown as
    // 0. k9 still has its port here because OwnPort looks at what was loaded, not at the book.
    const struct {
        const char *id;
        int port;
    } ports[] = {{"k1", 0}, {"k2", 0}, {"k3", 4000}, {"K3", 4000}, {"k9", 4001}};
    for (const auto &p : ports)
        EXPECT_EQ(OwnPort(p.id), p.port) << p.id;
    EXPECT_EQ(OwnPortHolder(4000, "k1"), "k3");
    EXPECT_EQ(OwnPortHolder(4000, "K3"), "") << "a computer never holds its own port against itself";
    EXPECT_EQ(OwnPortHolder(4001, ""), "") << "only the book's computers hold ports";

    SaveSettings();
    // The file said K3, but the save takes the ID from the book's row and so writes k3.
    EXPECT_NE(FileText().find("[ports]\r\nk3=4000\r\n"), std::string::npos) << FileText();
    EXPECT_EQ(FileText().find("k9"), std::string::npos) << FileText();
    EXPECT_NE(FileText().find("also_running=k2,k3\r\n"), std::string::npos) << FileText();
    SetOwnPort("k3", 0);
    AlsoRunning.clear();
    SaveSettings();
    EXPECT_EQ(FileText().find("[ports]"), std::string::npos) << FileText();
    EXPECT_EQ(FileText().find("also_running"), std::string::npos) << FileText();
}

// The executable's folder cannot be written (here: it does not exist), so the per-user file under APPDATA is used.
class PerUserFileTest : public BookTest {
protected:
    // The base class points the path at a usable file, so the override here has to come after its
    // SetUp.
    void SetUp() override {
        BookTest::SetUp();
        OverrideSettingsFilePath(beside);
    }
    // Built from appData on its own, not asked of the program, so the tests also check which place
    // the program chooses.
    std::string PerUserFile() const { return (appData / "VornuTunel" / "vornutuneladmin.ini").string(); }

    std::string beside = (ini.folder / "missing" / "vornutuneladmin.ini").string();
};

// Both the first load, which writes the defaults, and the later save must settle on the per-user
// file; the second load proves it by bringing back k2 and both rows.
TEST_F(PerUserFileTest, SettingsGoToThePerUserFileAndAreReadFromThereAgain) {
    LoadSettings();
    EXPECT_TRUE(SettingsInPerUserFile());
    EXPECT_EQ(SettingsFilePath(), PerUserFile());
    EXPECT_EQ(ReadIniString("bridge", "kassa_id", "", PerUserFile()), "kassa_shop_1");
    AddComputerRow("k2", "Second");
    KassaId = "k2";
    EXPECT_TRUE(SaveSettings());
    EXPECT_EQ(SettingsWriteFailure(), "");
    LoadSettings();
    EXPECT_EQ(KassaId, "k2");
    EXPECT_EQ(ListRows(), (Rows{{"kassa_shop_1", DefaultName}, {"k2", "Second"}}));
}

TEST_F(PerUserFileTest, TheSettingsGoBackBesideTheExecutableOnceItsFolderTakesAFile) {
    LoadSettings();
    AddComputerRow("k2", "Second");
    KassaId = "k2";
    ASSERT_TRUE(SaveSettings());
    ASSERT_TRUE(SettingsInPerUserFile());
    EXPECT_EQ(SettingsPlaceNotice(), "");
    // Creating the folder is the only change. The next load notices that the place beside the
    // executable can be written, carries the settings over and reports the per-user file they came
    // from.
    std::filesystem::create_directories(ini.folder / "missing");
    LoadSettings();
    EXPECT_FALSE(SettingsInPerUserFile());
    EXPECT_EQ(SettingsFilePath(), beside);
    EXPECT_EQ(ReadIniString("bridge", "kassa_id", "", beside), "k2");
    EXPECT_EQ(ListRows(), (Rows{{"kassa_shop_1", DefaultName}, {"k2", "Second"}}));
    EXPECT_NE(SettingsPlaceNotice().find(PerUserFile()), std::string::npos) << SettingsPlaceNotice();
    KassaId = "kassa_shop_1";
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(ReadIniString("bridge", "kassa_id", "", beside), "kassa_shop_1") << "saved beside the executable";
    // The notice belongs to the load that moved the settings, so an ordinary load after it clears
    // the text.
    LoadSettings();
    EXPECT_EQ(SettingsPlaceNotice(), "") << "said once";
    EXPECT_EQ(KassaId, "kassa_shop_1");
}

// The file beside the executable was read-only for a while, and the saves went to the per-user file meanwhile.
TEST_F(PerUserFileTest, SavesMadeWhileTheFileWasReadOnlyComeBackOnceItCanBeWritten) {
    OverrideSettingsFilePath(file);
    Write("[bridge]\r\nkassa_id=k1\r\n[computers]\r\nk1=First\r\n");
    // Held open for reading only, the file can be read but not opened for writing, whoever this user is.
    HANDLE readOnly = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
    LoadSettings();
    EXPECT_FALSE(SettingsInPerUserFile()) << "a read-only file is read where it is";
    AddComputerRow("k2", "Second");
    // The load could stay with the file because reading is shared, but the open handle refuses
    // writers, so it is this save that moves on to the per-user file.
    ASSERT_TRUE(SaveSettings());
    ASSERT_TRUE(SettingsInPerUserFile());
    LoadSettings();
    EXPECT_EQ(SettingsFilePath(), PerUserFile()) << "the newer per-user file stands in while the file is read-only";
    EXPECT_EQ(SettingsPlaceNotice(), "");

    // With the handle closed the file takes writes again. The next load copies the newer values
    // into it and deletes the per-user file.
    CloseHandle(readOnly);
    LoadSettings();
    EXPECT_FALSE(SettingsInPerUserFile());
    EXPECT_EQ(SettingsFilePath(), file);
    EXPECT_EQ(ListRows(), (Rows{{"k1", "First"}, {"k2", "Second"}}));
    EXPECT_EQ(ReadIniString("computers", "k2", "", file), "Second") << "the saves are back beside the executable";
    EXPECT_NE(SettingsPlaceNotice().find(PerUserFile()), std::string::npos) << SettingsPlaceNotice();
    EXPECT_FALSE(std::filesystem::exists(PerUserFile())) << "an older copy could stand in again later";
    LoadSettings();
    EXPECT_EQ(SettingsPlaceNotice(), "") << "said once";
    EXPECT_EQ(ListRows(), (Rows{{"k1", "First"}, {"k2", "Second"}}));
}

TEST_F(PerUserFileTest, NoPlaceToWriteFailsTheSaveAndKeepsTheBook) {
    // A plain file with the folder's name keeps the folder from being created, so the second place
    // to write fails as well as the first.
    std::ofstream((appData / "VornuTunel").string()) << "a file where the folder should be";
    LoadSettings();
    EXPECT_FALSE(SettingsInPerUserFile());
    AddComputerRow("k2", "Second");
    EXPECT_FALSE(SaveSettings());
    std::string failure = SettingsWriteFailure();
    EXPECT_NE(failure.find((ini.folder / "missing").string()), std::string::npos) << failure;
    EXPECT_NE(failure.find(PerUserFile()), std::string::npos) << failure;
    // The default row and k2 are both still in the list: a failed save costs nothing that is in
    // memory.
    EXPECT_EQ(ListRows().size(), 2u);
    EXPECT_FALSE(SaveBridgePassword("x"));
    // The new password is not taken into memory either when it could not be stored.
    EXPECT_EQ(BridgePassword, "");
}

} // namespace
