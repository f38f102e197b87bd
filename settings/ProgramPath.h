#pragma once
// Where the running program lies; its settings file is kept beside it.
#include <string>

// The full path of the running executable, however long.
std::string ProgramPath();

// The folder of the running executable, with its trailing separator.
std::string ProgramFolder();

// APath as it is when it is absolute; otherwise taken from the folder that holds the file AFile.
std::string PathBesideFile(const std::string &AFile, const std::string &APath);
