#include "ProgramPath.h"

#include <windows.h>

#include <vector>

std::string ProgramPath() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length < buffer.size())
            return std::string(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

std::string ProgramFolder() {
    const std::string path = ProgramPath();
    return path.substr(0, path.find_last_of("\\/:") + 1);
}

// "C:\\logs", "\\\\server\\share" and "\\logs" (the root of the current drive) are absolute; "C:logs" is not taken
// from the settings' folder either, as it names the current folder of drive C.
std::string PathBesideFile(const std::string &AFile, const std::string &APath) {
    if (APath.empty() || APath[0] == '\\' || APath[0] == '/' || (APath.size() > 1 && APath[1] == ':'))
        return APath;
    return AFile.substr(0, AFile.find_last_of("\\/:") + 1) + APath;
}
