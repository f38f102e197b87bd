// Puts the program into each state that scripts/screenshots.sh photographs: for every pose it writes
// POSE.ready with the window's screen rectangle into the folder given, then waits for POSE.done.
#include "AppDriver.h"
#include "FakeBridge.h"

#include <commctrl.h>

#include <cstdio>
#include <fstream>

namespace {
std::string Folder;

bool PoseArea(const char *name, const RECT &r) {
    std::ofstream(Folder + "\\" + name + ".ready")
        << r.left << ' ' << r.top << ' ' << r.right - r.left << ' ' << r.bottom - r.top << '\n';
    std::string done = Folder + "\\" + name + ".done";
    return WaitUntil([&] { return GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; }, 30000);
}

bool Pose(const char *name, HWND window) {
    if (!window)
        return false;
    Sleep(500); // let the window paint
    RECT r{};
    GetWindowRect(window, &r);
    return PoseArea(name, r);
}

// The tray with the tip of the program's icon, which shows while the pointer rests on the icon.
bool PoseTrayTip(const char *name) {
    HWND tray = FindWindowA("__winex11_standalone_tray", nullptr);
    HWND icon = FindWindowExA(tray, nullptr, "__winex11_tray_icon", nullptr);
    RECT area{}, at{};
    if (!icon || !GetWindowRect(tray, &area) || !GetWindowRect(icon, &at))
        return false;
    SetCursorPos((at.left + at.right) / 2, (at.top + at.bottom) / 2);
    HWND tip = nullptr;
    WaitUntil([&] {
        tip = FindWindowA("tooltips_class32", nullptr);
        while (tip && !IsWindowVisible(tip))
            tip = FindWindowExA(nullptr, tip, "tooltips_class32", nullptr);
        return tip != nullptr;
    });
    if (!tip)
        return false;
    Sleep(500);
    GetWindowRect(tip, &at);
    UnionRect(&area, &area, &at);
    InflateRect(&area, 4, 4);
    return PoseArea(name, area);
}
} // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return 2;
    Folder = argv[1];
    CaseFolder folder("app", Folder);
    TFakeBridge standIn(AnswerThenEcho({}, 15000));
    const int port = FreshPort(), ownPort = FreshPort();
    folder.WriteIni("[local]\r\nport=" + std::to_string(port) +
                    "\r\n[bridge]\r\nhost=127.0.0.1\r\nport=" + std::to_string(standIn.Port()) +
                    "\r\nkassa_id=\r\n[computers]\r\n"
                    "kassa_shop_1=Каса за замовчуванням\r\nshop_kyiv_2=Магазин на Хрещатику\r\n"
                    "shop_lviv_7=Львів, склад\r\n[ports]\r\nshop_lviv_7=" +
                    std::to_string(ownPort) + "\r\n");
    App app(folder);
    if (!app.Main())
        return 1;
    app.Tray(WM_LBUTTONUP);
    WaitUntil([&] { return IsWindowVisible(app.Main()) != 0; });
    // A running tunnel with its log lines: logging on, a start (which hides the window), shown again.
    SendMessageA(GetDlgItem(app.Main(), 1007), BM_CLICK, 0, 0);
    app.Select(1);
    app.Command(ID_START);
    WaitUntil([&] { return !IsWindowVisible(app.Main()); });
    // Two database clients, one of which has moved a fair amount, so the status line has something to say.
    TTestSocket clients[] = {TTestSocket::Connect(port), TTestSocket::Connect(port)};
    const std::string piece(16384, 'x');
    for (int i = 0; i < 80; ++i) {
        TTestSocket &client = clients[i % 40 != 0];
        client.SendAll(piece);
        client.ReadExactly(piece.size());
    }
    app.Tray(WM_LBUTTONUP);
    WaitUntil([&] { return IsWindowVisible(app.Main()) != 0; });
    WaitUntil([&] { return TextOf(app.Control(ID_STATUS_LINE)).find("2 з'єднання") != std::string::npos; });
    app.Select(-1); // the running row's bold shows without the selection's colours
    if (!Pose("main", app.Main()))
        return 1;
    ShowWindow(app.Main(), SW_HIDE);
    if (!PoseTrayTip("tray-tip"))
        return 1;
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
    app.Tray(WM_LBUTTONUP);
    WaitUntil([&] { return IsWindowVisible(app.Main()) != 0; });

    app.Command(ID_ADD);
    HWND dialog = app.WaitWindow("VornuComputerDlgClass");
    SetText(GetDlgItem(dialog, ID_DLG_ID), "shop_odesa_3");
    SetText(GetDlgItem(dialog, ID_DLG_NAME), "Одеса, Дерибасівська");
    if (!Pose("add-dialog", dialog))
        return 1;
    PostMessageA(dialog, WM_COMMAND, ID_DLG_CANCEL, 0);
    WaitUntil([&] { return !IsWindow(dialog); });

    // The bridge settings can change only while no tunnel runs: the selected row's tunnel is stopped first.
    app.Command(ID_START);
    WaitUntil([&] { return IsWindowEnabled(app.Control(ID_BRIDGE)) != 0; });
    app.Command(ID_BRIDGE);
    HWND bridge = app.WaitWindow("VornuBridgeDlgClass");
    SetText(GetDlgItem(bridge, ID_BRIDGE_PASSWORD), "secret");
    if (!Pose("bridge-dialog", bridge))
        return 1;
    PostMessageA(bridge, WM_COMMAND, ID_BRIDGE_CANCEL, 0);
    WaitUntil([&] { return !IsWindow(bridge); });

    if (!app.ChooseTrayItem(TrayAbout))
        return 1;
    HWND about = app.WaitWindow("VornuAboutDlgClass");
    if (!Pose("about", about))
        return 1;
    PostMessageA(about, WM_COMMAND, ID_ABOUT_OK, 0);
    WaitUntil([&] { return !IsWindow(about); });

    // Ticked, as it shows while the program starts with Windows; taken back once photographed.
    if (!app.ChooseTrayItem(TrayStartWithWindows))
        return 1;
    app.Tray(WM_RBUTTONUP);
    HWND menu = app.WaitWindow("#32768");
    if (menu)
        PostMessageA(menu, WM_KEYDOWN, VK_DOWN, 0);
    if (!Pose("tray-menu", menu))
        return 1;
    PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    WaitUntil([&] { return !IsWindowVisible(menu); });
    app.ChooseTrayItem(TrayStartWithWindows);

    // Two tunnels at once: the Kyiv shop on the common port again, the Lviv store on its own.
    for (TTestSocket &client : clients)
        client.Close();
    for (int row : {1, 2}) {
        app.Tray(WM_LBUTTONUP);
        WaitUntil([&] { return IsWindowVisible(app.Main()) != 0; });
        app.Select(row);
        app.Command(ID_START);
        WaitUntil([&] { return !IsWindowVisible(app.Main()); });
    }
    TTestSocket lviv = TTestSocket::Connect(ownPort);
    lviv.SendAll(piece);
    lviv.ReadExactly(piece.size());
    app.Tray(WM_LBUTTONUP);
    WaitUntil([&] { return IsWindowVisible(app.Main()) != 0; });
    WaitUntil([&] { return TextOf(app.Control(ID_STATUS_LINE)).find("1 з'єднання") != std::string::npos; });
    app.Select(-1);
    if (!Pose("two-tunnels", app.Main()))
        return 1;
    ShowWindow(app.Main(), SW_HIDE);
    if (!PoseTrayTip("two-tunnels-tip"))
        return 1;

    // The sessions window, opened from the status line: a client of each tunnel live, a Kyiv client ended by the
    // administrator, and below them the sessions of the tunnel stopped before.
    TTestSocket kyiv[] = {TTestSocket::Connect(port), TTestSocket::Connect(port)};
    for (TTestSocket &client : kyiv) {
        client.SendAll(piece.substr(0, 1200));
        client.ReadExactly(1200);
    }
    app.Tray(WM_LBUTTONUP);
    WaitUntil([&] { return IsWindowVisible(app.Main()) != 0; });
    PostMessageA(app.Control(ID_STATUS_LINE), WM_LBUTTONDOWN, MK_LBUTTON, 0);
    PostMessageA(app.Control(ID_STATUS_LINE), WM_LBUTTONUP, 0, 0);
    HWND sessions = app.WaitWindow("VornuSessionsClass");
    HWND list = GetDlgItem(sessions, ID_SESSIONS_LIST);
    WaitUntil([&] { return SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) == 5; });
    app.SelectIn(list, 2);
    SendMessageA(GetDlgItem(sessions, ID_SESSIONS_END), BM_CLICK, 0, 0);
    WaitUntil([&] { return app.ListCell(list, 2, 6) == "завершено"; }); // it moves below the two live ones
    app.SelectIn(list, 0);
    if (!Pose("sessions", sessions))
        return 1;
    PostMessageA(sessions, WM_CLOSE, 0, 0);
    WaitUntil([&] { return !IsWindow(sessions); });
    lviv.Close();
    standIn.StopSessions();
    app.Command(ID_TRAY_EXIT);
    return app.WaitExit(15000) ? 0 : 1;
}
