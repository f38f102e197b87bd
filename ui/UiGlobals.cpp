/*
 * Storage for the main window's shared handles, all null until something assigns them.
 */
#include "UiGlobals.h"

std::atomic<HWND> MainWindow{nullptr};
HWND BookLabel, ComputerList, StartButton, AddButton, EditButton, DeleteButton, HideButton;
HWND PortLabel, PortEdit, BridgeButton, LoggingCheck, StatusLine, ClearLogButton, LogEdit;
HFONT UiFont, LogFont;
HBRUSH LogBackBrush;
