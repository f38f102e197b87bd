// The child controls of the modal windows: made from a table, their texts read back, their font set.
#pragma once
#include <windows.h>
#include <string>

// One child control of a modal window; the tables list them in creation order, which is also the Tab order.
struct ModalControl {
    const char *className;
    const char *text;
    DWORD style, exStyle;
    int id, x, y, width, height;
};

// Creates the control with the text given, its place and size scaled from 96 DPI to the screen's (UiScale.h).
HWND CreateModalControl(HWND window, const ModalControl &control, const char *text);

// The whole text of an edit control.
std::string EditText(HWND edit);

// The EnumChildWindows callback that gives every control of a modal window the font passed (UiFont).
BOOL CALLBACK SetChildFontProc(HWND child, LPARAM font);
