// vornu_exit_request: asks the running program to end as its tray menu's "Вихід" does, for the cases that drive
// the program from outside Wine. Exit code 0 once the request is posted, 1 when no program window was found.
#include "AppDriver.h"

int main() {
    HWND main = FindWindowA("VornuTunelMainClass", nullptr);
    return main && PostMessageA(main, WM_COMMAND, ID_TRAY_EXIT, 0) ? 0 : 1;
}
