// What the program's modal windows share: where they open, the disabled owner and the nested message loop.
#pragma once
#include <windows.h>

#include "DialogControls.h"

// Top-left corner for a modal window of the given outer size: centred over the owner's window rectangle, or
// over the work area when the owner is minimized (its rectangle then lies off screen).
POINT ModalWindowPosition(HWND owner, int width, int height);

// Sizes and places are given at 96 DPI and scaled to the screen's (UiScale.h).
// Creates a modal window of the class over the disabled owner and runs the thread's messages until the window is
// gone. The owner is enabled again and brought forward afterwards, unless another modal window is still open or
// the owner has itself been destroyed (exit from the tray menu while the window was open), whose quit message
// is then left for the main loop. A WM_QUIT that arrives meanwhile is posted again and ends the window.
void RunModalWindow(HWND owner, const char *className, const char *title, int width, int height);

// The WM_CLOSE and WM_DESTROY handling of a modal window; false for every other message.
bool HandleModalWindowEnd(HWND window, UINT message);

// A modal window of the controls of a table that ends with its OK or Cancel button. OK reads the controls back into
// their values and calls Accept, which checks them: true closes the window as accepted; false keeps it open
// (Accept has told the user why, see RefuseInput).
struct OkCancelWindow {
    int okId, cancelId;
    ModalControls controls;
    bool (*accept)(HWND window);
    bool accepted;
};

// RunModalWindow for an OK/Cancel window; true when OK's checks passed.
bool RunOkCancelWindow(OkCancelWindow &form, HWND owner, const char *className, const char *title, int width,
                       int height);

// The window procedure of an OK/Cancel window: WM_CREATE, the check boxes that enable other controls, OK and
// Cancel (every WM_COMMAND answers 0), WM_CTLCOLORSTATIC, the window's end, and DefWindowProc for the rest.
LRESULT OkCancelWindowProc(OkCancelWindow &form, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Refuses OK's input with an error box over the window, then puts the focus on the control focusId (when not 0) for
// correction. Returns false, for Accept to return.
bool RefuseInput(HWND window, const char *text, int focusId = 0);
