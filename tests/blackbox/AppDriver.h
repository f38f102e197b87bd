// Drives the real VornuTunelAdmin.exe from outside, as a user's automation tool would: starts it in a folder of
// its own, finds and reads its windows, presses its buttons and answers its message boxes.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// Control and command IDs of the program's windows.
enum : int {
    ID_COMPUTER_LIST = 1001,
    ID_START = 1002,
    ID_ADD = 1003,
    ID_EDIT = 1004,
    ID_DELETE = 1005,
    ID_HIDE = 1006,
    ID_LOGGING = 1007,
    ID_CLEAR_LOG = 1008,
    ID_LOG = 1009,
    ID_PORT_LABEL = 1010,
    ID_PORT = 1011,
    ID_BRIDGE = 1012,
    ID_STATUS_LINE = 1013,
    ID_TRAY_SHOW = 1101,
    ID_TRAY_EXIT = 1102,
    ID_TRAY_ABOUT = 1103,
    ID_TRAY_START_WITH_WINDOWS = 1104,
    ID_DLG_ID = 2001,
    ID_DLG_NAME = 2002,
    ID_DLG_OK = 2003,
    ID_DLG_CANCEL = 2004,
    ID_DLG_PORT = 2006,
    ID_ABOUT_OK = 3001,
    ID_BRIDGE_HOST = 4001,
    ID_BRIDGE_PORT = 4002,
    ID_BRIDGE_PASSWORD = 4003,
    ID_BRIDGE_NO_PASSWORD = 4004,
    ID_BRIDGE_LOOPBACK = 4005,
    ID_BRIDGE_TLS = 4008,
    ID_BRIDGE_FINGERPRINT = 4009,
    ID_BRIDGE_OK = 4006,
    ID_BRIDGE_CANCEL = 4007,
    ID_BRIDGE_PASSWORD_STATE = 4010,
    ID_BOOK_SESSIONS = 1201,
    ID_SESSIONS_LIST = 5001,
    ID_SESSIONS_END = 5002,
};
constexpr UINT WM_TRAYNOTIFY_MESSAGE = WM_USER + 100;
// The tray menu's commands in menu order; the keyboard skips the separators.
enum TrayItem { TrayAbout = 0, TrayPanel = 1, TrayStartWithWindows = 2, TrayExit = 3 };

// Polls `done` every 20 ms for up to `ms` (generous: a loaded machine is slow); true as soon as it holds.
bool WaitUntil(const std::function<bool()> &done, DWORD ms = 10000);

// Whether a socket listens on the port, as the system's table of TCP listeners shows it. Unlike a probe that binds the
// port, it never holds the port just as the program binds it.
bool Listening(int port);

// A fresh folder with a copy of the executable; the ini file beside it is the program's. It lies in the temporary
// folder unless a parent folder is given.
class CaseFolder {
public:
    explicit CaseFolder(const std::string &name, std::string parent = "");
    std::string Path() const { return path; }
    std::string Exe() const { return path + "\\VornuTunelAdmin.exe"; }
    void WriteIni(const std::string &text) const; // written byte for byte, lines as given
    std::string ReadIni() const;                  // empty when there is none
    bool IniExists() const;

private:
    std::string path;
};

// What a message box shows.
struct Box {
    HWND window = nullptr;
    std::string caption, text;
    std::string buttons;    // "OK" or "YesNo"
    std::string ownerClass; // the window class of the box's owner
};

// The dark pixels of a row of the book as the screen shows it: where the leftmost lies from the row's left edge (-1
// for none) and how many there are; and how many pixels are red, as a row in trouble is drawn.
struct RowInk {
    int left = -1, count = 0;
    int red = 0;
};

// The ink of texts that the test draws itself as the list draws a row that is not selected: window text on the
// window's colour, in the program's window font at 96 DPI, regular or bold. The same fonts give the same pixels,
// whatever faces the machine has.
RowInk InkOfTexts(const std::vector<std::string> &texts, bool bold);

// What the main window and the tray show of the tunnel's state.
struct MainState {
    std::string title, tip, button;
    bool portEnabled = false, visible = false, listening = false;
    bool operator==(const MainState &o) const {
        return title == o.title && tip == o.tip && button == o.button && portEnabled == o.portEnabled &&
               visible == o.visible && listening == o.listening;
    }
};
std::ostream &operator<<(std::ostream &out, const MainState &s);

// One run of the program. The destructor kills it if it is still running, so a failed case leaks nothing.
class App {
public:
    // `showState`, when given, is the show state the launcher asks for (STARTF_USESHOWWINDOW).
    explicit App(const CaseFolder &folder, int showState = -1);
    ~App();
    App(const App &) = delete;
    App &operator=(const App &) = delete;

    bool Started() const { return process != nullptr; }
    DWORD Pid() const { return pid; }
    HWND Main() const { return main; } // found and ready after the constructor, or null
    // From the process's start to the main window's first answer.
    DWORD ReadyMs() const { return readyMs; }
    HWND Control(int id) const { return GetDlgItem(main, id); }
    bool WaitExit(DWORD ms, DWORD *code = nullptr);

    // The first top-level window of this process with the class, waiting up to `ms` for it.
    HWND WaitWindow(const char *className, DWORD ms = 10000) const;
    HWND FindWindowOfClass(const char *className) const;
    std::vector<HWND> Windows(const char *className, bool visibleOnly) const;
    Box WaitBox(DWORD ms = 10000) const;

    void Command(int id) const { PostMessageA(main, WM_COMMAND, id, 0); }
    // Returns once the main thread has finished the message it was handling (a sent message gets through), for
    // instance the command whose modal window has just closed; false when it does not answer.
    bool Settle() const;
    void Tray(UINT mouseMessage) const { PostMessageA(main, WM_TRAYNOTIFY_MESSAGE, 1, mouseMessage); }
    // Returns once the program has handled every message posted to it so far: the tray menu, asked for by a posted
    // message too, opens only behind them. Closes that menu again; false when it does not open.
    bool HandledPosted() const;
    // Opens the tray menu and chooses its item at `position` among its commands (TrayItem).
    bool ChooseTrayItem(int position) const;

    std::vector<std::pair<std::string, std::string>> Rows() const;
    std::string Cell(int row, int column) const;
    std::vector<std::string> ColumnTitles() const;
    int ColumnWidth(int column) const;
    void Select(int row) const; // -1 clears the selection
    // Any list view of the program's windows: its cells row by row, and selecting a row (-1 clears the selection;
    // `add` keeps the rows selected so far).
    std::vector<std::vector<std::string>> ListCells(HWND list, int columns) const;
    std::string ListCell(HWND list, int row, int column) const;
    void SelectIn(HWND list, int row, bool add = false) const;
    int SelectedRow() const;    // -1 when none is
    RowInk Ink(int row) const;
    // Clicks the row as the mouse would, which also gives the list the focus.
    void ClickRow(int row) const;
    // Whether the program's keyboard focus is in the control.
    bool HasFocus(int id) const;
    void DoubleClickRow(int row) const; // -1: the empty area below the rows
    RECT RowRect(int row) const;        // in the list's client coordinates
    // What Windows tells a window that has moved to a screen of another DPI, with the rectangle it suggests.
    void TellDpiChanged(int dpi, const RECT &suggested) const;
    std::string TrayTip() const; // the tip of this program's icon, empty when it has none
    int TrayIconCount() const;   // icons added since this run started
    // The colour of the lamp in this program's tray picture as the screen shows it: "off", "green", "amber",
    // "red", "no icon", or "unknown R,G,B".
    std::string TrayLamp() const;
    // Takes the program's socket listening on all interfaces on the port away from it, as a network stack that drops
    // it would: the program's handle is closed while this process keeps the socket listening, so the program cannot
    // listen on the port again until the returned socket is closed. INVALID_SOCKET when the program has none.
    SOCKET TakeListener(int port) const;
    // What a shell that is made anew does to every icon: it is gone, though the program did not remove it.
    void RemoveTrayIconAsTheShellWould() const;
    MainState State(int port) const;
    MainState Shown() const; // the state without the port, which is slower to read

private:
    std::vector<HWND> NewTooltips() const;
    PROCESS_INFORMATION info{};
    HANDLE process = nullptr;
    DWORD pid = 0;
    HWND main = nullptr;
    DWORD readyMs = 0;
    std::vector<HWND> tooltipsBefore;
    std::vector<HWND> trayIconsBefore;
};

// What the shell tells every program when it has made its notification area anew.
void BroadcastTaskbarCreated();

// Makes a folder read-only for everyone, root included (on its Unix path; Wine's attribute does not reach folders),
// or writable again. False when a file can still (or still not) be created in it afterwards.
bool SetFolderWritable(const std::string &folder, bool writable);
// The same for one file: whether it opens for writing.
bool SetFileWritable(const std::string &file, bool writable);
bool CanCreateFileIn(const std::string &folder);

// The screen DPI that programs started while the object lives see (Wine's LogPixels); 96, the prefix's own, after
// (also when an earlier run ended before it could put it back).
class ScreenDpi {
public:
    explicit ScreenDpi(DWORD dpi) { Set(dpi); }
    ~ScreenDpi() { Set(96); }
    ScreenDpi(const ScreenDpi &) = delete;
    ScreenDpi &operator=(const ScreenDpi &) = delete;

private:
    static void Set(DWORD dpi);
};

std::string TextOf(HWND window);
void SetText(HWND window, const std::string &text);
