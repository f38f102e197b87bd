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

class IniFileTest : public ::testing::Test {
protected:
    void Write(const std::string &content) const { ini.Write(content); }

    TTestIniFolder ini;
    const std::string &file = ini.file;
};

struct ProfileCase {
    const char *what;
    std::string content; // NoFile: no file at all
    const char *section, *key, *defaultValue;
    std::size_t capacity;
    std::string expected;
};

const std::string NoFile = "\x01";
const std::string LongValue = std::string(1023, 'a') + " " + std::string(10, 'b');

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
};

void PrintTo(const ProfileCase &c, std::ostream *out) {
    *out << c.what;
}

class ProfileTable : public IniFileTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileTable, ReadsAsThePlatform) {
    const ProfileCase &c = GetParam();
    if (c.content != NoFile)
        Write(c.content);
    EXPECT_EQ(ReadProfileString(c.section, c.key, c.defaultValue, c.capacity, file), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Files, ProfileTable, ::testing::ValuesIn(ProfileCases));

struct SettingsCase {
    const char *what;
    std::string content;
    TSettingsValues expected;
};

const SettingsCase SettingsCases[] = {
    {"missing file", NoFile, {3535, "127.0.0.1", 7500, "kassa_shop_1", "", "0.0.0.0", ""}},
    {"only a computers section",
     "[computers]\r\nk1=Shop\r\n",
     {3535, "127.0.0.1", 7500, "kassa_shop_1", "", "0.0.0.0", ""}},
    {"every key",
     "[local]\r\nport=4000\r\n[bridge]\r\nhost=relay\r\nport=7600\r\nkassa_id=k9\r\npassword=s3\r\n",
     {4000, "relay", 7600, "k9", "s3", "0.0.0.0", ""}},
    {"port abc reads 0", "[local]\r\nport=abc\r\n", {0, "127.0.0.1", 7500, "kassa_shop_1", "", "0.0.0.0", ""}},
    {"port 99x reads 99",
     "[local]\r\nport=99x\r\n[bridge]\r\nport=-5\r\n",
     {99, "127.0.0.1", -5, "kassa_shop_1", "", "0.0.0.0", ""}},
    {"empty port reads its default",
     "[local]\r\nport=\r\n[bridge]\r\nport=+7\r\n",
     {3535, "127.0.0.1", 7, "kassa_shop_1", "", "0.0.0.0", ""}},
    {"empty kassa_id is not the default",
     "[bridge]\r\nkassa_id=\r\n",
     {3535, "127.0.0.1", 7500, "", "", "0.0.0.0", ""}},
    {"blank kassa_id reads empty", "[bridge]\r\nkassa_id= \t \r\n", {3535, "127.0.0.1", 7500, "", "", "0.0.0.0", ""}},
    {"blanks and tabs around values",
     "[bridge]\r\nhost=\t relay \t\r\npassword= \tp w\t \r\n",
     {3535, "relay", 7500, "kassa_shop_1", "p w", "0.0.0.0", ""}},
    {"quoted value with inner blanks is trimmed",
     "[bridge]\r\nkassa_id=\" k1 \"\r\n",
     {3535, "127.0.0.1", 7500, "k1", "", "0.0.0.0", ""}},
    {"value over 1024 characters is cut, then trimmed",
     "[bridge]\r\nhost=" + LongValue + "\r\n",
     {3535, std::string(1023, 'a'), 7500, "kassa_shop_1", "", "0.0.0.0", ""}},
    {"bind address and protected password",
     "[local]\r\nbind= 127.0.0.1 \r\n[bridge]\r\npassword_protected= AQAAAA== \r\n",
     {3535, "127.0.0.1", 7500, "kassa_shop_1", "", "127.0.0.1", "AQAAAA=="}},
    {"empty bind address is every interface",
     "[local]\r\nbind=\r\n",
     {3535, "127.0.0.1", 7500, "kassa_shop_1", "", "0.0.0.0", ""}},
};

void PrintTo(const SettingsCase &c, std::ostream *out) {
    *out << c.what;
}

class SettingsTable : public IniFileTest, public ::testing::WithParamInterface<SettingsCase> {};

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
    EXPECT_EQ(v.BridgePasswordProtected, c.expected.BridgePasswordProtected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsTable, ::testing::ValuesIn(SettingsCases));

TEST_F(IniFileTest, RelativePathIsTheCurrentFolder) {
    Write("[local]\r\nport=4100\r\n");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(ini.folder);
    TSettingsValues values = ReadSettingsFile("vornutuneladmin.ini");
    std::filesystem::current_path(previous);
    EXPECT_EQ(values.LocalPort, 4100);
}

TEST(TrimBlanks, RemovesControlCharactersAndSpacesAtBothEndsOnly) {
    EXPECT_EQ(TrimBlanks("\x01\t a\x1f b \r\n\x7f\x20"), "a\x1f b \r\n\x7f");
    EXPECT_EQ(TrimBlanks(" \t\r\n"), "");
    EXPECT_EQ(TrimBlanks("\xa0x\xa0"), "\xa0x\xa0"); // 160 is no blank
}

#ifdef _WIN32
// Our integer conversion must agree with the platform's GetPrivateProfileIntA.
TEST_F(IniFileTest, IntegerConversionAgreesWithThePlatform) {
    for (const char *value :
         {"abc", "99x", "", "-12", "+7", "007", "\"42\"", "-", "4294967297", "2147483648", "1 2", "\x01 42", "\x01"}) {
        Write(std::string("[local]\r\nport=") + value + "\r\n");
        EXPECT_EQ(ReadIniInt("local", "port", 3535, file),
                  static_cast<int>(GetPrivateProfileIntA("local", "port", 3535, file.c_str())))
            << value;
    }
}
#endif

} // namespace
