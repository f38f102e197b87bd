#include "ProfileReader.h"

#include <windows.h>
#include <vector>

namespace {

// The profile functions look for a bare file name in the Windows folder, not in the current one; a full path makes
// a relative name mean what it means everywhere else.
std::string FullPath(const std::string &file) {
    DWORD size = GetFullPathNameA(file.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return file;
    std::vector<char> buffer(size + 1, '\0');
    DWORD length = GetFullPathNameA(file.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    return length == 0 || length >= buffer.size() ? file : std::string(buffer.data(), length);
}

} // namespace

std::string ReadProfileString(const std::string &section, const std::string &key, const std::string &defaultValue,
                              std::size_t capacity, const std::string &file) {
    std::vector<char> buffer(capacity + 1, '\0');
    DWORD length = GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(), buffer.data(),
                                            static_cast<DWORD>(capacity), FullPath(file).c_str());
    return std::string(buffer.data(), length);
}
