/*
 * Turns a Windows error number into a line for the user, the number first and the system's trimmed
 * message after it if there is one.
 */
#include "WindowsErrorText.h"
#include "SettingsValues.h"

#include <windows.h>

std::string WindowsErrorText(unsigned long error) {
    char *text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   error, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    const std::string systemText = text ? TrimBlanks(text) : "";
    // Frees the buffer FormatMessageA allocated; a null pointer is allowed.
    LocalFree(text);
    const std::string number = "помилка " + std::to_string(error);
    return systemText.empty() ? number : number + ": " + systemText;
}
