#include "AppDriver.h"
#include "TestPeer.h"

#include <commctrl.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {
// The built program, a path of the build machine; under Wine the Z: drive is its root.
std::string BuiltExe() {
    std::string path = VORNU_APP_EXE;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path[0] == '\\' ? "Z:" + path : path;
}

// Memory inside another process, for the messages whose pointers the system does not carry across.
class RemoteMemory {
public:
    RemoteMemory(DWORD pid, SIZE_T size)
        : process(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid)) {
        if (process)
            address = VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    }
    ~RemoteMemory() {
        if (address)
            VirtualFreeEx(process, address, 0, MEM_RELEASE);
        if (process)
            CloseHandle(process);
    }
    RemoteMemory(const RemoteMemory &) = delete;
    RemoteMemory &operator=(const RemoteMemory &) = delete;
    explicit operator bool() const { return address != nullptr; }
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

struct WindowWalk {
    const std::function<bool(HWND)> *keep;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM param) {
    auto *walk = reinterpret_cast<WindowWalk *>(param);
    if ((*walk->keep)(window))
        walk->found.push_back(window);
    return TRUE;
}

std::vector<HWND> TopWindows(const std::function<bool(HWND)> &keep) {
    WindowWalk walk{&keep, {}};
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&walk));
    return walk.found;
}

std::vector<HWND> Tooltips() {
    return TopWindows([](HWND w) { return ClassOf(w) == "tooltips_class32"; });
}

// The text of the one tool of a tray tooltip, read in the tray's own process.
std::string TooltipText(HWND tooltip) {
    RemoteMemory remote(ProcessOf(tooltip), 8192);
    if (!remote)
        return {};
    TTTOOLINFOW info{};
    info.cbSize = sizeof info;
    remote.Write(&info, sizeof info);
    if (!SendMessageA(tooltip, TTM_ENUMTOOLSW, 0, remote.Param()))
        return {};
    remote.Read(&info, sizeof info);
    info.lpszText = reinterpret_cast<LPWSTR>(remote.At(1024));
    WCHAR empty = 0;
    remote.Write(&empty, sizeof empty, 1024);
    remote.Write(&info, sizeof info);
    SendMessageA(tooltip, TTM_GETTEXTW, 2048, remote.Param());
    WCHAR text[2048] = L"";
    remote.Read(text, sizeof text - sizeof(WCHAR), 1024);
    char bytes[4096] = "";
    WideCharToMultiByte(1251, 0, text, -1, bytes, sizeof bytes - 1, nullptr, nullptr);
    return bytes;
}

std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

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
    CreateDirectoryA(parent.c_str(), nullptr);
    path = parent + "\\" + name;
    CreateDirectoryA(path.c_str(), nullptr);
    WIN32_FIND_DATAA found;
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

App::App(const CaseFolder &folder, int showState) : tooltipsBefore(Tooltips()) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (showState >= 0) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(showState);
    }
    std::string exe = folder.Exe();
    // The current directory is not the program's: the ini must go beside the executable all the same.
    char temp[MAX_PATH] = "";
    GetTempPathA(sizeof temp, temp);
    if (!CreateProcessA(exe.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, temp, &startup, &info))
        return;
    process = info.hProcess;
    pid = info.dwProcessId;
    WaitForInputIdle(process, 10000);
    // A second copy ends without a window of its own; stop looking once it has gone.
    WaitUntil([&] { return (main = FindWindowOfClass("VornuTunelMainClass")) || WaitExit(0); }, 10000);
    DWORD_PTR answer;
    if (!main || !WaitUntil([&] { return Control(ID_LOG) != nullptr; }) ||
        !SendMessageTimeoutA(main, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &answer))
        main = nullptr;
}

App::~App() {
    if (!process)
        return;
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process, 99);
        WaitForSingleObject(process, 5000);
    }
    CloseHandle(info.hThread);
    CloseHandle(process);
}

bool App::WaitExit(DWORD ms, DWORD *code) {
    if (!process || WaitForSingleObject(process, ms) != WAIT_OBJECT_0)
        return false;
    DWORD exitCode = 0;
    GetExitCodeProcess(process, &exitCode);
    if (code)
        *code = exitCode;
    return true;
}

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

Box App::WaitBox(DWORD ms) const {
    Box box;
    box.window = WaitWindow("#32770", ms);
    if (box.window) {
        box.caption = TextOf(box.window);
        box.text = TextOf(GetDlgItem(box.window, 0xFFFF));
        bool yesNo = GetDlgItem(box.window, IDYES) && GetDlgItem(box.window, IDNO);
        box.buttons = yesNo ? "YesNo" : GetDlgItem(box.window, IDOK) ? "OK" : "?";
        box.ownerClass = ClassOf(GetWindow(box.window, GW_OWNER));
    }
    return box;
}

bool App::ChooseTrayItem(int position) const {
    Tray(WM_RBUTTONUP);
    HWND menu = WaitWindow("#32768");
    if (!menu)
        return false;
    for (int i = 0; i <= position; ++i)
        PostMessageA(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageA(menu, WM_KEYDOWN, VK_RETURN, 0);
    return WaitUntil([&] { return !IsWindow(menu) || !IsWindowVisible(menu); });
}

std::vector<std::pair<std::string, std::string>> App::Rows() const {
    std::vector<std::pair<std::string, std::string>> rows;
    HWND list = Control(ID_COMPUTER_LIST);
    RemoteMemory remote(pid, 4096);
    if (!remote)
        return rows;
    int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < count; ++row) {
        std::string cells[2];
        for (int column = 0; column < 2; ++column) {
            LVITEMA item{};
            item.mask = LVIF_TEXT;
            item.iSubItem = column;
            item.pszText = remote.At(1024);
            item.cchTextMax = 1024;
            remote.Write(&item, sizeof item);
            char text[1025] = "";
            remote.Write(text, 1, 1024);
            SendMessageA(list, LVM_GETITEMTEXTA, row, remote.Param());
            remote.Read(text, 1024, 1024);
            cells[column] = text;
        }
        rows.emplace_back(cells[0], cells[1]);
    }
    return rows;
}

void App::Select(int row) const {
    RemoteMemory remote(pid, sizeof(LVITEMA));
    LVITEMA item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = row < 0 ? 0 : item.stateMask;
    remote.Write(&item, sizeof item);
    SendMessageA(Control(ID_COMPUTER_LIST), LVM_SETITEMSTATE, row, remote.Param());
}

void App::DoubleClickRow(int row) const {
    HWND list = Control(ID_COMPUTER_LIST);
    RECT rect{};
    if (row >= 0) {
        RemoteMemory remote(pid, sizeof rect);
        rect.left = LVIR_BOUNDS;
        remote.Write(&rect, sizeof rect);
        SendMessageA(list, LVM_GETITEMRECT, row, remote.Param());
        remote.Read(&rect, sizeof rect);
    } else {
        GetClientRect(list, &rect);
        rect.top = rect.bottom - 10;
    }
    LPARAM at = MAKELPARAM(rect.left + 20, (rect.top + rect.bottom) / 2);
    PostMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageA(list, WM_LBUTTONUP, 0, at);
    PostMessageA(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    PostMessageA(list, WM_LBUTTONUP, 0, at);
}

std::vector<HWND> App::NewTooltips() const {
    std::vector<HWND> fresh;
    for (HWND tooltip : Tooltips())
        if (std::find(tooltipsBefore.begin(), tooltipsBefore.end(), tooltip) == tooltipsBefore.end())
            fresh.push_back(tooltip);
    return fresh;
}

std::string App::TrayTip() const {
    std::vector<HWND> fresh = NewTooltips();
    return fresh.empty() ? std::string() : TooltipText(fresh.front());
}

int App::TrayIconCount() const {
    return static_cast<int>(NewTooltips().size());
}

MainState App::State(int port) const {
    MainState s;
    s.title = TextOf(main);
    s.tip = TrayTip();
    s.button = TextOf(Control(ID_START));
    s.portEnabled = IsWindowEnabled(Control(ID_PORT)) && IsWindowEnabled(Control(ID_PORT_LABEL));
    s.visible = IsWindowVisible(main);
    s.listening = PortIsTaken(port);
    return s;
}

std::string TextOf(HWND window) {
    char text[2048] = "";
    DWORD_PTR copied = 0;
    if (!window || !SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_NORMAL,
                                        5000, &copied))
        return {};
    return std::string(text, copied);
}

void SetText(HWND window, const std::string &text) {
    DWORD_PTR result;
    SendMessageTimeoutA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_NORMAL, 5000, &result);
}
