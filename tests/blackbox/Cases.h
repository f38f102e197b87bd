// What the black-box cases share: the ini they start from, reading it back, message boxes and a clean exit.
#pragma once
#include "AppDriver.h"
#include "TestPeer.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern const std::string Password; // the plain password of Ini()
extern const std::string TwoShops; // computers k1 "Shop One" and k2 "Shop Two"
extern const char *const MainClass;

// A settings file with the local port, the bridge on 127.0.0.1, the plain password and the computers.
std::string Ini(int port, const std::string &kassaId, const std::string &computers, int bridgePort = 7500);
// The entries of one section of an ini text, as written.
std::vector<std::string> Section(const std::string &ini, const std::string &name);

// Chooses "Вихід" and expects the program to end with code 0.
void ExpectCleanExit(App &app);
// Asks for the end (`exit`) while a client's session waits on `silentBridge`, the ini's bridge, which never answers:
// the stop waits up to 5 s for that session, and in that time the tunnel's port must close while the program still
// runs (once the process has gone the system closes it anyway). The bridge then lets the session go, and the
// program must end with code 0.
void ExpectExitClosesThePortFirst(App &app, int port, TTestListener &silentBridge, const std::function<void()> &exit);
// A box of the main window, or of a dialog, with the caption, text and buttons given.
void ExpectBox(const Box &box, const std::string &caption, const std::string &text, const std::string &what,
               const std::string &ownerClass = MainClass, const char *buttons = "OK");
// Presses a message box's button and waits until it has gone.
void Answer(const Box &box, int button);

// Fills the open computer dialog (the ID only where it is editable; the own port field when `port` is given) and
// presses OK; returns the box that follows, if any, while the dialog is gone or still open (`dialogOpen`).
Box ConfirmDialog(const App &app, const std::string &id, const std::string &name, bool *dialogOpen = nullptr,
                  const std::string *port = nullptr);

// The book's columns end at the list's right edge: no empty header beside them, no horizontal scroll bar.
void ExpectColumnsFillTheList(const App &app, const std::string &what);

// The program's window font at this DPI, made here as the program makes it, selected into a screen DC.
class UiFontAt {
public:
    explicit UiFontAt(int dpi);
    ~UiFontAt();
    UiFontAt(const UiFontAt &) = delete;
    UiFontAt &operator=(const UiFontAt &) = delete;
    SIZE Extent(const std::string &text) const; // drawn on one line

private:
    HDC dc;
    HFONT font;
    HGDIOBJ old;
};

// `more` follows the ini's sections, for sections of its own.
CaseFolder FolderWithIni(const char *name, int port, const std::string &kassaId,
                         const std::string &computers = TwoShops, int bridgePort = 7500, const std::string &more = "");

// One case: a fresh folder whose ini holds the computers, a port of its own and the program started there.
struct Launched {
    Launched(const char *name, const std::string &kassaId, const std::string &computers = TwoShops,
             int bridgePort = 7500, const std::string &moreIni = "")
        : port(FreshPort()), folder(FolderWithIni(name, port, kassaId, computers, bridgePort, moreIni)), app(folder) {}
    int port;
    CaseFolder folder;
    App app;
};

// The ini with own ports for k1 and k2.
std::string WithPorts(const std::string &ini, int first, int second);
// Shows the main window, selects the row and presses the start button.
void StartRow(const App &app, int row);

// Sends the window a message again and again while it runs and keeps the times to an answer; a message that gets no
// answer within the probe's limit counts as that limit.
class AnswerProbe {
public:
    explicit AnswerProbe(HWND window)
        : thread([this, window] {
              while (!stop) {
                  DWORD start = GetTickCount(), answer = 0;
                  DWORD_PTR result;
                  SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, LimitMs, &result);
                  answer = GetTickCount() - start;
                  longest = std::max<DWORD>(longest, answer);
                  answers.push_back(answer);
                  Sleep(5);
              }
          }) {}
    ~AnswerProbe() { Stop(); }
    // The longest time to an answer.
    DWORD Stop() {
        stop = true;
        if (thread.joinable())
            thread.join();
        return longest;
    }
    // After Stop: the time that the share of the answers came within (0.5 the median).
    DWORD Within(double share) {
        Stop();
        if (answers.empty())
            return 0;
        std::vector<DWORD> sorted = answers;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(share * sorted.size()))];
    }
    static constexpr DWORD LimitMs = 20000;

private:
    std::atomic<bool> stop{false};
    std::atomic<DWORD> longest{0};
    std::vector<DWORD> answers; // the probe's thread's until Stop
    std::thread thread;
};
// The window's own figure is 100 ms; the bound leaves room for a loaded machine, far below a frozen window's.
constexpr DWORD AnswerBoundMs = 500;

// The [log] section that sends the day files to the folder "logs" beside the case's ini, and that folder, emptied.
extern const std::string LogsBesideIni;
std::string EmptiedLogFolder(const CaseFolder &folder);
// The names of the day files in the folder, oldest first (by day, then by number).
std::vector<std::string> DayFiles(const std::string &folder);
// The lines of every day file in the folder in order, each without its CR LF (UTF-8, as written).
std::vector<std::string> DayFileLines(const std::string &folder);
// Today's first day file, by the local clock: "vornutuneladmin-YYYY-MM-DD.log".
std::string TodaysFileName();
