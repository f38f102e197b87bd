// One table of files, read natively by our own reader and under Wine by the platform's private-profile functions:
// both builds must give the same values.
#include "ProfileReader.h"
#include "SettingsValues.h"
#include "TestIniFolder.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Gives each test a settings file of its own: Write fills it and `file` is the path handed to the
// readers. The table tests and the single tests below all build on this fixture, so no test sees
// what another one wrote.
class IniFileTest : public ::testing::Test {
protected:
    void Write(const std::string &content) const { ini.Write(content); }

    TTestIniFolder ini;
    // Declared after `ini` because members are built in declaration order and this reference binds
    // into that object.
    const std::string &file = ini.file;
};

// One call of ReadProfileString and its result. The capacity counts the closing NUL as the
// platform function does, so 1025 leaves room for 1024 characters and 4 turns "abcdef" into "abc".
struct ProfileCase {
    const char *what;
    std::string content; // NoFile: no file at all
    const char *section, *key, *defaultValue;
    std::size_t capacity;
    std::string expected;
};

// A marker compared by value, so no row can use this one-byte text as real file content. It and
// LongValue must stay above the tables: objects of one source file are initialised in the order
// they are defined, and the rows copy both strings.
const std::string NoFile = "\x01";
// A literal's bytes, NULs inside it included.
template <std::size_t N> std::string Bytes(const char (&text)[N]) {
    // N counts the literal's closing NUL, hence N - 1. Building the string from a plain pointer
    // would stop at the first NUL inside the text and lose the rest of the row's content.
    return std::string(text, N - 1);
}
// 1034 characters with the blank at position 1024. A cut to 1024 characters therefore ends in that
// blank, which the profile reader keeps and the settings reader trims, leaving 1023 letters.
const std::string LongValue = std::string(1023, 'a') + " " + std::string(10, 'b');

// Rows that differ in one detail pin down which rule wins. A matching line without an equals sign
// ends the search with the default, although host=x follows it. The first matching section hides a
// later one of the same name, so its port=1 is not found. An unclosed "[bridge" does not end
// [local], so host=x still belongs there. In the row of question marks the literal is split after
// \xFF, because a hex escape would otherwise swallow the letter b that follows.
const ProfileCase ProfileCases[] = {
    {"missing file gives the default", NoFile, "bridge", "host", "dflt", 1025, "dflt"},
    {"plain value", "[bridge]\r\nhost=10.0.0.1\r\n", "bridge", "host", "dflt", 1025, "10.0.0.1"},
    {"names without regard to ASCII case", "[BriDGE]\r\nHoSt=x\r\n", "bridge", "host", "dflt", 1025, "x"},
    {"blanks and tabs around names and value", " [bridge] \r\n \t host \t= \t a b \t\r\n", "bridge", "host", "d", 1025,
     "a b"},
    {"absent key gives the default", "[bridge]\r\nport=1\r\n", "bridge", "host", "dflt", 1025, "dflt"},
    {"absent section gives the default", "[local]\r\nhost=1\r\n", "bridge", "host", "dflt", 1025, "dflt"},
    {"empty value is not the default", "[bridge]\r\nhost=\r\n", "bridge", "host", "dflt", 1025, ""},
    {"first of repeated keys wins", "[bridge]\r\nhost=a\r\nhost=b\r\n", "bridge", "host", "d", 1025, "a"},
    {"value keeps its equals signs", "[bridge]\r\nhost=a=b\r\n", "bridge", "host", "d", 1025, "a=b"},
    {"double quotes removed", "[bridge]\r\nhost=\"a b\"\r\n", "bridge", "host", "d", 1025, "a b"},
    {"single quotes removed", "[bridge]\r\nhost='a b'\r\n", "bridge", "host", "d", 1025, "a b"},
    {"blanks inside quotes kept", "[bridge]\r\nhost=\" a \"\r\n", "bridge", "host", "d", 1025, " a "},
    {"mismatched quotes kept", "[bridge]\r\nhost=\"a'\r\n", "bridge", "host", "d", 1025, "\"a'"},
    {"lone opening quote kept", "[bridge]\r\nhost=\"a\r\n", "bridge", "host", "d", 1025, "\"a"},
    {"one quote character alone kept", "[bridge]\r\nhost=\"\r\n", "bridge", "host", "d", 1025, "\""},
    {"only the outer pair removed", "[bridge]\r\nhost=\"a\"b\"\r\n", "bridge", "host", "d", 1025, "a\"b"},
    {"semicolon line is no entry of that key", "[bridge]\r\n;host=x\r\nhost=y\r\n", "bridge", "host", "d", 1025, "y"},
    {"entries before the first section belong to none", "host=a\r\n[bridge]\r\nport=1\r\n", "bridge", "host", "d", 1025,
     "d"},
    {"lines ended by LF alone", "[bridge]\nport=1\nhost=lf\n", "bridge", "host", "d", 1025, "lf"},
    {"last line without line end", "[bridge]\r\nhost=end", "bridge", "host", "d", 1025, "end"},
    {"value cut to capacity - 1", "[bridge]\r\nhost=" + LongValue + "\r\n", "bridge", "host", "d", 1025,
     LongValue.substr(0, 1024)},
    {"default cut to capacity - 1", NoFile, "bridge", "host", "abcdef", 4, "abc"},
    {"only the first of repeated sections is searched", "[bridge]\r\nhost=a\r\n[local]\r\n[bridge]\r\nport=1\r\n",
     "bridge", "port", "d", 1025, "d"},
    {"key without equals sign reads as absent", "[bridge]\r\nhost\r\nhost=x\r\n", "bridge", "host", "d", 1025, "d"},
    {"header without closing bracket is no header", "[local]\r\n[bridge\r\nhost=x\r\n", "local", "host", "d", 1025,
     "x"},
    {"blanks inside the brackets", "[ bridge\t]\r\nhost=x\r\n", "bridge", "host", "d", 1025, "x"},
    {"text after the closing bracket ignored", "[bridge] junk\r\nhost=x\r\n", "bridge", "host", "d", 1025, "x"},
    {"Cyrillic letters of other case are other keys", "[computers]\r\nКаса=1\r\n", "computers", "КАСА", "d", 1025, "d"},
    // Bytes a hand-edited or damaged file may hold; both readers must still agree on them.
    {"lone CR ends a line", "[bridge]\r\npassword=ab\rkassa_id=evil\r\n", "bridge", "kassa_id", "d", 1025, "evil"},
    {"value ends at a lone CR", "[bridge]\r\npassword=ab\rkassa_id=evil\r\n", "bridge", "password", "d", 1025, "ab"},
    {"lines ended by CR alone", "[bridge]\rport=1\rhost=cr\r", "bridge", "host", "d", 1025, "cr"},
    {"blank lines of CR and LF mixed", "[bridge]\n\r\r\n\n\rhost=x\n\r", "bridge", "host", "d", 1025, "x"},
    {"UTF-8 byte-order mark before the first section", "\xEF\xBB\xBF[bridge]\r\nhost=bom\r\n", "bridge", "host", "d",
     1025, "bom"},
    {"UTF-8 file with a byte-order mark gives Windows-1251", "\xEF\xBB\xBF[bridge]\r\nkassa_id=\xD0\x9A\xD0\xB0\r\n",
     "bridge", "kassa_id", "d", 1025, "\xCA\xE0"},
    {"UTF-8 characters outside Windows-1251 become question marks",
     "\xEF\xBB\xBF[b]\r\nh=\xE2\x82\xAC\xE1\xBA\x9E|a\xFF"
     "b\xC3\r\n",
     "b", "h", "d", 1025, "\x88?|a?b?"},
    {"Windows-1251 bytes without a mark stay", "[bridge]\r\nkassa_id=\xCA\xE0\xD0\x9A\r\n", "bridge", "kassa_id", "d",
     1025, "\xCA\xE0\xD0\x9A"},
    {"value ends at a NUL", Bytes("[bridge]\r\npassword=ab\0cd\r\n"), "bridge", "password", "d", 1025, "ab"},
    {"quotes around a value with a NUL stay", Bytes("[bridge]\r\nhost=\"ab\0c\"\r\n"), "bridge", "host", "d", 1025,
     "\"ab"},
    {"key name ends at a NUL", Bytes("[bridge]\r\nhost\0junk=h2\r\n"), "bridge", "host", "d", 1025, "h2"},
    {"section name ends at a NUL", Bytes("[bridge\0x]\r\nhost=h3\r\n"), "bridge", "host", "d", 1025, "h3"},
    {"NUL opening a line names no key", Bytes("[bridge]\r\n\0host=h4\r\n"), "bridge", "host", "d", 1025, "d"},
    {"Ctrl+Z is a blank", "[bridge]\r\nhost=\x1Ah5\x1A\r\n", "bridge", "host", "d", 1025, "h5"},
    {"no-break space is no blank", "[bridge]\r\nhost=\xA0h6\xA0\r\n", "bridge", "host", "d", 1025, "\xA0h6\xA0"},
    {"separator controls", "[bridge]\r\nhost=\x1Ch7\x1F\r\n", "bridge", "host", "d", 1025, "\x1Ch7\x1F"},
    {"UTF-16 file with its mark", Bytes("\xFF\xFE[\0b\0]\0\r\0\n\0h\0=\0\x1A\x04\r\0\n\0"), "b", "h", "d", 1025,
     "\xCA"},
};

// GoogleTest finds this overload through the type's namespace and shows the row's description when
// it prints a parameter, so it must stay in the same namespace as ProfileCase.
void PrintTo(const ProfileCase &c, std::ostream *out) {
    *out << c.what;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one IniFileTest already has.
class ProfileTable : public IniFileTest, public ::testing::WithParamInterface<ProfileCase> {};

// Runs once for each row of ProfileCases. The expected values are written out rather than compared
// between readers, so a build of either kind checks its own reader against the same table.
TEST_P(ProfileTable, ReadsAsThePlatform) {
    const ProfileCase &c = GetParam();
    // The marker must not reach the disk: a file holding that byte would be a damaged file, not a
    // missing one.
    if (c.content != NoFile)
        Write(c.content);
    EXPECT_EQ(ReadProfileString(c.section, c.key, c.defaultValue, c.capacity, file), c.expected) << c.what;
}

// ValuesIn copies the rows here, so the table has to be defined above. Tests are named by row
// index, which means that a row inserted in the middle renumbers those after it; the description
// in the message is the steadier guide.
INSTANTIATE_TEST_SUITE_P(Files, ProfileTable, ::testing::ValuesIn(ProfileCases));

// A whole file and the settings it must produce. The expected values are given by position: local
// port, bridge host, bridge port, kassa id, password, bind address, protected password. A change
// in the member order of TSettingsValues needs the same change in every row, and two swapped
// strings would still compile.
struct SettingsCase {
    const char *what;
    std::string content;
    TSettingsValues expected;
};

const SettingsCase SettingsCases[] = {
    {"missing file", NoFile, {3535, "127.0.0.1", 7500, "kassa_shop_1", "", "0.0.0.0", "", {}, {}, {}}},
    {"only a computers section",
     "[computers]\r\nk1=Shop\r\n",
     {3535, "127.0.0.1", 7500, "kassa_shop_1", "", "0.0.0.0", "", {}, {}, {}}},
    {"every key",
     "[local]\r\nport=4000\r\n[bridge]\r\nhost=relay\r\nport=7600\r\nkassa_id=k9\r\npassword=s3\r\n",
     {4000, "relay", 7600, "k9", "s3", "0.0.0.0", "", {}, {}, {}}},
    {"port abc reads 0",
     "[local]\r\nport=abc\r\n",
     {0, "127.0.0.1", 7500, "kassa_shop_1", "", "0.0.0.0", "", {}, {}, {}}},
    {"port 99x reads 99",
     "[local]\r\nport=99x\r\n[bridge]\r\nport=-5\r\n",
     {99, "127.0.0.1", -5, "kassa_shop_1", "", "0.0.0.0", "", {}, {}, {}}},
    {"empty port reads its default",
     "[local]\r\nport=\r\n[bridge]\r\nport=+7\r\n",
     {3535, "127.0.0.1", 7, "kassa_shop_1", "", "0.0.0.0", "", {}, {}, {}}},
    {"empty kassa_id is not the default",
     "[bridge]\r\nkassa_id=\r\n",
     {3535, "127.0.0.1", 7500, "", "", "0.0.0.0", "", {}, {}, {}}},
    {"blank kassa_id reads empty",
     "[bridge]\r\nkassa_id= \t \r\n",
     {3535, "127.0.0.1", 7500, "", "", "0.0.0.0", "", {}, {}, {}}},
    {"blanks and tabs around values",
     "[bridge]\r\nhost=\t relay \t\r\npassword= \tp w\t \r\n",
     {3535, "relay", 7500, "kassa_shop_1", "p w", "0.0.0.0", "", {}, {}, {}}},
    {"quoted value with inner blanks is trimmed",
     "[bridge]\r\nkassa_id=\" k1 \"\r\n",
     {3535, "127.0.0.1", 7500, "k1", "", "0.0.0.0", "", {}, {}, {}}},
    {"value over 1024 characters is cut, then trimmed",
     "[bridge]\r\nhost=" + LongValue + "\r\n",
     {3535, std::string(1023, 'a'), 7500, "kassa_shop_1", "", "0.0.0.0", "", {}, {}, {}}},
    {"bind address and protected password",
     "[local]\r\nbind= 127.0.0.1 \r\n[bridge]\r\npassword_protected= AQAAAA== \r\n",
     {3535, "127.0.0.1", 7500, "kassa_shop_1", "", "127.0.0.1", "AQAAAA==", {}, {}, {}}},
    {"empty bind address is every interface",
     "[local]\r\nbind=\r\n",
     {3535, "127.0.0.1", 7500, "kassa_shop_1", "", "0.0.0.0", "", {}, {}, {}}},
};

// The same printing hook as for ProfileCase, chosen by the parameter's type.
void PrintTo(const SettingsCase &c, std::ostream *out) {
    *out << c.what;
}

class SettingsTable : public IniFileTest, public ::testing::WithParamInterface<SettingsCase> {};

// Reads each file once and compares the settings one by one. EXPECT lets the test go on after a
// mismatch, so one run names every setting that differs in a row.
TEST_P(SettingsTable, ReadsEverySetting) {
    const SettingsCase &c = GetParam();
    if (c.content != NoFile)
        Write(c.content);
    TSettingsValues v = ReadSettingsFile(file);
    EXPECT_EQ(v.LocalPort, c.expected.LocalPort) << c.what;
    EXPECT_EQ(v.BridgeHost, c.expected.BridgeHost) << c.what;
    EXPECT_EQ(v.BridgePort, c.expected.BridgePort) << c.what;
    EXPECT_EQ(v.KassaId, c.expected.KassaId) << c.what;
    EXPECT_EQ(v.BridgePassword, c.expected.BridgePassword) << c.what;
    EXPECT_EQ(v.LocalBind, c.expected.LocalBind) << c.what;
    // The last three members of the expected value are left empty and not compared; the
    // keep-alive, TLS and log settings have tests of their own below.
    EXPECT_EQ(v.BridgePasswordProtected, c.expected.BridgePasswordProtected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsTable, ::testing::ValuesIn(SettingsCases));

// The half-open limit follows another rule than the other numbers. For those, 0 and below mean the
// default, so idle_seconds=0 gives 60. Here a written 0 is a real answer and stays 0, while "soon"
// must give 15. The plain conversion used for the ports, where abc reads as 0, could not tell
// these two apart.
TEST_F(IniFileTest, KeepaliveIsOnWithItsDefaultsUnlessTheFileSaysOtherwise) {
    const struct {
        const char *What;
        std::string Content;
        bool Enabled;
        int Idle, Interval, Probes, HalfOpen;
    } cases[] = {
        {"no section", "[local]\r\nport=1\r\n", true, 60, 10, 6, 15},
        {"every key",
         "[keepalive]\r\nenabled=1\r\nidle_seconds=5\r\ninterval_seconds=2\r\nprobes=3\r\nhalf_open_seconds=7\r\n",
         true, 5, 2, 3, 7},
        {"switched off", "[keepalive]\r\nenabled=0\r\n", false, 60, 10, 6, 15},
        {"zero, negative and junk keep the defaults",
         "[keepalive]\r\nidle_seconds=0\r\ninterval_seconds=-4\r\nprobes=many\r\n", true, 60, 10, 6, 15},
        {"a half-open limit of 0 is none at all", "[keepalive]\r\nhalf_open_seconds=0\r\n", true, 60, 10, 6, 0},
        {"a negative half-open limit keeps the default", "[keepalive]\r\nhalf_open_seconds=-1\r\n", true, 60, 10, 6,
         15},
        {"a junk half-open limit keeps the default", "[keepalive]\r\nhalf_open_seconds=soon\r\n", true, 60, 10, 6, 15},
    };
    // The rows share one file and count on Write replacing all of it: idle_seconds=5 from the
    // second row would otherwise still show in the third, which expects 60.
    for (const auto &c : cases) {
        Write(c.Content);
        const TKeepAlive k = ReadSettingsFile(file).KeepAlive;
        EXPECT_EQ(c.Enabled, k.Enabled) << c.What;
        EXPECT_EQ(c.Idle, k.IdleSeconds) << c.What;
        EXPECT_EQ(c.Interval, k.IntervalSeconds) << c.What;
        EXPECT_EQ(c.Probes, k.Probes) << c.What;
        EXPECT_EQ(c.HalfOpen, k.HalfOpenSeconds) << c.What;
    }
}

// The switch is read as a number, so "yes" leaves TLS off just as 0 does. The texts are only
// trimmed: AB:cd is far too short for a real fingerprint and still comes back as written, so the
// reader does not check or normalise it, and the blank inside the file path is kept.
TEST_F(IniFileTest, BridgeTlsIsOffUnlessTheFileTurnsItOn) {
    const struct {
        const char *What;
        std::string Content;
        bool Enabled;
        const char *Fingerprint, *CaFile, *ServerName;
    } cases[] = {
        {"no keys", "[bridge]\r\nhost=relay\r\n", false, "", "", ""},
        {"switched off", "[bridge]\r\ntls=0\r\n", false, "", "", ""},
        {"every key",
         "[bridge]\r\ntls=1\r\ntls_fingerprint= AB:cd \r\ntls_ca_file=/etc/bridge ca.pem\r\ntls_server_name=relay\r\n",
         true, "AB:cd", "/etc/bridge ca.pem", "relay"},
        {"a word is no number", "[bridge]\r\ntls=yes\r\n", false, "", "", ""},
    };
    for (const auto &c : cases) {
        Write(c.Content);
        const TTlsOptions tls = ReadSettingsFile(file).BridgeTls;
        EXPECT_EQ(c.Enabled, tls.Enabled) << c.What;
        EXPECT_EQ(c.Fingerprint, tls.Fingerprint) << c.What;
        EXPECT_EQ(c.CaFile, tls.CaFile) << c.What;
        EXPECT_EQ(c.ServerName, tls.ServerName) << c.What;
    }
}

// A relative folder is the settings file's neighbour, wherever the program was started from.
TEST_F(IniFileTest, LogFileKeysKeepTheirDefaultsUnlessTheFileSaysOtherwise) {
    // Built with the path type's own joining, so the expected text has the separator of the
    // platform the test runs on.
    const std::string beside = (ini.folder / "logs").string();
#ifdef _WIN32
    // A path needs a drive to count as absolute on Windows; /var/log alone would be taken as
    // relative there, hence one sample for each platform.
    const std::string absolute = "D:\\shop logs";
#else
    const std::string absolute = "/var/log/vornu";
#endif
    // An absent folder stays an empty string and is not resolved to the settings file's folder. "
    // logs " must be trimmed before it is joined, or the blanks would become part of the path.
    const struct {
        const char *What;
        std::string Content;
        bool Enabled;
        std::string Folder;
        int MaxFileMb, KeepDays, MaxTotalMb;
    } cases[] = {
        {"no section", "[local]\r\nport=1\r\n", true, "", 10, 14, 100},
        {"every key",
         "[log]\r\nenabled=1\r\nfolder=" + absolute + "\r\nmax_file_mb=2\r\nkeep_days=30\r\nmax_total_mb=7\r\n", true,
         absolute, 2, 30, 7},
        {"a relative folder", "[log]\r\nfolder= logs \r\n", true, beside, 10, 14, 100},
        {"switched off", "[log]\r\nenabled=0\r\n", false, "", 10, 14, 100},
        {"zero, negative and junk keep the defaults", "[log]\r\nmax_file_mb=0\r\nkeep_days=-3\r\nmax_total_mb=lots\r\n",
         true, "", 10, 14, 100},
    };
    for (const auto &c : cases) {
        Write(c.Content);
        const TLogSettings log = ReadSettingsFile(file).Log;
        EXPECT_EQ(c.Enabled, log.Enabled) << c.What;
        EXPECT_EQ(c.Folder, log.Folder) << c.What;
        EXPECT_EQ(c.MaxFileMb, log.MaxFileMb) << c.What;
        EXPECT_EQ(c.KeepDays, log.KeepDays) << c.What;
        EXPECT_EQ(c.MaxTotalMb, log.MaxTotalMb) << c.What;
    }
}

// The platform's profile functions look for a bare file name in the Windows folder, not in the
// current one, so the reader has to complete the path itself for this to give 4100.
TEST_F(IniFileTest, RelativePathIsTheCurrentFolder) {
    Write("[local]\r\nport=4100\r\n");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(ini.folder);
    // Must be the name the test folder gives its file. With another name the file would count as
    // missing and the port would be the default 3535.
    TSettingsValues values = ReadSettingsFile("vornutuneladmin.ini");
    // Put back before the check, because the current folder belongs to the whole process and later
    // tests would otherwise start in this test's folder.
    std::filesystem::current_path(previous);
    EXPECT_EQ(values.LocalPort, 4100);
}

TEST(TrimBlanks, RemovesControlCharactersAndSpacesAtBothEndsOnly) {
    // Byte 0x7F is no blank, so trimming from the right stops at it and the blank, CR and LF
    // before it stay. The 0x1F between the letters stays as well, being inside the text.
    EXPECT_EQ(TrimBlanks("\x01\t a\x1f b \r\n\x7f\x20"), "a\x1f b \r\n\x7f");
    EXPECT_EQ(TrimBlanks(" \t\r\n"), "");
    // Guards the comparison of bytes as unsigned: as a signed char, 0xA0 is negative and would
    // pass for a control character.
    EXPECT_EQ(TrimBlanks("\xa0x\xa0"), "\xa0x\xa0"); // 160 is no blank
}

// A port in the bridge dialog and a count on the console's command line: digits only, 1 to the most, else 0.
TEST(WholeNumberUpTo, TakesOnlyDigitsWithinTheRange) {
    // 0 is the refusal, so a written 0 cannot be told from bad input. Leading zeros are allowed,
    // as 0080 gives 80, but a sign, a blank or a letter anywhere refuses the whole text. The last
    // row has to be refused without the sum overflowing an int on the way.
    const struct {
        const char *text;
        int most, expected;
    } cases[] = {
        {"1", 65535, 1},
        {"65535", 65535, 65535},
        {"0080", 65535, 80},
        {"65536", 65535, 0},
        {"0", 65535, 0},
        {"", 65535, 0},
        {"+1", 65535, 0},
        {"-1", 65535, 0},
        {"1 ", 65535, 0},
        {"8o", 65535, 0},
        {"1e3", 65535, 0},
        {"86400", 86400, 86400},
        {"999999999", 999999999, 999999999},
        {"9999999999", 2147483647, 0}, // more digits than an int holds
    };
    for (const auto &c : cases)
        EXPECT_EQ(WholeNumberUpTo(c.text, c.most), c.expected) << '"' << c.text << "\" up to " << c.most;
}

#ifdef _WIN32
// Our integer conversion must agree with the platform's GetPrivateProfileIntA.
TEST_F(IniFileTest, IntegerConversionAgreesWithThePlatform) {
    // No expected numbers are listed, since the platform's answer is the rule. 2147483648 is one
    // more than an int holds and 4294967297 is 2 to the power of 32 plus 1, so both probe what
    // happens on overflow.
    for (const char *value :
         {"abc", "99x", "", "-12", "+7", "007", "\"42\"", "-", "4294967297", "2147483648", "1 2", "\x01 42", "\x01"}) {
        Write(std::string("[local]\r\nport=") + value + "\r\n");
        // The platform function returns an unsigned number: -12 arrives as 4294967284, and the
        // cast turns it back into -12 for the comparison.
        EXPECT_EQ(ReadIniInt("local", "port", 3535, file),
                  static_cast<int>(GetPrivateProfileIntA("local", "port", 3535, file.c_str())))
            << value;
    }
}
#endif

} // namespace
