// Computers with local ports of their own, from outside: the computer dialog's port field, the "ports" section, and
// tunnels that run side by side.
#include "AppDriver.h"
#include "Cases.h"

#include <gtest/gtest.h>

namespace {

const char *const DialogClass = "VornuComputerDlgClass";
TEST(OwnPort, DialogChecksThePortAndTheIniKeepsOnlyOwnPorts) {
    const int taken = FreshPort(), other = FreshPort();
    CaseFolder folder("own-port-dialog");
    folder.WriteIni(Ini(FreshPort(), "", TwoShops) + "[ports]\r\nk2=" + std::to_string(taken) + "\r\n");
    App app(folder);
    ASSERT_TRUE(app.Main());
    const std::string badPort = "Введіть коректний локальний порт (1-65535) або залиште поле порожнім!";
    const std::string takenText = "Порт " + std::to_string(taken) + " вже має комп'ютер k2!";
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
        app.Command(c.row >= 0 ? ID_EDIT : ID_ADD);
        HWND dialog = app.WaitWindow(DialogClass);
        ASSERT_TRUE(dialog) << c.what;
        if (c.row >= 0) {
            EXPECT_EQ(TextOf(GetDlgItem(dialog, ID_DLG_PORT)), c.shownPort) << c.what;
        }
        bool dialogOpen = false;
        Box box =
            ConfirmDialog(app, c.id, c.row >= 0 ? TextOf(GetDlgItem(dialog, ID_DLG_NAME)) : "", &dialogOpen, &c.port);
        EXPECT_EQ(box.text, c.refusal) << c.what;
        EXPECT_EQ(dialogOpen, !c.refusal.empty()) << c.what;
        if (box.window) {
            EXPECT_EQ(box.caption, "Помилка") << c.what;
            EXPECT_EQ(box.ownerClass, DialogClass) << c.what;
            Answer(box, IDOK);
        }
        if (dialogOpen) {
            PostMessageA(dialog, WM_COMMAND, ID_DLG_CANCEL, 0);
            EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog); })) << c.what;
        }
        ASSERT_TRUE(app.Settle());
    }
    EXPECT_EQ(Section(folder.ReadIni(), "ports"), std::vector<std::string>{"k4=" + std::to_string(other)});

    app.Select(3); // k4
    app.Command(ID_DELETE);
    Answer(app.WaitBox(), IDYES);
    EXPECT_TRUE(WaitUntil([&] { return app.Rows().size() == 3; }));
    ASSERT_TRUE(app.Settle());
    EXPECT_EQ(folder.ReadIni().find("[ports]"), std::string::npos) << folder.ReadIni();
    EXPECT_EQ(Section(folder.ReadIni(), "computers"), (std::vector<std::string>{"k1=Shop One", "k2=Shop Two", "k3="}));
    ExpectCleanExit(app);
}

} // namespace
