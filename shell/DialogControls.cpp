/*
 * Builds the child controls of a modal window from a table, keeps controls enabled in step with
 * their check boxes and copies the input back into the bound variables. CreateModalControls runs
 * first; FollowCheckBox then answers clicks, and ReadModalControls collects the values. Controls
 * are found again by ID, so the ID of a control that takes input must be unique within its window.
 */
#include "DialogControls.h"
#include "SettingsValues.h"
#include "UiGlobals.h"
#include "UiScale.h"

#include <vector>

namespace {
HWND CreateModalControl(HWND window, const ModalControl &c, const char *text) {
    return CreateWindowExA(c.exStyle, c.className, text, c.style, Scaled(c.x), Scaled(c.y), Scaled(c.width),
                           Scaled(c.height), window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)),
                           GetModuleHandleA(nullptr), nullptr);
}

BOOL CALLBACK SetChildFontProc(HWND child, LPARAM font) {
    SendMessageA(child, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
    return TRUE;
}

bool Checked(HWND window, int id) {
    return SendMessageA(GetDlgItem(window, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// Comparing the two flags serves both directions: with enabledWhenChecked false, a checked box
// disables the control and a clear one enables it.
void FollowItsCheckBox(HWND window, const ModalControl &c) {
    EnableWindow(GetDlgItem(window, c.id), Checked(window, c.setUp.enabledBy) == c.setUp.enabledWhenChecked);
}

bool Typable(HWND window, const ModalControl &c) {
    return c.setUp.taken && !(c.setUp.readOnly && *c.setUp.readOnly) && IsWindowEnabled(GetDlgItem(window, c.id));
}
} // namespace

std::string EditText(HWND edit) {
    int length = GetWindowTextLengthA(edit);
    if (length <= 0)
        return {};
    // One character more for the terminating null. The copied count, not the length asked for
    // beforehand, sets the size of the result.
    std::vector<char> buffer(length + 1);
    int copied = GetWindowTextA(edit, buffer.data(), length + 1);
    return std::string(buffer.data(), copied > 0 ? copied : 0);
}

void CreateModalControls(HWND window, ModalControls controls) {
    for (const ModalControl &c : controls) {
        const ControlSetUp &s = c.setUp;
        HWND control = CreateModalControl(window, c, s.text ? s.text->c_str() : c.text);
        if (s.limit)
            SendMessageA(control, EM_LIMITTEXT, s.limit, 0);
        if (s.readOnly && *s.readOnly)
            SendMessageA(control, EM_SETREADONLY, TRUE, 0);
        if (s.checked)
            SendMessageA(control, BM_SETCHECK, *s.checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    // A check box may come after the controls it enables.
    for (const ModalControl &c : controls)
        if (c.setUp.enabledBy)
            FollowItsCheckBox(window, c);
    EnumChildWindows(window, SetChildFontProc, reinterpret_cast<LPARAM>(UiFont));
    // Comes after the enabling above, because a disabled or read-only edit is passed over; with
    // the ID read only, the computer dialog starts on its name.
    for (const ModalControl &c : controls)
        if (Typable(window, c)) {
            SetFocus(GetDlgItem(window, c.id));
            break;
        }
}

void FollowCheckBox(HWND window, ModalControls controls, int checkBoxId) {
    for (const ModalControl &c : controls)
        if (c.setUp.enabledBy && c.setUp.enabledBy == checkBoxId)
            FollowItsCheckBox(window, c);
}

void ReadModalControls(HWND window, ModalControls controls) {
    for (const ModalControl &c : controls) {
        const ControlSetUp &s = c.setUp;
        // Read-only and disabled edits are read back too, whether or not the user could type in
        // them.
        if (s.taken) {
            std::string text = EditText(GetDlgItem(window, c.id));
            *s.text = s.trimmed ? TrimBlanks(text) : text;
        }
        if (s.checked)
            *s.checked = Checked(window, c.id);
    }
}
