// What the log file's writer needs of the file system; the Windows and POSIX calls differ, the rules do not.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Where the program's day files go when the settings name no folder: %LOCALAPPDATA%\VornuTunel\logs on Windows;
// empty elsewhere, where no file is written unless a folder is given.
std::string DefaultLogFolder();

// AName inside AFolder.
std::string LogFolderPath(const std::string &AFolder, const std::string &AName);

// Makes the folder and any missing parent. False with AError (the system's reason) when it is not a folder then.
bool MakeLogFolder(const std::string &AFolder, std::string &AError);

struct TLogFolderFile {
    std::string Name;
    std::uint64_t Size = 0;
};
// The regular files directly inside AFolder (no folders, no links followed into other folders).
std::vector<TLogFolderFile> ListLogFolder(const std::string &AFolder);

bool RemoveLogFolderFile(const std::string &APath);

// One day file open for appending; other programs may read it, and remove it, while it is open.
class TAppendFile {
public:
    TAppendFile() = default;
    ~TAppendFile() { Close(); }
    TAppendFile(const TAppendFile &) = delete;
    TAppendFile &operator=(const TAppendFile &) = delete;

    // Opens APath for appending, creating it when missing. False with AError.
    bool Open(const std::string &APath, std::string &AError);
    bool IsOpen() const;
    // The file's size now, as the file system has it.
    std::uint64_t Size() const;
    // Appends all of AData or fails with AError; a failed write leaves the file as long as it was.
    bool Append(const std::string &AData, std::string &AError);
    void Close();

private:
    // A HANDLE on Windows, a descriptor elsewhere.
    std::intptr_t FFile = -1;
    std::string FPath;
};
