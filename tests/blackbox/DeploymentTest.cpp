// The program as an administrator deploys it, from outside under Wine: the bridge settings window, the protected
// password, where the settings live when the program cannot write beside itself, the listener's reach, a high-DPI
// screen and the version resource.
#include "AppDriver.h"
#include "Cases.h"
#include "FakeBridge.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <commctrl.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

namespace {
// Drives the program through its own windows and compares what it then shows, stores and sends
// with what an administrator should get. A case usually starts the program in a folder of its own,
// posts commands to its windows, waits for a visible sign that they took effect, and then reads
// the ini, the controls or a test socket. The bridge window opens only while no tunnel runs, so
// cases that submit it start without a chosen computer or stop the tunnel first. Environment, DPI
// and file permissions are set before the program starts, because it meets them at its start.
const char *const BridgeDialogClass = "VornuBridgeDlgClass";
const char *const ComputerDialogClass = "VornuComputerDlgClass";

// What a case types into the bridge window. The last three fields have defaults, so a case lists
// only as many values as it needs, and an empty password means that none is typed, which keeps the
// stored one.
struct BridgeEntry {
    std::string host, port, password;
    bool loopbackOnly = false;
    bool tls = false;
    std::string fingerprint = "";
};

// Opens "Міст...", fills it and presses OK. Returns the box that followed, if any; `dialogOpen` tells whether the
// dialog stayed.
Box SubmitBridgeDialog(const App &app, const BridgeEntry &entry, bool &dialogOpen) {
    // Three outcomes reach the caller: no dialog opened (an empty box, `dialogOpen` false), a
    // refusal (a box, the dialog still there), or acceptance (the dialog gone, with a box only if
    // something went wrong after it closed).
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
    SendMessageA(GetDlgItem(dialog, ID_BRIDGE_TLS), BM_SETCHECK, entry.tls ? BST_CHECKED : BST_UNCHECKED, 0);
    SetText(GetDlgItem(dialog, ID_BRIDGE_FINGERPRINT), entry.fingerprint);
    // Posted, not sent: a refusal opens a modal box inside the handling of OK, and a sent message
    // would not return until somebody had answered that box.
    PostMessageA(dialog, WM_COMMAND, ID_BRIDGE_OK, 0);
    Box box;
    // Ends at whichever comes first, the dialog's end or a box. The assignment inside the
    // condition keeps the box that ended the wait. If neither comes, the wait runs out and the
    // caller sees an open dialog without a box.
    WaitUntil([&] { return !IsWindow(dialog) || (box = app.WaitBox(0)).window; });
    dialogOpen = IsWindow(dialog) != 0;
    if (!dialogOpen && !box.window) {
        EXPECT_TRUE(app.Settle()); // the settings are saved after the dialog has gone
        // Asked again because a failed save can raise its box only now, after the wait above has
        // already ended with the dialog's disappearance.
        box = app.WaitBox(0);
    }
    return box;
}

// `cancelId` is whichever button closes the window, so the About window is closed with its OK. It
// waits for the window to be gone, so that the next command does not find the old one.
void CloseDialog(const App &app, const char *className, int cancelId) {
    HWND dialog = app.WaitWindow(className);
    PostMessageA(dialog, WM_COMMAND, cancelId, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog); })) << className;
}

// Starts the tunnel for the first row and waits until it listens.
void StartFirstRow(const App &app) {
    // The first row must not be running yet: the same button stops a running tunnel. Its caption
    // changing to the word for "stop" is the sign that the start has taken effect.
    app.Select(0);
    app.Command(ID_START);
    EXPECT_TRUE(WaitUntil([&] { return TextOf(app.Control(ID_START)) == "Зупинити"; }));
}

// The "=" is part of the prefix compared, so asking for "password" does not match an entry
// "password_protected=...". A missing key gives "(none)", which differs from the empty string of a
// key written without a value.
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

// Started with k1 chosen, so a tunnel runs from the beginning and the bridge window must stay
// shut. Once that tunnel is stopped, the window's first contents are checked, then the refused
// entries, and last the accepted one, whose result is read from the ini.
TEST(Bridge, DialogChecksItsFieldsAndOpensOnlyWhileNoTunnelRuns) {
    Launched run("bridge-dialog", "k1");
    App &app = run.app;
    ASSERT_TRUE(app.Main());
    ASSERT_TRUE(WaitUntil([&] { return TextOf(app.Control(ID_START)) == "Зупинити"; }));
    EXPECT_FALSE(IsWindowEnabled(app.Control(ID_BRIDGE))) << "a running tunnel keeps its bridge";
    app.Command(ID_BRIDGE);
    // Waits until the posted command has been handled. Without it the search below could pass
    // merely because the program had not yet had time to open the window.
    ASSERT_TRUE(app.HandledPosted());
    EXPECT_EQ(app.FindWindowOfClass(BridgeDialogClass), nullptr) << "opened while a tunnel runs";
    // The row's tunnel is running, so here the start button stops it; the bridge button becoming
    // enabled shows that it has stopped.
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
    EXPECT_EQ(SendMessageA(GetDlgItem(dialog, ID_BRIDGE_TLS), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, ID_BRIDGE_FINGERPRINT))) << "a pin only with TLS";
    CloseDialog(app, BridgeDialogClass, ID_BRIDGE_CANCEL);

    // A valid pin in an awkward form: 2 + 62 = 64 hex digits, upper and lower case mixed, with a
    // single colon. The ini is later expected to hold it exactly as typed, colon included.
    const std::string pin = "AB:" + std::string(62, 'c');
    const std::string badPin = "Відбиток сертифіката — 64 шістнадцяткові цифри SHA-256 (двокрапки можна)!";
    const std::string badPort = "Введіть коректний порт мосту (1-65535)!";
    // The ports 0 and 65536 lie just outside the range on either side, and the pin of 63 digits is
    // one short of 64. The accepted entry stands last because it changes the stored settings,
    // which are read after the loop.
    const BridgeCheckCase cases[] = {
        {"empty host", {"", "7500", ""}, "Адреса мосту не може бути порожньою!"},
        {"blank host", {" \t ", "7500", ""}, "Адреса мосту не може бути порожньою!"},
        {"blank inside the host", {"relay host", "7500", ""}, "Адреса мосту не може містити пробілів!"},
        {"empty port", {"relay", "", ""}, badPort},
        {"port 0", {"relay", "0", ""}, badPort},
        {"port 65536", {"relay", "65536", ""}, badPort},
        {"port not a number", {"relay", "75a", ""}, badPort},
        {"pin of 63 digits", {"relay", "7600", "", false, true, std::string(63, 'a')}, badPin},
        {"pin with a letter past f", {"relay", "7600", "", false, true, std::string(63, 'a') + "g"}, badPin},
        {"host and port trimmed, password kept, TLS with a pin",
         {" relay.example ", " 7600 ", "", false, true, pin},
         ""},
    };
    for (const BridgeCheckCase &c : cases) {
        bool dialogOpen = false;
        Box box = SubmitBridgeDialog(app, c.entry, dialogOpen);
        // For the accepted entry both expected texts are empty, which stands for the empty box
        // that SubmitBridgeDialog returns when none appeared.
        ExpectBox(box, c.refusal.empty() ? "" : "Помилка", c.refusal, c.what, BridgeDialogClass);
        EXPECT_EQ(dialogOpen, !c.refusal.empty()) << c.what;
        if (box.window)
            Answer(box, IDOK);
        // A refused entry leaves the dialog open with the bad text in it; cancelling it lets the
        // next case start from a freshly opened one.
        if (dialogOpen)
            CloseDialog(app, BridgeDialogClass, ID_BRIDGE_CANCEL);
    }
    std::vector<std::string> bridge = Section(run.folder.ReadIni(), "bridge");
    EXPECT_EQ(Value(bridge, "host"), "relay.example");
    EXPECT_EQ(Value(bridge, "port"), "7600");
    EXPECT_EQ(Value(bridge, "password"), Password) << "no new password typed: the old one stays";
    // Accepting the dialog without a new password does not convert the stored one either: it stays
    // plain, and no protected form appears beside it.
    EXPECT_EQ(Value(bridge, "password_protected"), "(none)");
    EXPECT_EQ(Value(bridge, "tls"), "1");
    EXPECT_EQ(Value(bridge, "tls_fingerprint"), pin);
    ExpectCleanExit(app);
}

// One step of a sequence: `act` changes the stored password, or leaves it, and `shown` is the
// state text expected when the window is opened afterwards.
struct PasswordStateStep {
    const char *what;
    std::function<void(const App &)> act;
    std::string shown;
};

// The steps build on each other in one run of the program: the password from the ini, then none at
// all, then a newly typed one. Started without a chosen computer, so that no tunnel blocks the
// window.
TEST(Bridge, DialogSaysWhetherAPasswordIsStoredWithoutShowingIt) {
    Launched run("bridge-password-state", "");
    App &app = run.app;
    ASSERT_TRUE(app.Main());
    const std::string typed = "n3w-pass";
    // Makes a step's action. The returned function copies its captures, because it runs in the
    // loop below, long after the parameters here are gone. Just the password field and the "no
    // password" box are touched; host and port stay as the window filled them.
    auto submit = [](BridgeEntry entry, bool noPassword) {
        return [=](const App &a) {
            a.Command(ID_BRIDGE);
            HWND dialog = a.WaitWindow(BridgeDialogClass);
            SetText(GetDlgItem(dialog, ID_BRIDGE_PASSWORD), entry.password);
            // A click rather than BM_SETCHECK: the click also notifies the dialog, as a user's
            // would, while setting the check mark alone sends it nothing.
            if (noPassword)
                SendMessageA(GetDlgItem(dialog, ID_BRIDGE_NO_PASSWORD), BM_CLICK, 0, 0);
            PostMessageA(dialog, WM_COMMAND, ID_BRIDGE_OK, 0);
            EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog); }));
            // The settings are saved after the dialog has gone, so the next opening must wait for
            // that to be done, or it might show the previous state.
            EXPECT_TRUE(a.Settle());
        };
    };
    const PasswordStateStep steps[] = {
        {"the ini's password", [](const App &) {}, "пароль збережено"},
        {"\"no password\" checked", submit({"127.0.0.1", "7500", ""}, true), "пароль не задано"},
        {"a password typed", submit({"127.0.0.1", "7500", typed}, false), "пароль збережено"},
    };
    for (const PasswordStateStep &step : steps) {
        step.act(app);
        app.Command(ID_BRIDGE);
        HWND dialog = app.WaitWindow(BridgeDialogClass);
        ASSERT_TRUE(dialog) << step.what;
        EXPECT_EQ(TextOf(GetDlgItem(dialog, ID_BRIDGE_PASSWORD_STATE)), step.shown) << step.what;
        // Goes through each child control, not just the password field, and looks for both
        // passwords at each step, so a hint or label that quotes one fails as well.
        for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            EXPECT_EQ(TextOf(child).find(Password), std::string::npos) << step.what;
            EXPECT_EQ(TextOf(child).find(typed), std::string::npos) << step.what;
        }
        CloseDialog(app, BridgeDialogClass, ID_BRIDGE_CANCEL);
    }
    ExpectCleanExit(app);
}

// A bridge that records every request line, answers OK and echoes.
class RecordingBridge {
public:
    // The handler records the line before it returns the answer, so a client that has got an echo
    // back can rely on its request being in the list already. The lock covers the list, which the
    // handler fills while the test reads it.
    RecordingBridge()
        : bridge(AnswerThenEcho(
              [this](const std::string &line) {
                  std::lock_guard<std::mutex> hold(lock);
                  requests.push_back(line);
                  return "OK\r\n";
              },
              15000)) {}
    int Port() const { return bridge.Port(); }
    // Sends bytes through the tunnel on the local port and returns the request line the bridge got for them.
    std::string RequestThrough(int localPort) {
        // The echo is awaited first: it can come only after the bridge has answered OK, and so
        // after the request was recorded.
        TTestSocket client = TTestSocket::Connect(localPort);
        client.SendAll("ping");
        EXPECT_EQ(client.ReadExactly(4), "ping");
        // Taken only after the echo has arrived. The handler needs the same lock to answer, so
        // holding it during the wait would keep the echo from coming.
        std::lock_guard<std::mutex> hold(lock);
        // The newest line, with its CR LF as received; empty when no request has come. Earlier
        // sessions stay in the list but do not disturb the answer.
        return requests.empty() ? "" : requests.back();
    }

private:
    std::mutex lock;
    std::vector<std::string> requests;
    // Declared last, so that the lock and the list its handler uses are built before it and
    // destroyed after it.
    TFakeBridge bridge;
};

// Two runs over one folder. The first shows a plain password working, then replaces it in the
// window; the second shows that the protected form can be read back. What the bridge receives
// proves the password, since the window does not show it.
TEST(Bridge, PasswordSetInTheWindowReachesTheBridgeAndNoFileHoldsItInClear) {
    RecordingBridge bridge;
    int port = FreshPort();
    CaseFolder folder("bridge-password");
    folder.WriteIni(Ini(port, "", TwoShops, bridge.Port()));
    // Contains the character that separates the fields of a request, and is expected to reach the
    // bridge exactly as typed, without escaping.
    const std::string typed = "n3w-Secret|2";
    {
        App app(folder);
        ASSERT_TRUE(app.Main());
        StartFirstRow(app);
        EXPECT_EQ(bridge.RequestThrough(port), "REQ_CONNECT|k1|" + Password + "\r\n") << "a plain password still works";
        app.Command(ID_START); // the selected row's tunnel stops
        // The stop takes a moment, and the bridge window can be opened only once no tunnel runs;
        // the enabled button marks that point.
        ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(app.Control(ID_BRIDGE)) != 0; }));
        bool dialogOpen = true;
        Box box = SubmitBridgeDialog(app, {"127.0.0.1", std::to_string(bridge.Port()), typed}, dialogOpen);
        EXPECT_EQ(box.window, nullptr) << box.text;
        EXPECT_FALSE(dialogOpen);
        // Only the distinctive first part is searched for, so the password would also be found if
        // the separator in it had been written in another way. The plain key must be gone too, not
        // merely emptied: "(none)" means that no such entry exists.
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

using Rows = std::vector<std::pair<std::string, std::string>>;

// The settings file beside the program and its folder, each writable or not; APPDATA is a folder of the case.
class SettingsPlace : public ::testing::Test {
protected:
    // Sets the scene before a program starts: APPDATA points to the case's folder, no per-user
    // file is left from an earlier run, and the ini names no chosen computer, so no tunnel starts
    // by itself.
    void SetUp() override {
        char saved[MAX_PATH] = "";
        // Remembers whether the variable existed at all, so that TearDown can remove it again
        // instead of leaving it empty.
        hadAppData = GetEnvironmentVariableA("APPDATA", saved, sizeof saved) > 0;
        savedAppData = saved;
        appData = CaseFolder("appdata").Path();
        // The file goes first, because RemoveDirectory removes only an empty folder.
        DeleteFileA(PerUserFile().c_str());
        RemoveDirectoryA((appData + "\\VornuTunel").c_str());
        SetEnvironmentVariableA("APPDATA", appData.c_str()); // the program inherits it
        folder.WriteIni(Ini(FreshPort(), "", TwoShops));
        // Read back from the file rather than kept from the text written, so later comparisons are
        // with what really lay on the disk.
        original = folder.ReadIni();
    }
    // Runs after a skipped or failed case as well, so no folder stays read-only for the next one.
    // The folder for APPDATA is unlocked here because one case locks it itself.
    void TearDown() override {
        Lock(false, false);
        SetFolderWritable(appData, true);
        SetEnvironmentVariableA("APPDATA", hadAppData ? savedAppData.c_str() : nullptr);
    }
    std::string IniBeside() const { return folder.Path() + "\\vornutuneladmin.ini"; }
    // Makes the folder and the file beside the program read-only or writable. False when this user can still
    // write what should be read-only.
    bool Lock(bool lockFolder, bool lockFile) {
        // Keeps the state asked for, which PutIniBeside needs to lock things again as they were.
        folderLocked = lockFolder;
        fileLocked = lockFile;
        bool file = SetFileWritable(IniBeside(), !lockFile); // the file first: it cannot be reached in a locked folder
        // The folder's call stands before the && so that it is made even when the file's has
        // failed; the result is true only if both succeeded.
        return SetFolderWritable(folder.Path(), !lockFolder) && file;
    }
    // Puts a new settings file beside the program, as an administrator would, and locks it again as it was.
    void PutIniBeside(const std::string &text) {
        // Copied first, because the Lock call below overwrites both fields with false.
        bool lockFolder = folderLocked, lockFile = fileLocked;
        ASSERT_TRUE(Lock(false, false));
        folder.WriteIni(text);
        ASSERT_TRUE(Lock(lockFolder, lockFile));
    }
    std::string PerUserFile() const { return appData + "\\VornuTunel\\vornutuneladmin.ini"; }
    // Gives an empty text when the file does not exist, so its sections then come out without
    // entries.
    std::string PerUserIni() const {
        std::ifstream in(PerUserFile(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool PerUserFileExists() const { return GetFileAttributesA(PerUserFile().c_str()) != INVALID_FILE_ATTRIBUTES; }
    // Adds a computer through the dialog and returns the box that followed, if any.
    static Box AddComputer(const App &app, const std::string &id) {
        // The dialog must accept the ID, which makes it unsuitable for refused entries: it waits
        // for the window to go. A box returned here therefore concerns the save that follows.
        app.Command(ID_ADD);
        HWND dialog = app.WaitWindow(ComputerDialogClass);
        SetText(GetDlgItem(dialog, ID_DLG_ID), id);
        SetText(GetDlgItem(dialog, ID_DLG_NAME), "Shop " + id);
        PostMessageA(dialog, WM_COMMAND, ID_DLG_OK, 0);
        EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog); })) << id;
        EXPECT_TRUE(app.Settle()); // the book is saved after the dialog has gone
        return app.WaitBox(0);
    }

    // From the original file beside the program, locked as asked: a start, then "k3" added while it is locked.
    // False when this user can still write it.
    bool SaveWhileLocked(bool lockFolder) {
        // Unlocks first because the previous round of a loop may have left things locked, then
        // restores the original ini and drops the per-user file, so each round begins alike. The
        // file is locked in both variants; `lockFolder` decides only about its folder. Afterwards
        // k3 is in the per-user copy alone.
        if (!Lock(false, false))
            return false;
        folder.WriteIni(original);
        DeleteFileA(PerUserFile().c_str());
        if (!Lock(lockFolder, true))
            return false;
        App app(folder);
        EXPECT_TRUE(app.Main());
        EXPECT_EQ(app.Rows(), (Rows{{"k1", "Shop One"}, {"k2", "Shop Two"}}));
        EXPECT_FALSE(PerUserFileExists()) << "made before any save needed it";
        EXPECT_EQ(AddComputer(app, "k3").window, nullptr);
        ExpectCleanExit(app);
        return true;
    }

    // Made anew for each test, as googletest builds a fresh fixture object for each one; the loops
    // inside a test share it.
    CaseFolder folder{"settings-place"};
    std::string appData, savedAppData, original;
    bool hadAppData = false, folderLocked = false, fileLocked = false;
};

// As Program Files is for a standard user: neither the folder nor the file in it can be written.
class ReadOnlyFolder : public SettingsPlace {
protected:
    // Skips instead of failing when the lock has no effect, as for a user whose rights override
    // it: the cases would then test nothing. TearDown still runs and takes the lock off.
    void SetUp() override {
        SettingsPlace::SetUp();
        if (!Lock(true, true))
            GTEST_SKIP() << "this user can write a read-only folder";
    }
};

// The original book with k3 as AddComputer adds it: the name is "Shop " followed by the ID, and a
// new computer comes last.
const Rows ThreeShops = {{"k1", "Shop One"}, {"k2", "Shop Two"}, {"k3", "Shop k3"}};

// The program reads the file beside it but has to save elsewhere. After the first save the
// per-user file must hold the whole settings, not just the new computer, and the second start must
// read that file while the original stays unchanged.
TEST_F(ReadOnlyFolder, SettingsMoveToThePerUserFileAndTheBookSurvivesARestart) {
    {
        App app(folder);
        ASSERT_TRUE(app.Main());
        EXPECT_EQ(app.Rows(), (Rows{{"k1", "Shop One"}, {"k2", "Shop Two"}})) << "the file beside the program is read";
        EXPECT_EQ(app.WaitBox(0).window, nullptr);
        EXPECT_EQ(AddComputer(app, "k3").window, nullptr);
        EXPECT_EQ(Section(PerUserIni(), "computers"),
                  (std::vector<std::string>{"k1=Shop One", "k2=Shop Two", "k3=Shop k3"}));
        // A save that has nothing to do with the password carries it over unchanged, still in its
        // plain form.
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
    // Locks the folder that APPDATA names, so the program's subfolder cannot be made there either,
    // and both places for the settings are closed.
    if (!SetFolderWritable(appData, false))
        GTEST_SKIP() << "this user can write a read-only folder";
    App app(folder);
    ASSERT_TRUE(app.Main());
    EXPECT_EQ(app.WaitBox(0).window, nullptr) << "a start that needs no write finds nothing wrong";
    Box box = AddComputer(app, "k3");
    EXPECT_EQ(box.caption, "Помилка");
    EXPECT_EQ(box.text.rfind("Не вдалося зберегти налаштування.", 0), 0u) << box.text;
    // The box has to name both files, so the administrator learns each place that was tried.
    EXPECT_NE(box.text.find(IniBeside()), std::string::npos) << box.text;
    EXPECT_NE(box.text.find(PerUserFile()), std::string::npos) << box.text;
    Answer(box, IDOK);
    EXPECT_EQ(AddComputer(app, "k4").window, nullptr) << "one box, not one per save";
    // Both computers stay in the list although neither could be saved: a failed save does not undo
    // the change in the window.
    EXPECT_EQ(app.Rows(), (Rows{{"k1", "Shop One"}, {"k2", "Shop Two"}, {"k3", "Shop k3"}, {"k4", "Shop k4"}}));
    ExpectCleanExit(app);
}

// An administrator's new file wins over saves made earlier under the lock. SaveWhileLocked first
// leaves a per-user copy with k3; then a file with a different book is put beside the program and
// locked again.
TEST_F(SettingsPlace, ANewerFileBesideTheProgramReplacesThePerUserFile) {
    const struct {
        const char *what;
        bool folderLocked;
    } cases[] = {{"read-only folder and file", true}, {"read-only file in a writable folder", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (!SaveWhileLocked(c.folderLocked))
            GTEST_SKIP() << "this user can write a read-only file";
        ASSERT_TRUE(PerUserFileExists()) << "the save went to the per-user file";
        PutIniBeside(Ini(FreshPort(), "", "n1=New One\r\n"));
        // The second start shows that the choice lasts: the old book must not return once the
        // newer file has been accepted.
        for (const char *start : {"the start after the new file", "a later start"}) {
            App app(folder);
            ASSERT_TRUE(app.Main()) << start;
            EXPECT_EQ(app.Rows(), (Rows{{"n1", "New One"}})) << start;
            ExpectCleanExit(app);
        }
        EXPECT_FALSE(PerUserFileExists()) << "replaced by the newer file";
    }
}

// The administrator makes the file beside the program writable again: what was saved meanwhile is not lost.
TEST_F(SettingsPlace, SavesMadeWhileTheFileWasReadOnlyComeBackOnceItCanBeWrittenAgain) {
    const struct {
        const char *what;
        bool folderLocked;
    } cases[] = {{"read-only file in a writable folder", false}, {"read-only folder and file", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (!SaveWhileLocked(c.folderLocked))
            GTEST_SKIP() << "this user can write a read-only file";
        ASSERT_TRUE(PerUserFileExists()) << "the save went to the per-user file";
        // Only the permissions change here, while the text of the file stays the old one. That is
        // the difference from the case above, where new text replaces the per-user copy; here the
        // copy has to win.
        ASSERT_TRUE(Lock(false, false));
        for (const char *start : {"the start that finds the file writable", "a later start"}) {
            App app(folder);
            ASSERT_TRUE(app.Main()) << start;
            EXPECT_EQ(app.Rows(), ThreeShops) << start;
            ExpectCleanExit(app);
            // Read after the program has ended, on both starts, so the file must hold the merged
            // book after the first and still hold it after the second.
            EXPECT_EQ(Section(folder.ReadIni(), "computers"),
                      (std::vector<std::string>{"k1=Shop One", "k2=Shop Two", "k3=Shop k3"}))
                << start << ": the saves are back beside the program";
            EXPECT_EQ(Value(Section(folder.ReadIni(), "bridge"), "password"), Password) << start;
            EXPECT_FALSE(PerUserFileExists()) << start << ": the per-user copy is gone";
        }
    }
}

// The names that appear in or vanish from a folder while the watch lasts, in their order.
class FolderWatch {
public:
    // Opens the folder itself: FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFile open a
    // directory, and the overlapped flag lets Seen look for results without blocking. All sharing
    // is allowed, so that the watch does not hinder the program from writing, renaming or deleting
    // there.
    explicit FolderWatch(const std::string &folder)
        : handle(CreateFileA(folder.c_str(), FILE_LIST_DIRECTORY,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr)) {
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // The first request is made before the constructor returns, so whatever happens in the
        // folder from then on is reported, even if Seen is called much later.
        armed = handle != INVALID_HANDLE_VALUE && Arm();
    }
    ~FolderWatch() {
        if (handle != INVALID_HANDLE_VALUE) {
            // A request is still pending and would write into this object's buffer, so it is
            // cancelled before the handle closes. CancelIo reaches only requests of the calling
            // thread: the watch must be destroyed on the thread that used it.
            CancelIo(handle);
            CloseHandle(handle);
        }
        CloseHandle(overlapped.hEvent);
    }
    // Not copyable: a pending request holds the addresses of this object's buffer and OVERLAPPED,
    // and a copy would also close the same handles twice.
    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;
    bool Armed() const { return armed; }
    // Collects what has been reported; true once `name` is among it.
    bool Seen(const std::string &name) {
        DWORD got = 0;
        // Polls with a wait of 0 ms, so a call returns at once when nothing has been reported; the
        // caller repeats it inside WaitUntil. The loop takes further batches that are already
        // complete.
        while (armed && WaitForSingleObject(overlapped.hEvent, 0) == WAIT_OBJECT_0 &&
               GetOverlappedResult(handle, &overlapped, &got, FALSE)) {
            // Walks the records of one batch; zero bytes mean that there are none to read.
            for (DWORD at = 0; got > 0;) {
                // The name in a record is UTF-16 without a closing zero, and its length is in
                // bytes, hence the division by 2. The zeroed buffer and the one byte held back
                // supply the end of the converted text.
                const auto *entry = reinterpret_cast<const FILE_NOTIFY_INFORMATION *>(buffer + at);
                char text[MAX_PATH] = "";
                WideCharToMultiByte(CP_ACP, 0, entry->FileName, static_cast<int>(entry->FileNameLength / 2), text,
                                    sizeof text - 1, nullptr, nullptr);
                names.push_back(text);
                if (!entry->NextEntryOffset)
                    break;
                // The offset counts from the current record, not from the start of the buffer, and
                // 0 marks the last one.
                at += entry->NextEntryOffset;
            }
            // Asked again only after the records have been copied out, because the new request
            // writes over the same buffer. Changes in between are kept by the system for the open
            // handle and come with the next batch.
            armed = Arm();
        }
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    // Grows over all calls and is not cleared. What happened to a name is not kept, so a file made
    // and then deleted appears twice.
    std::vector<std::string> names;

private:
    bool Arm() {
        // The event is manual-reset and would otherwise stay signalled from the previous batch,
        // making the poll take an unfinished request for a finished one.
        ResetEvent(overlapped.hEvent);
        return ReadDirectoryChangesW(handle, buffer, sizeof buffer, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME, nullptr,
                                     &overlapped, nullptr) != FALSE;
    }
    HANDLE handle;
    OVERLAPPED overlapped{};
    // ReadDirectoryChangesW needs a buffer aligned to a DWORD, which a plain byte array does not
    // promise.
    alignas(DWORD) BYTE buffer[16384];
    bool armed = false;
};

// Watching instead of listing the folder afterwards also catches a file that the program makes and
// deletes again. The ini was written in SetUp, before the watch began, so it is not among the
// names.
TEST_F(SettingsPlace, AStartLeavesNoFileInTheProgramsFolder) {
    FolderWatch watch(folder.Path());
    ASSERT_TRUE(watch.Armed());
    {
        App app(folder);
        ASSERT_TRUE(app.Main());
        EXPECT_TRUE(app.Settle());
        ExpectCleanExit(app);
    }
    // A file of ours, made after the program has ended: everything the program did is reported before it.
    const std::string marker = folder.Path() + "\\marker.tmp";
    CloseHandle(CreateFileA(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(WaitUntil([&] { return watch.Seen("marker.tmp"); })) << "the folder is not watched";
    // The list must hold the marker and nothing else. It is compared before the marker is deleted,
    // as the deletion would be reported too.
    EXPECT_EQ(watch.names, std::vector<std::string>{"marker.tmp"});
    DeleteFileA(marker.c_str());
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
            // The hint limits the results to IPv4, which is what makes the cast to sockaddr_in
            // right.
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

// Runs both settings, because the open one proves that the other address can be reached at all; a
// refusal under the loopback setting then comes from the setting and not from the machine.
TEST(Tunnel, LoopbackOnlyRefusesTheMachinesOtherAddress) {
    const std::string other = OtherAddressOfThisMachine();
    for (bool loopbackOnly : {false, true}) {
        SCOPED_TRACE(loopbackOnly ? "this computer only" : "every interface");
        Launched run("loopback", "");
        App &app = run.app;
        ASSERT_TRUE(app.Main());
        bool dialogOpen = true;
        EXPECT_EQ(SubmitBridgeDialog(app, {"127.0.0.1", "7500", "", loopbackOnly}, dialogOpen).window, nullptr);
        // Listening on each interface is stored as the absence of "bind", not as an address.
        EXPECT_EQ(Value(Section(run.folder.ReadIni(), "local"), "bind"), loopbackOnly ? "127.0.0.1" : "(none)");
        StartFirstRow(app);
        int error = 0;
        EXPECT_TRUE(TTestSocket::TryConnect(run.port, error, "127.0.0.1").Valid());
        bool reached = TTestSocket::TryConnect(run.port, error, other).Valid();
        EXPECT_EQ(reached, !loopbackOnly) << other;
        if (!reached) {
            // The code is WSAECONNREFUSED: nothing listens at that address, so the system turns
            // the client away at once. A timeout would give another code.
            EXPECT_EQ(error, 10061) << other << ": refused, not unanswered";
        }
        ExpectCleanExit(app);
    }
}

// Every visible control lies inside its window's client area, and a label's or button's text fits it when drawn
// with the program's font at this DPI.
void ExpectControlsFit(HWND window, int dpi, const std::string &what) {
    // Looks at the direct children only. Hidden ones are skipped, the position is checked for each
    // visible one, and the text only for labels and buttons that have any.
    RECT client{};
    GetClientRect(window, &client);
    UiFontAt font(dpi);
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child))
            continue;
        RECT r{};
        GetWindowRect(child, &r);
        // GetWindowRect gives screen coordinates; these become the window's client coordinates,
        // with the RECT passed as its two corner points.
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
        // The mark of a check box and its gap take 18 pixels at 96 DPI from the width left for
        // text: at 144 DPI that is 18 x 144 / 96 = 27.
        int room = (r.right - r.left) - (checkBox ? MulDiv(18, dpi, 96) : 0);
        // The text is measured on one line, so a label meant to wrap would fail here.
        EXPECT_LE(drawn.cx, room) << where;
        EXPECT_LE(drawn.cy, r.bottom - r.top) << where;
    }
}

// Measures the whole window with its frame and caption, not the client area.
void ExpectOuterSize(HWND window, int width, int height, const std::string &what) {
    RECT r{};
    GetWindowRect(window, &r);
    EXPECT_EQ(r.right - r.left, width) << what;
    EXPECT_EQ(r.bottom - r.top, height) << what;
}

TEST(Screen, At144DpiEveryWindowIsOneAndAHalfTimesItsSizeAndNothingIsClipped) {
    const int dpi = 144;
    // Declared before the program is launched, so it starts on a screen of this DPI, and destroyed
    // after it, since locals go in reverse order.
    ScreenDpi screen(dpi);
    SetProcessDPIAware(); // the program's windows are read in the screen's pixels
    Launched run("high-dpi", "");
    App &app = run.app;
    ASSERT_TRUE(app.Main());
    app.Tray(WM_LBUTTONUP);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(app.Main()) != 0; }));
    // 650 x 500 at 96 DPI, times 1.5.
    ExpectOuterSize(app.Main(), 975, 750, "main window");
    ExpectControlsFit(app.Main(), dpi, "main window");
    RECT row = app.RowRect(0);
    EXPECT_GE(row.bottom - row.top, UiFontAt(dpi).Extent("ID").cy) << "a row holds a line of the scaled font";

    // Outer sizes and the place of the button that closes each, 1.5 times their 96-DPI values.
    const struct {
        // `command` opens the window, and `close` is the button that is both measured and used to
        // close it. For example, 525 x 360 is 350 x 240 at 96 DPI.
        const char *className;
        int command, width, height, close;
        RECT closeButton;
    } dialogs[] = {
        {ComputerDialogClass, ID_ADD, 525, 360, ID_DLG_CANCEL, {345, 248, 465, 286}},
        {BridgeDialogClass, ID_BRIDGE, 525, 540, ID_BRIDGE_CANCEL, {345, 428, 465, 466}},
        {"VornuAboutDlgClass", ID_TRAY_ABOUT, 510, 345, ID_ABOUT_OK, {180, 233, 300, 271}},
    };
    for (const auto &d : dialogs) {
        app.Command(d.command);
        HWND dialog = app.WaitWindow(d.className);
        ASSERT_TRUE(dialog) << d.className;
        ExpectOuterSize(dialog, d.width, d.height, d.className);
        RECT button{};
        GetWindowRect(GetDlgItem(dialog, d.close), &button);
        // The expected rectangle is in the dialog's client coordinates, so the screen position is
        // converted before they are compared exactly.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&button), 2);
        EXPECT_TRUE(EqualRect(&button, &d.closeButton))
            << d.className << ": " << button.left << "," << button.top << " " << button.right << "," << button.bottom;
        ExpectControlsFit(dialog, dpi, d.className);
        CloseDialog(app, d.className, d.close);
    }

    // The sessions window: 1.5 times its size as far as the screen allows, its columns and button scaled alike.
    app.Command(ID_STATUS_LINE);
    HWND sessions = app.WaitWindow("VornuSessionsClass");
    ASSERT_TRUE(sessions);
    RECT area{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    // 1100 x 420 at 96 DPI would be 1650 x 630 here; on a screen whose work area is narrower, the
    // window takes that width instead.
    ExpectOuterSize(sessions, std::min<int>(1650, area.right - area.left), 630, "sessions window");
    ExpectControlsFit(sessions, dpi, "sessions window");
    // This message carries only numbers and no pointer, so it can be sent to a list in another
    // process.
    EXPECT_EQ(195, SendMessageA(GetDlgItem(sessions, ID_SESSIONS_LIST), LVM_GETCOLUMNWIDTH, 1, 0)) << "130 at 96 DPI";
    PostMessageA(sessions, WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(sessions); }));

    app.Tray(WM_RBUTTONUP);
    // The class name that Windows itself gives to popup menus.
    HWND menu = app.WaitWindow("#32768");
    ASSERT_TRUE(menu);
    RECT r{};
    GetWindowRect(menu, &r);
    // Lower bounds only, because the menu's own borders add to the items: 160 x 1.5 = 240 wide,
    // and 32 x 1.5 = 48 high for each item.
    EXPECT_GE(r.right - r.left, 240) << "menu items 160 wide at 96 DPI";
    EXPECT_GE(r.bottom - r.top, 3 * 48) << "three items 32 high at 96 DPI";
    PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(menu); }));
    ExpectCleanExit(app);
}

// The program starts at the screen's usual DPI and is told of the new one while it runs, so this
// covers rescaling of existing controls and fonts, where the case above covers the sizes at
// creation.
TEST(Screen, MovedToAScreenOfAnotherDpiTheWindowTakesItsSizes) {
    Launched run("dpi-change", "");
    App &app = run.app;
    ASSERT_TRUE(app.Main());
    app.Tray(WM_LBUTTONUP);
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(app.Main()) != 0; }));
    RECT before{};
    GetWindowRect(app.Main(), &before);
    // The new rectangle keeps the upper left corner and only enlarges the window to 650 x 500
    // times 1.5.
    app.TellDpiChanged(144, {before.left, before.top, before.left + 975, before.top + 750});
    ExpectOuterSize(app.Main(), 975, 750, "main window");
    RECT client{}, start{};
    GetClientRect(app.Main(), &client);
    GetWindowRect(app.Control(ID_START), &start);
    MapWindowPoints(nullptr, app.Main(), reinterpret_cast<POINT *>(&start), 2);
    // The button follows the right edge: it starts 183 pixels from it and is 165 wide, which
    // leaves 18, or 12 at 96 DPI.
    const RECT expected{client.right - 183, 30, client.right - 183 + 165, 30 + 45}; // (w - 122, 20, 110, 30) x 1.5
    EXPECT_TRUE(EqualRect(&start, &expected))
        << start.left << "," << start.top << " " << start.right << "," << start.bottom;
    ExpectControlsFit(app.Main(), 144, "main window");
    RECT row = app.RowRect(0);
    EXPECT_GE(row.bottom - row.top, UiFontAt(144).Extent("ID").cy) << "the list has the new font";
    // A dialog made after the change must use the new DPI as well, not the one that the program
    // started with.
    app.Command(ID_ADD);
    HWND dialog = app.WaitWindow(ComputerDialogClass);
    ASSERT_TRUE(dialog);
    ExpectOuterSize(dialog, 525, 360, "a dialog opened afterwards");
    CloseDialog(app, ComputerDialogClass, ID_DLG_CANCEL);
    ExpectCleanExit(app);
}

// The manifest's own identity keeps version 1.0.0.0 whatever the program's version; it asks for the common
// controls of version 6.
TEST(Program, ManifestNamesTheProgramsAssemblyAndTheCommonControls) {
    CaseFolder folder("manifest");
    // Mapped as data: the resources can be read without running any of the program's code or
    // loading the libraries it needs.
    HMODULE exe = LoadLibraryExA(folder.Exe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(exe);
    HRSRC found = FindResourceA(exe, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)); // RT_MANIFEST
    ASSERT_TRUE(found) << "no manifest";
    const char *text = static_cast<const char *>(LockResource(LoadResource(exe, found)));
    // Copied by the resource's size, because the text has no closing zero, and before FreeLibrary,
    // because the pointer leads into the mapped file.
    const std::string manifest(text, SizeofResource(exe, found));
    FreeLibrary(exe);
    // Returns the tag from `start` up to its closing bracket, so an attribute is looked for in
    // that element alone and not in a neighbour. `start` must match the order of the first
    // attributes as written; those checked afterwards may stand in any order.
    auto element = [&](const std::string &start) {
        size_t at = manifest.find(start);
        return at == std::string::npos ? std::string("(none)") : manifest.substr(at, manifest.find('>', at) - at);
    };
    const std::string own = element("<assemblyIdentity name=\"VornuAdmin\"");
    EXPECT_NE(own.find(" version=\"1.0.0.0\""), std::string::npos) << own;
    EXPECT_NE(own.find(" type=\"win32\""), std::string::npos) << own;
    EXPECT_NE(own.find(" processorArchitecture=\"X86\""), std::string::npos) << own;
    EXPECT_NE(manifest.find("<description>Vornu Remote Control Application</description>"), std::string::npos);
    const std::string controls = element("<assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\"");
    EXPECT_NE(controls.find(" version=\"6.0.0.0\""), std::string::npos) << controls;
}

TEST(Program, VersionResourceSaysWhatTheAboutWindowSays) {
    Launched run("version", "");
    std::string exe = run.folder.Exe();
    DWORD ignored = 0, size = GetFileVersionInfoSizeA(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource";
    // The pointers that VerQueryValue hands out lead into this block, so it has to live as long as
    // they are used.
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoA(exe.c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&fixed), &length));
    // The high word is the major version and the low word the minor one, so MAKELONG(0, 2) means
    // 2.0.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 2));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 2));
    WORD *translation = nullptr;
    ASSERT_TRUE(
        VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation), &length));
    EXPECT_EQ(translation[0], 0x0422); // Ukrainian
    EXPECT_EQ(translation[1], 1251);
    // Looks up one string of the table named after the language and code page checked above: 0422
    // is the language and 04E3 is 1251 in hex. The text is copied out; a missing name gives
    // "(none)", which then shows in the failed comparison.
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
    // Collects the texts in the order of the child windows. The comparisons below go by position,
    // so adding or moving a control in the About window changes which line is which.
    for (HWND child = GetWindow(about, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        lines.push_back(TextOf(child));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(value("ProductName"), lines[0]);
    EXPECT_EQ("v. " + value("ProductVersion").substr(0, 3), lines[1]);
    // The description in the resource may say more than the window does, so it only has to contain
    // the window's line.
    EXPECT_NE(value("FileDescription").find(lines[2]), std::string::npos) << value("FileDescription");
    EXPECT_EQ(value("LegalCopyright"), lines[4]);
    EXPECT_EQ(value("FileVersion"), "2.0.0.0");
    EXPECT_EQ(value("OriginalFilename"), "VornuTunelAdmin.exe");
    PostMessageA(about, WM_COMMAND, ID_ABOUT_OK, 0);
    ExpectCleanExit(app);
}
} // namespace
