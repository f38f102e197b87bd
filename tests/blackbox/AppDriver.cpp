/*
 * Drives the built program from outside, as its user would. A case gets a folder with its own copy
 * of the program; App starts that copy, finds its windows by process and class, and then works
 * them with messages and reads back their texts, the tray and the pixels on the screen. Messages
 * that carry pointers the system does not translate go through memory allocated in the receiving
 * process. Tray icons and tooltips belong to other processes, so those present before the start
 * are noted and later ones count as the program's. Posted input returns before it is handled, so
 * callers wait for its effect.
 */
#include "AppDriver.h"
#include "TestPeer.h"

#include <commctrl.h>
#include <iphlpapi.h>
#include <shellapi.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {
// The built program, a path of the build machine; under Wine the Z: drive is its root.
std::string BuiltExe() {
    // "/build/app.exe" becomes "Z:\build\app.exe", while a path that starts with a drive letter
    // only gets its slashes turned.
    std::string path = VORNU_APP_EXE;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path[0] == '\\' ? "Z:" + path : path;
}

// Memory inside another process, for the messages whose pointers the system does not carry across.
class RemoteMemory {
public:
    // If the process cannot be opened or the allocation fails, address stays null and the object
    // tests false.
    RemoteMemory(DWORD pid, SIZE_T size)
        : process(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid)) {
        if (process)
            address = VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    }
    // The memory goes first, because freeing it needs the process handle. MEM_RELEASE demands a
    // size of 0 and frees the whole block.
    ~RemoteMemory() {
        if (address)
            VirtualFreeEx(process, address, 0, MEM_RELEASE);
        if (process)
            CloseHandle(process);
    }
    RemoteMemory(const RemoteMemory &) = delete;
    RemoteMemory &operator=(const RemoteMemory &) = delete;
    explicit operator bool() const { return address != nullptr; }
    // An address in the other process: it may be put into messages and records but not
    // dereferenced here.
    char *At(SIZE_T offset) const { return static_cast<char *>(address) + offset; }
    void Write(const void *data, SIZE_T bytes, SIZE_T offset = 0) const {
        WriteProcessMemory(process, At(offset), data, bytes, nullptr);
    }
    void Read(void *data, SIZE_T bytes, SIZE_T offset = 0) const {
        ReadProcessMemory(process, At(offset), data, bytes, nullptr);
    }
    LPARAM Param(SIZE_T offset = 0) const { return reinterpret_cast<LPARAM>(At(offset)); }

private:
    HANDLE process;
    void *address = nullptr;
};

DWORD ProcessOf(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

std::string ClassOf(HWND window) {
    char name[128] = "";
    GetClassNameA(window, name, sizeof name);
    return name;
}

// The text a control of another process copies into the item record's buffer, both in that process's memory.
template <typename Item>
std::string RemoteItemText(const RemoteMemory &remote, HWND control, UINT message, WPARAM index, Item item) {
    // The record lies at offset 0 and its text at 1024, with room for 1024 bytes, so the block
    // must have at least 2048 bytes.
    item.pszText = remote.At(1024);
    item.cchTextMax = 1024;
    remote.Write(&item, sizeof item);
    char text[1025] = "";
    // The block is reused from cell to cell: without this zero byte, a control that copies nothing
    // would seem to return the previous text.
    remote.Write(text, 1, 1024);
    SendMessageA(control, message, index, remote.Param());
    // Fills at most the first 1024 of the 1025 bytes, so the last one stays zero and ends the
    // string.
    remote.Read(text, 1024, 1024);
    return text;
}

std::string ListText(const RemoteMemory &remote, HWND list, int row, int column) {
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    item.iSubItem = column;
    return RemoteItemText(remote, list, LVM_GETITEMTEXTA, row, item);
}

// Carries the filter and the results through the single LPARAM of EnumWindows. The filter is
// borrowed and must live until the walk ends.
struct WindowWalk {
    const std::function<bool(HWND)> *keep;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM param) {
    auto *walk = reinterpret_cast<WindowWalk *>(param);
    if ((*walk->keep)(window))
        walk->found.push_back(window);
    // TRUE keeps the enumeration going after a match; FALSE would end it there.
    return TRUE;
}

std::vector<HWND> TopWindows(const std::function<bool(HWND)> &keep) {
    WindowWalk walk{&keep, {}};
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&walk));
    return walk.found;
}

// Looks through all processes, since a tray tooltip is a window of the tray's process and not of
// the program's.
std::vector<HWND> Tooltips() {
    return TopWindows([](HWND w) { return ClassOf(w) == "tooltips_class32"; });
}

BOOL CALLBACK CollectTrayIcon(HWND window, LPARAM param) {
    if (ClassOf(window) == "__winex11_tray_icon")
        reinterpret_cast<std::vector<HWND> *>(param)->push_back(window);
    return TRUE;
}

// Without a tray manager on the display, Wine draws each icon in a small window of its own inside a tray window.
std::vector<HWND> TrayIconWindows() {
    std::vector<HWND> icons;
    for (HWND tray : TopWindows([](HWND w) { return ClassOf(w) == "__winex11_standalone_tray"; }))
        EnumChildWindows(tray, CollectTrayIcon, reinterpret_cast<LPARAM>(&icons));
    return icons;
}

// Keeps the order of `now`, so the front of the result is the first new item found.
template <typename T> std::vector<T> Added(const std::vector<T> &now, const std::vector<T> &before) {
    std::vector<T> fresh;
    for (const T &item : now)
        if (std::find(before.begin(), before.end(), item) == before.end())
            fresh.push_back(item);
    return fresh;
}

// The colour of the lamp at the end of the tunnel in a 16-pixel tray picture drawn centred in its window, as the
// screen shows it.
std::string LampColour(HWND icon) {
    RECT r{};
    GetWindowRect(icon, &r);
    // For a window 24 pixels wide at x = 100, the picture starts at 104 and the sample at 111. The
    // sample is the square of two by two pixels at column 7, row 9 of the picture.
    int x = r.left + (r.right - r.left - 16) / 2 + 7, y = r.top + (r.bottom - r.top - 16) / 2 + 9;
    HDC screen = GetDC(nullptr);
    int red = 0, green = 0, blue = 0;
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            COLORREF c = GetPixel(screen, x + dx, y + dy);
            red += GetRValue(c);
            green += GetGValue(c);
            blue += GetBValue(c);
        }
    ReleaseDC(nullptr, screen);
    // Averages the four pixels. A pixel that cannot be read comes as CLR_INVALID, which adds 255
    // to each sum; four of them end as "unknown 255,255,255".
    red /= 4, green /= 4, blue /= 4;
    // The ranges do not overlap, so the order of the tests does not matter: 220,160,40 is amber,
    // 220,40,40 is red and 70,70,70 is off.
    if (green > 180 && red < 100)
        return "green";
    if (red > 200 && green > 120 && green < 220 && blue < 80)
        return "amber";
    if (red > 180 && green < 90)
        return "red";
    if (red > 40 && red < 110 && green > 40 && green < 110 && blue > 40 && blue < 110)
        return "off";
    return "unknown " + std::to_string(red) + "," + std::to_string(green) + "," + std::to_string(blue);
}

// The text of the one tool of a tray tooltip, read in the tray's own process.
std::string TooltipText(HWND tooltip) {
    // The record lies at offset 0 and the text at 1024; 2048 wide characters take 4096 bytes and
    // end at 5120, inside the block.
    RemoteMemory remote(ProcessOf(tooltip), 8192);
    if (!remote)
        return {};
    TTTOOLINFOW info{};
    info.cbSize = sizeof info;
    remote.Write(&info, sizeof info);
    // Asks for the tool at index 0. The answer fills in the window and id by which TTM_GETTEXTW
    // finds the tool, so the record is read back and sent again with its text pointer set.
    if (!SendMessageA(tooltip, TTM_ENUMTOOLSW, 0, remote.Param()))
        return {};
    remote.Read(&info, sizeof info);
    info.lpszText = reinterpret_cast<LPWSTR>(remote.At(1024));
    WCHAR empty = 0;
    remote.Write(&empty, sizeof empty, 1024);
    remote.Write(&info, sizeof info);
    SendMessageA(tooltip, TTM_GETTEXTW, 2048, remote.Param());
    WCHAR text[2048] = L"";
    // Leaves out the last wide character, which stays zero, so the conversion below always finds
    // an end.
    remote.Read(text, sizeof text - sizeof(WCHAR), 1024);
    char bytes[4096] = "";
    WideCharToMultiByte(1251, 0, text, -1, bytes, sizeof bytes - 1, nullptr, nullptr);
    return bytes;
}

// A file that cannot be opened reads as an empty string; IniExists tells a missing ini from an
// empty one. Binary mode keeps the line ends as they are.
std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

// Looks at the IPv4 listeners of the whole system, so a listener of another process on this port
// counts too.
bool Listening(int port) {
    std::vector<char> buffer;
    ULONG size = 0;
    DWORD result;
    // The first call, with size 0, learns the size needed. The table can grow before the next
    // call, so one retry may not be enough.
    do {
        buffer.resize(size);
        result = GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_BASIC_LISTENER, 0);
    } while (result == ERROR_INSUFFICIENT_BUFFER);
    if (result != NO_ERROR)
        return false;
    const auto *table = reinterpret_cast<const MIB_TCPTABLE *>(buffer.data());
    // The port is in network byte order in the low 16 bits: 8080 is 0x1F90 and stands here as
    // 0x901F until ntohs turns it.
    for (DWORD i = 0; i < table->dwNumEntries; ++i)
        if (ntohs(u_short(table->table[i].dwLocalPort)) == port)
            return true;
    return false;
}

// Tests the condition before the time, so it runs at least once even with ms = 0. The unsigned
// difference survives the wrap of the tick count: from 0xFFFFFFF0 to 0x10 is 32 ms.
bool WaitUntil(const std::function<bool()> &done, DWORD ms) {
    for (DWORD start = GetTickCount();;) {
        if (done())
            return true;
        if (GetTickCount() - start > ms)
            return false;
        Sleep(20);
    }
}

CaseFolder::CaseFolder(const std::string &name, std::string parent) {
    if (parent.empty()) {
        char temp[MAX_PATH] = "";
        GetTempPathA(sizeof temp, temp);
        parent = std::string(temp) + "vornu-blackbox";
    }
    // CreateDirectory makes one level at a time, so the parent comes first. A folder that already
    // exists makes the call fail harmlessly.
    CreateDirectoryA(parent.c_str(), nullptr);
    path = parent + "\\" + name;
    CreateDirectoryA(path.c_str(), nullptr);
    WIN32_FIND_DATAA found;
    // Removes the files an earlier run left, its ini among them, so that they do not shape this
    // case. Subfolders stay.
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA((path + "\\" + found.cFileName).c_str());
        while (FindNextFileA(search, &found));
        FindClose(search);
    }
    CopyFileA(BuiltExe().c_str(), Exe().c_str(), FALSE);
}

void CaseFolder::WriteIni(const std::string &text) const {
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // program is started on it.
    std::ofstream(path + "\\vornutuneladmin.ini", std::ios::binary) << text;
}

std::string CaseFolder::ReadIni() const {
    return ReadWholeFile(path + "\\vornutuneladmin.ini");
}

bool CaseFolder::IniExists() const {
    DWORD attributes = GetFileAttributesA((path + "\\vornutuneladmin.ini").c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::ostream &operator<<(std::ostream &out, const MainState &s) {
    return out << "{title \"" << s.title << "\", tip \"" << s.tip << "\", button \"" << s.button << "\", port field "
               << (s.portEnabled ? "enabled" : "disabled") << ", window " << (s.visible ? "shown" : "hidden")
               << ", port " << (s.listening ? "listening" : "closed") << "}";
}

// Both lists are taken before the process exists; NewTooltips and TrayLamp later subtract them to
// find what the program added.
App::App(const CaseFolder &folder, int showState) : tooltipsBefore(Tooltips()), trayIconsBefore(TrayIconWindows()) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // With a negative showState the flag stays unset, and Windows then ignores wShowWindow.
    if (showState >= 0) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(showState);
    }
    std::string exe = folder.Exe();
    // The current directory is not the program's: the ini must go beside the executable all the same.
    char temp[MAX_PATH] = "";
    GetTempPathA(sizeof temp, temp);
    DWORD start = GetTickCount();
    if (!CreateProcessA(exe.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, temp, &startup, &info))
        return;
    process = info.hProcess;
    pid = info.dwProcessId;
    WaitForInputIdle(process, 10000);
    // A second copy ends without a window of its own; stop looking once it has gone.
    WaitUntil([&] { return (main = FindWindowOfClass("VornuTunelMainClass")) || WaitExit(0); }, 10000);
    DWORD_PTR answer;
    // The window counts as ready once its log control exists and its thread answers WM_NULL, a
    // message that does nothing. Otherwise main becomes null, which is how a failed start shows.
    if (!main || !WaitUntil([&] { return Control(ID_LOG) != nullptr; }) ||
        !SendMessageTimeoutA(main, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &answer))
        main = nullptr;
    readyMs = GetTickCount() - start;
}

App::~App() {
    if (!process)
        return;
    // Ends a program that is still running, with exit code 99. TerminateProcess returns before the
    // process is gone, so the wait lets its files and port come free for the next case.
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process, 99);
        WaitForSingleObject(process, 5000);
    }
    CloseHandle(info.hThread);
    CloseHandle(process);
}

// A sent message is handled ahead of posted ones, so an answer shows that the thread is
// responsive, not that earlier posted input is done. HandledPosted serves for that.
bool App::Settle() const {
    DWORD_PTR answer;
    return SendMessageTimeoutA(main, WM_NULL, 0, 0, SMTO_NORMAL, 15000, &answer) != 0;
}

// With ms = 0 this only polls. False means still running or not started, and *code is then left
// untouched.
bool App::WaitExit(DWORD ms, DWORD *code) {
    if (!process || WaitForSingleObject(process, ms) != WAIT_OBJECT_0)
        return false;
    DWORD exitCode = 0;
    GetExitCodeProcess(process, &exitCode);
    if (code)
        *code = exitCode;
    return true;
}

// The process test keeps out windows of the same class that belong to other programs or to another
// copy.
std::vector<HWND> App::Windows(const char *className, bool visibleOnly) const {
    return TopWindows(
        [&](HWND w) { return ProcessOf(w) == pid && ClassOf(w) == className && (!visibleOnly || IsWindowVisible(w)); });
}

HWND App::FindWindowOfClass(const char *className) const {
    // The main window is hidden most of the time; every other window counts only once it is shown.
    std::vector<HWND> found = Windows(className, std::string(className) != "VornuTunelMainClass");
    return found.empty() ? nullptr : found.front();
}

HWND App::WaitWindow(const char *className, DWORD ms) const {
    HWND found = nullptr;
    WaitUntil([&] { return (found = FindWindowOfClass(className)) != nullptr; }, ms);
    return found;
}

// Matches the class of all standard dialogs. On a timeout, window is null and the other fields
// keep their defaults.
Box App::WaitBox(DWORD ms) const {
    Box box;
    box.window = WaitWindow("#32770", ms);
    if (box.window) {
        box.caption = TextOf(box.window);
        // The text of a message box is a static control with id -1, which is 0xFFFF in 16 bits.
        box.text = TextOf(GetDlgItem(box.window, 0xFFFF));
        bool yesNo = GetDlgItem(box.window, IDYES) && GetDlgItem(box.window, IDNO);
        box.buttons = yesNo ? "YesNo" : GetDlgItem(box.window, IDOK) ? "OK" : "?";
        box.ownerClass = ClassOf(GetWindow(box.window, GW_OWNER));
    }
    return box;
}

// Uses the tray menu as a marker: once it is open, the program has got as far as the click. Escape
// then closes it with nothing chosen.
bool App::HandledPosted() const {
    Tray(WM_RBUTTONUP);
    HWND menu = WaitWindow("#32768");
    if (!menu)
        return false;
    PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    return WaitUntil([&] { return !IsWindow(menu) || !IsWindowVisible(menu); });
}

bool App::ChooseTrayItem(int position) const {
    Tray(WM_RBUTTONUP);
    HWND menu = WaitWindow("#32768");
    if (!menu)
        return false;
    // The first Down selects the first item, so position 2 needs three presses. Down skips
    // separators, which therefore do not count.
    for (int i = 0; i <= position; ++i)
        PostMessageA(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageA(menu, WM_KEYDOWN, VK_RETURN, 0);
    return WaitUntil([&] { return !IsWindow(menu) || !IsWindowVisible(menu); });
}

std::vector<std::pair<std::string, std::string>> App::Rows() const {
    std::vector<std::pair<std::string, std::string>> rows;
    HWND list = Control(ID_COMPUTER_LIST);
    // One block serves all the cells. If it cannot be had, the result is empty, just as for an
    // empty list.
    RemoteMemory remote(pid, 4096);
    if (!remote)
        return rows;
    int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < count; ++row)
        rows.emplace_back(ListText(remote, list, row, 0), ListText(remote, list, row, 1));
    return rows;
}

std::string App::Cell(int row, int column) const {
    return ListCell(Control(ID_COMPUTER_LIST), row, column);
}

std::vector<std::string> App::ColumnTitles() const {
    std::vector<std::string> titles;
    // The header is a child window of the list in the same process, so one remote block works for
    // its items as well.
    HWND header = reinterpret_cast<HWND>(SendMessageA(Control(ID_COMPUTER_LIST), LVM_GETHEADER, 0, 0));
    RemoteMemory remote(pid, 4096);
    int count = static_cast<int>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0));
    for (int column = 0; remote && column < count; ++column) {
        HDITEMA item{};
        item.mask = HDI_TEXT;
        titles.push_back(RemoteItemText(remote, header, HDM_GETITEMA, column, item));
    }
    return titles;
}

int App::ColumnWidth(int column) const {
    return static_cast<int>(SendMessageA(Control(ID_COMPUTER_LIST), LVM_GETCOLUMNWIDTH, column, 0));
}

void App::Select(int row) const {
    SelectIn(Control(ID_COMPUTER_LIST), row);
}

void App::SelectIn(HWND list, int row, bool add) const {
    RemoteMemory remote(pid, sizeof(LVITEMA));
    LVITEMA item{};
    // stateMask names the bits to change and state their new values. With state still 0, the first
    // message clears selection and focus.
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    // A negative row clears everything, even with add set. Otherwise add keeps the rows already
    // selected.
    if (!add || row < 0) {
        remote.Write(&item, sizeof item);
        // Index -1 applies the change to all rows.
        SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), remote.Param());
    }
    if (row < 0)
        return;
    item.state = item.stateMask;
    remote.Write(&item, sizeof item);
    SendMessageA(list, LVM_SETITEMSTATE, row, remote.Param());
}

std::string App::ListCell(HWND list, int row, int column) const {
    RemoteMemory remote(pid, 4096);
    return remote ? ListText(remote, list, row, column) : std::string();
}

std::vector<std::vector<std::string>> App::ListCells(HWND list, int columns) const {
    std::vector<std::vector<std::string>> rows;
    RemoteMemory remote(pid, 4096);
    const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; remote && row < count; ++row) {
        rows.emplace_back();
        for (int column = 0; column < columns; ++column)
            rows.back().push_back(ListText(remote, list, row, column));
    }
    return rows;
}

int App::SelectedRow() const {
    // Searching from -1 includes row 0. With several rows selected the first one is returned, and
    // with none, -1.
    return static_cast<int>(SendMessageA(Control(ID_COMPUTER_LIST), LVM_GETNEXTITEM, -1, LVNI_SELECTED));
}

namespace {

// A picture in memory of `width` x `height` pixels, 32 bits each, to draw into or copy the screen into.
class TPicture {
public:
    // A DIB section lets GDI draw into memory that Ink can read directly through bits. At 32 bits
    // a pixel, rows need no padding.
    TPicture(int width, int height) : width(width), height(height) {
        BITMAPINFO format{};
        format.bmiHeader.biSize = sizeof format.bmiHeader;
        format.bmiHeader.biWidth = width;
        format.bmiHeader.biHeight = -height; // top row first
        format.bmiHeader.biPlanes = 1;
        format.bmiHeader.biBitCount = 32;
        screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        picture = CreateDIBSection(screen, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
        old = SelectObject(dc, picture);
    }
    ~TPicture() {
        // A bitmap cannot be deleted while it is selected into a device context, so the old one
        // goes back first.
        SelectObject(dc, old);
        DeleteObject(picture);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
    }
    TPicture(const TPicture &) = delete;
    TPicture &operator=(const TPicture &) = delete;
    RowInk Ink() const;

    const int width, height;
    HDC screen, dc;

private:
    HBITMAP picture;
    HGDIOBJ old;
    void *bits = nullptr;
};

RowInk TPicture::Ink() const {
    // GDI may hold drawing calls back in a batch; without the flush the pixels could be read
    // before they are drawn.
    GdiFlush();
    RowInk ink;
    const auto *pixels = static_cast<const BYTE *>(bits);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Bytes come as blue, green, red. In a picture 10 pixels wide, the pixel at x = 3, y =
            // 2 starts at byte 4 * 23 = 92.
            const BYTE *bgr = pixels + 4 * (y * width + x);
            if (bgr[0] < 100 && bgr[1] < 100 && bgr[2] < 100) {
                ++ink.count;
                // Keeps the leftmost dark column over all rows; a negative left means none yet.
                // App::Ink copies from one pixel inside the row, so x + 1 counts from the row's
                // own edge.
                if (ink.left < 0 || x + 1 < ink.left)
                    ink.left = x + 1;
            }
            if (bgr[2] > 120 && bgr[1] < 80 && bgr[0] < 80)
                ++ink.red;
        }
    return ink;
}

} // namespace

RowInk App::Ink(int row) const {
    HWND list = Control(ID_COMPUTER_LIST);
    // The copy comes from the screen, so the row must be scrolled into view and not covered. A row
    // that does not exist has an empty rectangle, which shrinking turns inside out, and the test
    // below returns no ink.
    RECT r = RowRect(row);
    InflateRect(&r, -1, -2); // inside the grid lines
    MapWindowPoints(list, nullptr, reinterpret_cast<POINT *>(&r), 2);
    if (r.right <= r.left || r.bottom <= r.top)
        return {};
    TPicture copy(r.right - r.left, r.bottom - r.top);
    BitBlt(copy.dc, 0, 0, copy.width, copy.height, copy.screen, r.left, r.top, SRCCOPY);
    return copy.Ink();
}

RowInk InkOfTexts(const std::vector<std::string> &texts, bool bold) {
    RowInk total;
    // A negative height sets the size of the characters without internal leading: 12 pixels, which
    // is 9 points at 96 dpi.
    HFONT font = CreateFontA(-12, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                             "Segoe UI");
    for (const std::string &text : texts) {
        TPicture picture(400, 40);
        RECT all{0, 0, picture.width, picture.height};
        // A new DIB section is all zeros, that is black, and would count as ink throughout without
        // this fill.
        FillRect(picture.dc, &all, GetSysColorBrush(COLOR_WINDOW));
        HGDIOBJ old = SelectObject(picture.dc, font);
        SetTextColor(picture.dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkMode(picture.dc, TRANSPARENT);
        TextOutA(picture.dc, 4, 4, text.data(), static_cast<int>(text.size()));
        SelectObject(picture.dc, old);
        RowInk ink = picture.Ink();
        // The sums cover count and red; left keeps its default, as a column has no meaning across
        // several pictures.
        total.count += ink.count;
        total.red += ink.red;
    }
    DeleteObject(font);
    return total;
}

// Moves the program's listening socket on this port into the calling process, so that the program
// loses it without having closed it. The caller owns the result and must close it; INVALID_SOCKET
// means none was found.
SOCKET App::TakeListener(int port) const {
    WSADATA winsock;
    WSAStartup(MAKEWORD(2, 2), &winsock);
    HANDLE program = OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid);
    SOCKET taken = INVALID_SOCKET;
    // Handle values are small multiples of four.
    for (ULONG_PTR value = 4; program && taken == INVALID_SOCKET && value < 0x4000; value += 4) {
        HANDLE copy = nullptr, theirs = reinterpret_cast<HANDLE>(value);
        // Values that are no open handle fail here and are skipped. Other kinds of object are
        // copied too, but getsockname refuses them and the copy is closed.
        if (!DuplicateHandle(program, theirs, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
            continue;
        SOCKET socket = reinterpret_cast<SOCKET>(copy);
        // Only the name can be asked of a copy (Wine's other socket calls refuse it); the listener on all
        // interfaces has the unspecified address, an accepted connection the one it was reached at.
        sockaddr_in address{};
        int length = sizeof address;
        if (getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port &&
            address.sin_addr.s_addr == htonl(INADDR_ANY)) {
            HANDLE closed = nullptr;
            // DUPLICATE_CLOSE_SOURCE closes the program's own handle. The second copy this makes
            // is closed at once, while the first keeps the socket listening.
            DuplicateHandle(program, theirs, GetCurrentProcess(), &closed, 0, FALSE,
                            DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS);
            if (closed)
                CloseHandle(closed);
            taken = socket;
        } else {
            CloseHandle(copy);
        }
    }
    if (program)
        CloseHandle(program);
    return taken;
}

RECT App::RowRect(int row) const {
    RECT rect{};
    RemoteMemory remote(pid, sizeof rect);
    // The message reads the wanted part of the row from left, so the record must be written before
    // it is sent. The answer is in client coordinates of the list.
    rect.left = LVIR_BOUNDS;
    remote.Write(&rect, sizeof rect);
    SendMessageA(Control(ID_COMPUTER_LIST), LVM_GETITEMRECT, row, remote.Param());
    remote.Read(&rect, sizeof rect);
    return rect;
}

void App::TellDpiChanged(int dpi, const RECT &suggested) const {
    RemoteMemory remote(pid, sizeof suggested);
    remote.Write(&suggested, sizeof suggested);
    DWORD_PTR answer;
    // The message is sent, not posted, because the rectangle must stay allocated while the program
    // reads it; remote frees it on return.
    SendMessageTimeoutA(main, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), remote.Param(), SMTO_NORMAL, 10000, &answer);
}

void App::ClickRow(int row) const {
    RECT rect = RowRect(row);
    LPARAM at = MAKELPARAM(rect.left + 20, (rect.top + rect.bottom) / 2);
    // Both messages are posted: a list view can wait inside the button press for the release, and
    // a sent press would then block before the release was queued.
    PostMessageA(Control(ID_COMPUTER_LIST), WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageA(Control(ID_COMPUTER_LIST), WM_LBUTTONUP, 0, at);
}

bool App::HasFocus(int id) const {
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    // Focus belongs to a thread's input state, so GetFocus called here would not show the
    // program's.
    return GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &gui) && gui.hwndFocus == Control(id);
}

void App::DoubleClickRow(int row) const {
    HWND list = Control(ID_COMPUTER_LIST);
    RECT rect{};
    if (row >= 0) {
        rect = RowRect(row);
    } else {
        GetClientRect(list, &rect);
        // For a negative row the click lands 5 pixels above the bottom edge, which is empty space
        // as long as the rows do not fill the list.
        rect.top = rect.bottom - 10;
    }
    LPARAM at = MAKELPARAM(rect.left + 20, (rect.top + rect.bottom) / 2);
    // The order Windows itself produces for a double click. Posted presses are not merged into
    // one, so WM_LBUTTONDBLCLK has to be posted outright.
    PostMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageA(list, WM_LBUTTONUP, 0, at);
    PostMessageA(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    PostMessageA(list, WM_LBUTTONUP, 0, at);
}

std::vector<HWND> App::NewTooltips() const {
    return Added(Tooltips(), tooltipsBefore);
}

std::string App::TrayLamp() const {
    std::vector<HWND> icons = Added(TrayIconWindows(), trayIconsBefore);
    return icons.empty() ? "no icon" : LampColour(icons.front());
}

void App::RemoveTrayIconAsTheShellWould() const {
    NOTIFYICONDATAA icon{};
    icon.cbSize = NOTIFYICONDATAA_V1_SIZE;
    icon.hWnd = main;
    // The shell knows an icon by its window and id, so another process can remove it. The id must
    // be the one the program registered.
    icon.uID = 1;
    Shell_NotifyIconA(NIM_DELETE, &icon);
}

void BroadcastTaskbarCreated() {
    // The message with which the shell announces a new taskbar; programs add their icons again on
    // it. It reaches the top-level windows of other programs too.
    PostMessageA(HWND_BROADCAST, RegisterWindowMessageA("TaskbarCreated"), 0, 0);
}

std::string App::TrayTip() const {
    std::vector<HWND> fresh = NewTooltips();
    return fresh.empty() ? std::string() : TooltipText(fresh.front());
}

int App::TrayIconCount() const {
    return static_cast<int>(NewTooltips().size());
}

MainState App::State(int port) const {
    MainState s = Shown();
    s.listening = Listening(port);
    return s;
}

// The parts are read one after another, so while the program is changing state the result can mix
// old and new.
MainState App::Shown() const {
    MainState s;
    s.title = TextOf(main);
    s.tip = TrayTip();
    s.button = TextOf(Control(ID_START));
    s.portEnabled = IsWindowEnabled(Control(ID_PORT)) && IsWindowEnabled(Control(ID_PORT_LABEL));
    s.visible = IsWindowVisible(main);
    return s;
}

namespace {
// Sets or clears the immutable flag of a file or folder on its Unix path; the path itself tells when it has taken.
bool SetWritable(const std::string &target, bool writable, const std::function<bool()> &writableNow) {
    using UnixNameCall = char *(CDECL *)(LPCWSTR);
    using DosNameCall = WCHAR *(CDECL *)(const char *);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    auto unixName =
        reinterpret_cast<UnixNameCall>(reinterpret_cast<void *>(GetProcAddress(kernel, "wine_get_unix_file_name")));
    auto dosName =
        reinterpret_cast<DosNameCall>(reinterpret_cast<void *>(GetProcAddress(kernel, "wine_get_dos_file_name")));
    WCHAR wide[MAX_PATH] = L"";
    // The two name functions are exported by Wine's kernel32 alone; on Windows the lookups give
    // null and the call returns false.
    if (!unixName || !dosName || !MultiByteToWideChar(CP_ACP, 0, target.c_str(), -1, wide, MAX_PATH))
        return false;
    char *path = unixName(wide);
    WCHAR *shell = dosName("/bin/sh");
    if (!path || !shell)
        return false;
    // Wine starts a Unix program as it starts a Windows one. Write permission does not bind root, whose Wine
    // server creates the files; the immutable flag binds everyone (where the file system and the rights allow).
    std::string quoted = std::string("'") + path + "'";
    // The order matters: an immutable file refuses chmod, so the flag is cleared before the mode
    // is changed and set after it.
    std::string script = writable ? "chattr -i " + quoted + " 2>/dev/null; chmod u+w " + quoted
                                  : "chmod a-w " + quoted + "; chattr +i " + quoted + " 2>/dev/null";
    std::wstring command = L"\"" + std::wstring(shell) + L"\" -c \"";
    for (char c : script)
        command += static_cast<wchar_t>(static_cast<unsigned char>(c));
    command += L"\"";
    HeapFree(GetProcessHeap(), 0, path);
    HeapFree(GetProcessHeap(), 0, shell);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    // CreateProcessW may write into its command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child))
        return false;
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    // A Unix child's end and exit code do not reach us.
    return WaitUntil([&] { return writableNow() == writable; }, 5000);
}
} // namespace

bool SetFolderWritable(const std::string &folder, bool writable) {
    return SetWritable(folder, writable, [&] { return CanCreateFileIn(folder); });
}

bool SetFileWritable(const std::string &file, bool writable) {
    return SetWritable(file, writable, [&] {
        // OPEN_EXISTING leaves the content alone, and full sharing lets the probe succeed beside
        // other handles that share writing.
        HANDLE handle = CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        CloseHandle(handle);
        return true;
    });
}

bool CanCreateFileIn(const std::string &folder) {
    std::string probe = folder + "\\write-probe.tmp";
    // Deleted on close, so the probe leaves nothing in the folder.
    HANDLE file =
        CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

void ScreenDpi::Set(DWORD dpi) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr))
        return;
    // Stores the value for the current user and notifies nobody, so windows already open get no
    // message from this.
    RegSetValueExA(key, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&dpi), sizeof dpi);
    RegCloseKey(key);
}

std::string TextOf(HWND window) {
    char text[2048] = "";
    DWORD_PTR copied = 0;
    // The system carries WM_GETTEXT across processes itself, so a local buffer will do. The
    // timeout keeps a hung program from blocking the test; a null window or a timeout reads as
    // empty text.
    if (!window || !SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_NORMAL,
                                        5000, &copied))
        return {};
    return std::string(text, copied);
}

void SetText(HWND window, const std::string &text) {
    DWORD_PTR result;
    SendMessageTimeoutA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_NORMAL, 5000, &result);
}
