#include "StartWithWindows.h"
#include "ProgramPath.h"
#include "WindowsErrorText.h"

#include <windows.h>

#include <string>

namespace {

const char RunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Quoted, so that a path with blanks starts this program and not a prefix of it.
std::string QuotedExecutablePath() {
    return "\"" + ProgramPath() + "\"";
}

} // namespace

bool StartsWithWindows() {
    const std::string expected = QuotedExecutablePath();
    std::string value(expected.size() + 2, '\0'); // room for one character more, so a longer value does not fit
    DWORD size = static_cast<DWORD>(value.size());
    if (RegGetValueA(HKEY_CURRENT_USER, RunKey, StartWithWindowsValue, RRF_RT_REG_SZ, nullptr, &value[0], &size) !=
        ERROR_SUCCESS)
        return false;
    return lstrcmpiA(value.c_str(), expected.c_str()) == 0;
}

std::string SetStartWithWindows(bool on) {
    HKEY key = nullptr;
    LSTATUS result = RegCreateKeyExA(HKEY_CURRENT_USER, RunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS)
        return WindowsErrorText(result);
    if (on) {
        std::string command = QuotedExecutablePath();
        result = RegSetValueExA(key, StartWithWindowsValue, 0, REG_SZ, reinterpret_cast<const BYTE *>(command.c_str()),
                                static_cast<DWORD>(command.size() + 1));
    } else {
        result = RegDeleteValueA(key, StartWithWindowsValue);
        if (result == ERROR_FILE_NOT_FOUND)
            result = ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? std::string() : WindowsErrorText(result);
}
