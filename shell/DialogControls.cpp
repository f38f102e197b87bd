#include "DialogControls.h"
#include "UiScale.h"

#include <vector>

HWND CreateModalControl(HWND window, const ModalControl &c, const char *text) {
    return CreateWindowExA(c.exStyle, c.className, text, c.style, Scaled(c.x), Scaled(c.y), Scaled(c.width),
                           Scaled(c.height), window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)),
                           GetModuleHandleA(nullptr), nullptr);
}

std::string EditText(HWND edit) {
    int length = GetWindowTextLengthA(edit);
    if (length <= 0)
        return {};
    std::vector<char> buffer(length + 1);
    int copied = GetWindowTextA(edit, buffer.data(), length + 1);
    return std::string(buffer.data(), copied > 0 ? copied : 0);
}

BOOL CALLBACK SetChildFontProc(HWND child, LPARAM font) {
    SendMessageA(child, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
    return TRUE;
}
