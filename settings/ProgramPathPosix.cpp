/*
 * Finds the executable through the /proc/self/exe link, giving an empty path when that fails, and
 * splits paths at their last slash.
 */
#include "ProgramPath.h"

#include <filesystem>
#include <system_error>

std::string ProgramPath() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

std::string ProgramFolder() {
    const std::string path = ProgramPath();
    // Without a slash, npos + 1 wraps to 0 and the folder is empty.
    return path.substr(0, path.find_last_of('/') + 1);
}

std::string PathBesideFile(const std::string &AFile, const std::string &APath) {
    if (APath.empty() || APath[0] == '/')
        return APath;
    return AFile.substr(0, AFile.find_last_of('/') + 1) + APath;
}
