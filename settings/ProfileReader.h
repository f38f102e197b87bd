// The one profile read the settings rely on: the platform's private-profile function on Windows, a reader of the
// same file format elsewhere, so that both builds see the same values.
#pragma once
#include <cstddef>
#include <string>

// As GetPrivateProfileStringA: the value of the first matching key of the first matching section (names compared
// without regard to ASCII case), blanks around it and one pair of enclosing quotes removed, cut to capacity - 1
// characters; the default when the file, section or key is absent.
std::string ReadProfileString(const std::string &section, const std::string &key, const std::string &defaultValue,
                              std::size_t capacity, const std::string &file);
