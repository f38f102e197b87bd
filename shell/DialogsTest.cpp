// The modal windows driven in-process: a scripted timer acts as the administrator while the modal loop runs.
#include "AboutDialog.h"
#include "BridgeDialog.h"
#include "ComputerDialog.h"
#include "UiGlobals.h"

#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>

namespace {
using Step = std::function<bool()>; // polled until it returns true, then the next step runs

// The state of the script being played. It is global because a timer callback takes no context
// argument; PlayWhile resets it for each run.
std::vector<Step> Script;
size_t ScriptStep;
int ScriptTicks;

struct ClassSearch {
    const char *className;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectOfClass(HWND window, LPARAM param) {
    auto *search = reinterpret_cast<ClassSearch *>(param);
    char name[64] = "";
    GetClassNameA(window, name, sizeof name);
    if (std::string(name) == search->className)
        search->found.push_back(window);
    // Goes on after a match, so that tests can count the windows of a class.
    return TRUE;
}

// This thread's top-level windows of the class: other test programs may show the same classes meanwhile.
std::vector<HWND> ThreadWindows(const char *className) {
    ClassSearch search{className, {}};
    EnumThreadWindows(GetCurrentThreadId(), CollectOfClass, reinterpret_cast<LPARAM>(&search));
    return search.found;
}
HWND ThreadWindow(const char *className) {
    std::vector<HWND> found = ThreadWindows(className);
    return found.empty() ? nullptr : found.front();
}

void CALLBACK RunScript(HWND, UINT, UINT_PTR, DWORD) {
    // 250 ticks at 20 ms each. Destroying the windows lets the modal loop end, so a stuck script
    // fails its test instead of hanging the run. The message box class comes first, so a box goes
    // before the dialog under it. Moving ScriptStep to the end stops further steps.
    if (++ScriptTicks > 250) { // about 5 s: give up and close whatever is open
        for (const char *cls : {"#32770", "VornuComputerDlgClass", "VornuAboutDlgClass", "VornuBridgeDlgClass"})
            if (HWND w = ThreadWindow(cls))
                DestroyWindow(w);
        ADD_FAILURE() << "script stuck at step " << ScriptStep;
        ScriptStep = Script.size();
    }
    // A step may open a modal window whose loop plays the following steps; it counts as done meanwhile.
    while (ScriptStep < Script.size()) {
        // The index moves on before the step runs. A step that opens a nested modal loop has this
        // function called again from that loop, and the inner call must start at the following
        // step. A step that returns false puts the index back and is polled again at the next
        // tick.
        size_t current = ScriptStep++;
        if (!Script[current]()) {
            ScriptStep = current;
            return;
        }
    }
}

// Runs `show` (which enters a modal loop) while the steps play.
void PlayWhile(const std::function<void()> &show, std::vector<Step> steps) {
    Script = std::move(steps);
    ScriptStep = 0;
    ScriptTicks = 0;
    // A timer without a window: its callback runs when a message loop of this thread dispatches
    // WM_TIMER, which here is the modal loop inside `show`.
    UINT_PTR timer = SetTimer(nullptr, 0, 20, RunScript);
    show();
    KillTimer(nullptr, timer);
    EXPECT_EQ(ScriptStep, Script.size()) << "the modal window ended before the script did";
}

LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY)
        PostQuitMessage(0); // as the main window does
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND Dialog() {
    return ThreadWindow("VornuComputerDlgClass");
}
HWND About() {
    return ThreadWindow("VornuAboutDlgClass");
}
HWND Bridge() {
    return ThreadWindow("VornuBridgeDlgClass");
}
// #32770 is the system's class for dialog boxes, which MessageBoxA uses too.
HWND MessageBoxWindow() {
    return ThreadWindow("#32770");
}

std::string TextOf(HWND window) {
    char text[512] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// Takes the message out of the queue, so a second call returns false unless another quit was
// posted. TearDown uses this to clear the queue.
bool QuitIsPending() {
    MSG message;
    return PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
}

// Posts rather than sends, so the step ends at once and the modal loop handles the command later.
// Until the window exists the step returns false and is polled again. The window is passed as a
// function because it does not exist yet when the script is written.
Step Command(HWND (*window)(), WORD id) {
    return [=] { return window() && PostMessageA(window(), WM_COMMAND, id, 0); };
}
// A key pressed in one of the dialog's controls; the modal loop's IsDialogMessageA sees it first.
Step Key(HWND (*window)(), int control, WPARAM key) {
    return [=] { return window() && PostMessageA(GetDlgItem(window(), control), WM_KEYDOWN, key, 0); };
}
// Sets the text directly, which works on a read-only edit too and is not held back by the edit's
// length limit.
Step TypeInto(int id, std::string text) {
    return [=] { return Dialog() && SetWindowTextA(GetDlgItem(Dialog(), id), text.c_str()); };
}
// Lets the modal loop dispatch what the previous steps posted before the next step looks.
Step Pause() {
    // The first three polls return false and the fourth passes, so control goes back to the modal
    // loop three times. The counter is shared because a Step can be copied and its lambda captures
    // by value.
    auto polls = std::make_shared<int>(0);
    return [=] { return ++*polls > 3; };
}
Step WaitGone(HWND (*window)()) {
    return [=] { return window() == nullptr; };
}

// The control IDs met by Tab from `first` until it comes round again.
std::vector<int> TabOrder(HWND window, HWND first) {
    std::vector<int> ids;
    HWND at = first;
    // The size limit ends the walk if `first` is not met again.
    do {
        ids.push_back(GetDlgCtrlID(at));
        at = GetNextDlgTabItem(window, at, FALSE);
    } while (at && at != first && ids.size() < 10);
    return ids;
}

BOOL CALLBACK CheckUiFont(HWND child, LPARAM allSet) {
    if (reinterpret_cast<HFONT>(SendMessageA(child, WM_GETFONT, 0, 0)) != UiFont)
        *reinterpret_cast<bool *>(allSet) = false;
    return TRUE;
}

bool EveryChildHasUiFont(HWND window) {
    bool allSet = true;
    EnumChildWindows(window, CheckUiFont, reinterpret_cast<LPARAM>(&allSet));
    return allSet;
}

// The computer dialog for a computer on the common port.
bool ShowDialog(HWND owner, std::string &id, std::string &name, const char *title, bool idReadOnly,
                const std::vector<std::string> &runningIds) {
    // The ID and name are written back after an OK alone, so a test can tell a cancelled dialog by
    // its unchanged strings.
    TComputer computer{id, name, 0};
    if (!ShowComputerDialog(owner, computer, title, idReadOnly, runningIds))
        return false;
    id = computer.Id;
    name = computer.Name;
    return true;
}

class DialogsTest : public testing::Test {
protected:
    // The font and the window classes serve all the tests, so they are made once for the suite.
    // UiFont has to exist before a dialog opens, as the controls are given it when they are made.
    static void SetUpTestSuite() {
        UiFont = CreateFontA(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, FF_SWISS, "Tahoma");
        RegisterComputerDialogClass();
        RegisterAboutDialogClass();
        RegisterBridgeDialogClass();
        WNDCLASSA wc{};
        wc.lpfnWndProc = OwnerProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "DialogsTestOwner";
        RegisterClassA(&wc);
    }
    void SetUp() override {
        owner = CreateWindowExA(0, "DialogsTestOwner", "owner", WS_OVERLAPPEDWINDOW, 100, 100, 650, 500, nullptr,
                                nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_TRUE(owner);
    }
    // Destroying the owner posts a quit message through OwnerProc. It is drained here; left in the
    // queue, it would end the first modal loop of the next test.
    void TearDown() override {
        if (IsWindow(owner))
            DestroyWindow(owner);
        QuitIsPending();
    }
    HWND owner = nullptr;
};

struct AcceptCase {
    const char *what;
    std::string typedId, typedName;
    bool idReadOnly;
    std::string kassaId;
    bool tunnelRunning;
    std::string box; // the refusal shown, empty when OK is accepted
    std::string id, name;
};

const std::string kUnstorable = "ID не може містити \"=\" чи розрив рядка або починатися з \"[\" чи \";\"!";

const AcceptCase AcceptCases[] = {
    {"plain", "kassa_2", "Shop 2", false, "", false, "", "kassa_2", "Shop 2"},
    {"blanks and controls trimmed, inner kept", " \t k 3\r ", "\t a  b \x01", false, "", false, "", "k 3", "a  b"},
    {"empty name accepted", "k4", "   ", false, "", false, "", "k4", ""},
    {"empty ID refused", "", "x", false, "", false, "ID не може бути порожнім!", "", ""},
    {"blank ID refused", " \t ", "x", false, "", false, "ID не може бути порожнім!", "", ""},
    {"ID with = refused", "k=5", "x", false, "", false, kUnstorable, "", ""},
    {"ID opening like a section refused", " [k6]", "x", false, "", false, kUnstorable, "", ""},
    {"ID opening like a comment refused", " ;k6", "x", false, "", false, kUnstorable, "", ""},
    {"ID with a line break refused", "shop1\r\nREQ_CONNECT|shop2|guess", "x", false, "", false, kUnstorable, "", ""},
    {"inner ; accepted", "k;6", "x", false, "", false, "", "k;6", "x"},
    {"inner [ and | accepted", "k[7]|x", "x", false, "", false, "", "k[7]|x", "x"},
    {"active ID refused on add", "kassa_1", "x", false, "kassa_1", true,
     "Нельзя изменить ID активного Кассы. Отключите соединение сначала.", "", ""},
    {"active ID refused on edit", "kassa_1", "new name", true, "kassa_1", true,
     "Нельзя изменить ID активного Кассы. Отключите соединение сначала.", "", ""},
    {"active ID compared with case", "KASSA_1", "x", false, "kassa_1", true, "", "KASSA_1", "x"},
    {"stopped tunnel's ID accepted", "kassa_1", "x", true, "kassa_1", false, "", "kassa_1", "x"},
};

// A refused OK must leave the dialog open with the caller's strings untouched, so those cases go
// on to close the message box and press Cancel. An ID typed as "k 3" with blanks, a tab and a
// carriage return around it is accepted as "k 3": the ends are trimmed and the inner blank stays.
TEST_F(DialogsTest, OkChecksAndTrimsTheTexts) {
    for (const AcceptCase &c : AcceptCases) {
        std::vector<std::string> runningId;
        if (c.tunnelRunning)
            runningId.push_back(c.kassaId);
        std::string id = "before", name = "unchanged", box;
        bool accepted = false;
        std::vector<Step> steps = {TypeInto(2001, c.typedId), TypeInto(2002, c.typedName), Command(Dialog, 2003)};
        if (!c.box.empty())
            steps.insert(steps.end(), {[&] {
                                           HWND b = MessageBoxWindow();
                                           if (!b)
                                               return false;
                                           // 0xFFFF is the control ID of a message box's text.
                                           box = TextOf(GetDlgItem(b, 0xFFFF));
                                           return PostMessageA(b, WM_COMMAND, IDOK, 0) != 0;
                                       },
                                       WaitGone(MessageBoxWindow), Command(Dialog, 2004)});
        PlayWhile([&] { accepted = ShowDialog(owner, id, name, "Додати комп'ютер", c.idReadOnly, runningId); }, steps);
        EXPECT_EQ(accepted, c.box.empty()) << c.what;
        EXPECT_EQ(box, c.box) << c.what;
        EXPECT_EQ(id, accepted ? c.id : "before") << c.what;
        EXPECT_EQ(name, accepted ? c.name : "unchanged") << c.what;
    }
}

// Run once for Cancel and once for WM_CLOSE. The ID is read only, so the focus must start on the
// name, yet the ID stays in the Tab order. Escape and Enter pressed in the edits must leave the
// dialog open.
TEST_F(DialogsTest, OnlyCancelAndCloseEndTheDialogAndLeaveTheStrings) {
    for (UINT closing : {WM_COMMAND, WM_CLOSE}) {
        std::string id = "k1", name = "Shop";
        bool nameHasFocus = false, enabledMeanwhile = true, readOnly = false;
        bool accepted = true, fontsSet = false;
        std::vector<int> tabOrder;
        PlayWhile([&] { accepted = ShowDialog(owner, id, name, "Редагувати комп'ютер", true, {}); },
                  {[&] {
                       nameHasFocus = Dialog() && GetFocus() == GetDlgItem(Dialog(), 2002);
                       enabledMeanwhile = IsWindowEnabled(owner);
                       readOnly = GetWindowLongA(GetDlgItem(Dialog(), 2001), GWL_STYLE) & ES_READONLY;
                       tabOrder = TabOrder(Dialog(), GetDlgItem(Dialog(), 2001));
                       fontsSet = EveryChildHasUiFont(Dialog());
                       return Dialog() != nullptr;
                   },
                   TypeInto(2002, "other"), Key(Dialog, 2002, VK_ESCAPE), Key(Dialog, 2001, VK_RETURN),
                   Key(Dialog, 2002, VK_RETURN), Pause(),
                   [&] { return Dialog() != nullptr; }, // Escape and Enter have not closed it
                   [&] { return PostMessageA(Dialog(), closing, closing == WM_COMMAND ? 2004 : 0, 0) != 0; }});
        EXPECT_FALSE(accepted);
        EXPECT_EQ(id, "k1");
        EXPECT_EQ(name, "Shop");
        EXPECT_TRUE(nameHasFocus);
        EXPECT_FALSE(enabledMeanwhile);
        EXPECT_TRUE(readOnly);
        EXPECT_EQ(tabOrder, (std::vector<int>{2001, 2002, 2006, 2003, 2004}));
        EXPECT_TRUE(fontsSet);
        EXPECT_TRUE(IsWindowEnabled(owner));
        EXPECT_FALSE(QuitIsPending()) << "the dialog's own end must not reach the main loop";
    }
}

// Enter confirms here because the OK button itself has the focus; in the edits it must not close
// the dialog, as the test above checks.
TEST_F(DialogsTest, EnterOnTheFocusedOkButtonConfirms) {
    std::string id, name;
    bool accepted = false;
    PlayWhile([&] { accepted = ShowDialog(owner, id, name, "Додати комп'ютер", false, {}); },
              {TypeInto(2001, "k7"), [&] { return SetFocus(GetDlgItem(Dialog(), 2003)) != nullptr; },
               Key(Dialog, 2003, VK_RETURN)});
    EXPECT_TRUE(accepted);
    EXPECT_EQ(id, "k7");
}

// A list cell gives back at most 254 characters: the edits take no more, so a longer ID is never cut later.
TEST_F(DialogsTest, EditsTakeAtMostWhatACellHolds) {
    std::string id, name;
    bool accepted = false;
    // EM_REPLACESEL obeys the edit's limit, which SetWindowTextA in TypeInto would bypass. It
    // returns no meaningful value, so the comparison just marks the step as done.
    auto paste = [](int control, std::string text) -> Step {
        return [=] {
            HWND edit = Dialog() ? GetDlgItem(Dialog(), control) : nullptr;
            return edit && SendMessageA(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str())) >= 0;
        };
    };
    // 300 characters are cut to 254, and of the 254 plus "cut" the last three are lost.
    PlayWhile([&] { accepted = ShowDialog(owner, id, name, "Додати комп'ютер", false, {}); },
              {paste(2001, std::string(300, 'i')), paste(2002, std::string(254, 'n') + "cut"), Command(Dialog, 2003)});
    EXPECT_TRUE(accepted);
    EXPECT_EQ(id, std::string(254, 'i'));
    EXPECT_EQ(name, std::string(254, 'n'));
}

// Sends the dialog the messages Windows sends for cursor and colour, once for the link and once
// for its neighbour, and compares the answers. No mouse movement or painting is needed.
TEST_F(DialogsTest, AboutLinkIsBlueWithAHandCursor) {
    COLORREF linkColour = 0, otherColour = 0;
    bool handOverLink = false, handElsewhere = true, fontsSet = false, okHasFocus = false;
    PlayWhile(
        [&] { ShowAboutDialog(owner); },
        {[&] {
             HWND about = About(), link = GetDlgItem(About(), 3002);
             if (!about)
                 return false;
             okHasFocus = GetFocus() == GetDlgItem(about, 3001);
             fontsSet = EveryChildHasUiFont(about);
             HWND other = GetWindow(link, GW_HWNDPREV); // the rights notice
             HCURSOR hand = LoadCursorA(nullptr, IDC_HAND);
             // Cleared first, so that a hand cursor left from before cannot pass for the dialog's
             // answer.
             SetCursor(nullptr);
             handOverLink = SendMessageA(about, WM_SETCURSOR, reinterpret_cast<WPARAM>(link),
                                         MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)) &&
                            GetCursor() == hand;
             SendMessageA(about, WM_SETCURSOR, reinterpret_cast<WPARAM>(other), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
             handElsewhere = GetCursor() == hand;
             HDC dc = GetDC(about);
             SendMessageA(about, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(link));
             linkColour = GetTextColor(dc);
             // The DC still holds the link's blue, which could otherwise be read back as the other
             // text's colour.
             SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
             SendMessageA(about, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(other));
             otherColour = GetTextColor(dc);
             ReleaseDC(about, dc);
             return true;
         },
         Command(About, 3001)});
    EXPECT_TRUE(okHasFocus);
    EXPECT_TRUE(fontsSet);
    EXPECT_TRUE(handOverLink);
    EXPECT_FALSE(handElsewhere);
    EXPECT_EQ(linkColour, RGB(0, 102, 204));
    EXPECT_EQ(otherColour, GetSysColor(COLOR_WINDOWTEXT));
}

// Destroying the owner takes the dialog with it, and OwnerProc posts the quit message. The
// dialog's loop must end as not accepted and leave the quit for the loop outside.
TEST_F(DialogsTest, OwnerDestroyedWhileOpenEndsTheLoopAndKeepsTheQuit) {
    std::string id, name;
    bool accepted = true;
    PlayWhile([&] { accepted = ShowDialog(owner, id, name, "Додати комп'ютер", false, {}); },
              {[&] { return Dialog() && DestroyWindow(owner); }});
    EXPECT_FALSE(accepted);
    EXPECT_EQ(Dialog(), nullptr);
    EXPECT_TRUE(QuitIsPending()) << "the main loop would wait on with no window left";
}

// A quit message that arrives inside the modal loop must close the window and still be in the
// queue afterwards with its exit code, here 7, so that the outer loop sees it too.
TEST_F(DialogsTest, StrayQuitIsPassedOnAndTheWindowGoes) {
    PlayWhile([&] { ShowAboutDialog(owner); }, {[&] {
                  if (!About())
                      return false;
                  PostQuitMessage(7);
                  return true;
              }});
    EXPECT_EQ(About(), nullptr);
    EXPECT_TRUE(IsWindowEnabled(owner));
    MSG message;
    ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, 7u);
}

// The second call comes from inside the first one's loop and must not open another window.
// IDCANCEL is what Escape sends in a dialog, and it must leave the window open; OK closes it.
TEST_F(DialogsTest, AboutIsSingleAndClosesOnlyByOkOrClose) {
    size_t aboutWindows = 0;
    PlayWhile([&] { ShowAboutDialog(owner); },
              {[&] { return About() != nullptr; },
               [&] {
                   ShowAboutDialog(owner); // the tray menu's item chosen again
                   aboutWindows = ThreadWindows("VornuAboutDlgClass").size();
                   return true;
               },
               Command(About, IDCANCEL), Pause(), [&] { return About() != nullptr; }, Command(About, 3001)});
    EXPECT_EQ(aboutWindows, 1u);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

// Windows places a minimized window far off the screen, so a position computed from the owner's
// rectangle would put the dialog out of sight.
TEST_F(DialogsTest, AboutOverMinimizedOwnerOpensOnScreen) {
    ShowWindow(owner, SW_SHOWMINIMIZED);
    RECT rect{}, work{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    PlayWhile([&] { ShowAboutDialog(owner); },
              {[&] { return About() && GetWindowRect(About(), &rect); }, Command(About, 3001)});
    EXPECT_GE(rect.left, work.left);
    EXPECT_GE(rect.top, work.top);
    EXPECT_LE(rect.right, work.right);
    EXPECT_LE(rect.bottom, work.bottom);
}

// Two modal windows are open at once over the same owner. The steps after the first are played
// inside the About window's loop as far as WaitGone, which fails until that window is gone.
// `enabledBetween` is then read with the computer dialog still open, and the last steps run from
// the outer call.
TEST_F(DialogsTest, OwnerStaysDisabledUntilTheLastModalWindowCloses) {
    std::string id, name;
    bool enabledBetween = true;
    PlayWhile([&] { ShowDialog(owner, id, name, "Додати комп'ютер", false, {}); },
              {[&] {
                   if (!Dialog())
                       return false;
                   ShowAboutDialog(owner); // nested: runs its own loop, the script goes on inside it
                   enabledBetween = IsWindowEnabled(owner);
                   return true;
               },
               [&] { return About() != nullptr; }, Command(About, 3001), WaitGone(About), Command(Dialog, 2004)});
    EXPECT_FALSE(enabledBetween);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

// One sequence of clicks and the state expected after it; clicking the same box twice brings it
// back.
struct CheckBoxCase {
    const char *what;
    bool tlsBefore;
    std::vector<int> clicks; // the check boxes clicked in turn: 4004 "no password", 4008 TLS
    bool passwordEnabled, fingerprintEnabled;
};

// The password field goes grey while "no password" is checked, the pin field while TLS is not; OK takes the boxes.
TEST_F(DialogsTest, BridgeCheckBoxesEnableTheirFieldsAndOkTakesThem) {
    const CheckBoxCase cases[] = {
        {"as opened without TLS", false, {}, true, false},
        {"as opened with TLS", true, {}, true, true},
        {"no password checked", false, {4004}, false, false},
        {"no password checked and cleared", false, {4004, 4004}, true, false},
        {"TLS checked", false, {4008}, true, true},
        {"TLS cleared", true, {4008}, true, false},
    };
    for (const CheckBoxCase &c : cases) {
        TBridgeChoice choice;
        choice.Host = "relay";
        choice.Port = 7500;
        choice.Tls = c.tlsBefore;
        bool accepted = false, passwordEnabled = false, fingerprintEnabled = false;
        std::vector<Step> steps = {[] { return Bridge() != nullptr; }};
        // BM_CLICK is sent, so the dialog has handled the click before the next step looks. It
        // returns 0, which marks the step as done.
        for (int box : c.clicks)
            steps.push_back([=] { return SendMessageA(GetDlgItem(Bridge(), box), BM_CLICK, 0, 0) == 0; });
        steps.push_back([&] {
            passwordEnabled = IsWindowEnabled(GetDlgItem(Bridge(), 4003));
            fingerprintEnabled = IsWindowEnabled(GetDlgItem(Bridge(), 4009));
            return true;
        });
        steps.push_back(Command(Bridge, 4006));
        PlayWhile([&] { accepted = ShowBridgeDialog(owner, choice); }, steps);
        EXPECT_TRUE(accepted) << c.what;
        EXPECT_EQ(passwordEnabled, c.passwordEnabled) << c.what;
        EXPECT_EQ(fingerprintEnabled, c.fingerprintEnabled) << c.what;
        // With the password field left empty, a change of password can come from the "no password"
        // box alone, and that is the box that disables the field.
        EXPECT_EQ(choice.ChangePassword, !c.passwordEnabled) << c.what << ": the password field left empty";
        EXPECT_EQ(choice.Tls, c.fingerprintEnabled) << c.what;
    }
}
} // namespace
