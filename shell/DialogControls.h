// The child controls of the modal windows: made from a table, their texts read back, their font set.
#pragma once
#include <windows.h>
#include <string>

// How a control is filled from its window's values when made, read back on OK and enabled. The values live as
// long as the window, so the pointers of a table stay good.
struct ControlSetUp {
    std::string *text = nullptr;    // shown when made, in place of the table's text
    bool taken = false;             // an edit whose text OK reads back into `text`
    bool trimmed = false;           // ... without its leading and trailing blanks
    bool *checked = nullptr;        // a check box shown with this state and read back on OK
    int limit = 0;                  // the most characters the edit takes; 0: its own limit
    const bool *readOnly = nullptr; // an edit that is read only while this is set
    int enabledBy = 0;              // a check box whose state enables the control...
    bool enabledWhenChecked = true; // ...when checked, or when clear

    constexpr ControlSetUp Trimmed() const { return With(&ControlSetUp::trimmed, true); }
    constexpr ControlSetUp Limit(int most) const { return With(&ControlSetUp::limit, most); }
    constexpr ControlSetUp ReadOnlyWhile(const bool *flag) const { return With(&ControlSetUp::readOnly, flag); }
    constexpr ControlSetUp EnabledWhile(int checkBoxId, bool whenChecked) const {
        ControlSetUp s = With(&ControlSetUp::enabledBy, checkBoxId);
        s.enabledWhenChecked = whenChecked;
        return s;
    }

private:
    template <typename T> constexpr ControlSetUp With(T ControlSetUp::*field, T value) const {
        ControlSetUp s = *this;
        s.*field = value;
        return s;
    }
};

// A static text shown from `text`; an edit that shows `text` and takes it back on OK; a check box likewise.
constexpr ControlSetUp Shows(std::string *text) {
    ControlSetUp s;
    s.text = text;
    return s;
}
constexpr ControlSetUp Takes(std::string *text) {
    ControlSetUp s = Shows(text);
    s.taken = true;
    return s;
}
constexpr ControlSetUp TakesCheck(bool *checked) {
    ControlSetUp s;
    s.checked = checked;
    return s;
}

// One child control of a modal window; the tables list them in creation order, which is also the Tab order.
struct ModalControl {
    const char *className;
    const char *text;
    DWORD style, exStyle;
    int id, x, y, width, height;
    ControlSetUp setUp{};
};

// A window's table of controls.
struct ModalControls {
    const ModalControl *first;
    int count;
    template <int N> constexpr ModalControls(const ModalControl (&table)[N]) : first(table), count(N) {}
    const ModalControl *begin() const { return first; }
    const ModalControl *end() const { return first + count; }
};

// Makes every control of the table as its set-up says, its place and size scaled from 96 DPI to the screen's
// (UiScale.h), gives them UiFont and puts the focus on the first control
// taking input that can be typed into.
void CreateModalControls(HWND window, ModalControls controls);
// Enables or disables the controls that follow the check box whose WM_COMMAND came.
void FollowCheckBox(HWND window, ModalControls controls, int checkBoxId);
// Reads every control taking input back into its value.
void ReadModalControls(HWND window, ModalControls controls);

// The whole text of an edit control.
std::string EditText(HWND edit);
