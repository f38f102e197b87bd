#pragma once
#include <string>

// A Windows-1251 text in UTF-8, as files and terminals of today read it. Safe from any thread.
std::string Utf8FromCp1251(const std::string &AText);
