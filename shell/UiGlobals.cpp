/*
 * Defines the window, font and brush handles the shell shares; all start null.
 */
#include "UiGlobals.h"

HWND MainWindow;
HWND BookLabel, ComputerList, StartButton, AddButton, EditButton, DeleteButton, HideButton;
HWND PortLabel, PortEdit, LoggingCheck, ClearLogButton, LogEdit;
HFONT UiFont, LogFont;
HBRUSH LogBackBrush;
