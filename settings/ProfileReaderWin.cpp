#include "ProfileReader.h"

#include <windows.h>
#include <vector>

std::string ReadProfileString(const std::string &section, const std::string &key, const std::string &defaultValue,
                              std::size_t capacity, const std::string &file) {
    std::vector<char> buffer(capacity + 1, '\0');
    DWORD length = GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(), buffer.data(),
                                            static_cast<DWORD>(capacity), file.c_str());
    return std::string(buffer.data(), length);
}
