// What the program says about a failed Windows call. Windows only.
#pragma once
#include <string>

// "помилка N: <the system's text>", or "помилка N" where the system has no text for the number: the number always
// shows, as it does in the socket layer's messages.
std::string WindowsErrorText(unsigned long error);
