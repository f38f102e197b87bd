/*
 * Looks up the system's text for an error number, trims its tail and puts the number in front.
 */
#include "WindowsErrorText.h"

#include <windows.h>

std::string WindowsErrorText(unsigned long error) {
    char *text = nullptr;
    // Without IGNORE_INSERTS a text containing %1 would call for arguments, and none are passed.
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   error, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    // A failed lookup leaves text null, which std::string cannot take; LocalFree accepts it.
    std::string systemText = text ? text : "";
    LocalFree(text);
    // The system's texts end with a line break.
    while (!systemText.empty() && static_cast<unsigned char>(systemText.back()) <= 32)
        systemText.pop_back();
    const std::string number = "помилка " + std::to_string(error);
    return systemText.empty() ? number : number + ": " + systemText;
}
