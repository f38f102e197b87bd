/*
 * Carries out the log folder's work with the ANSI calls of the Windows API: finding the default
 * folder, making and listing folders, removing files and appending to one. TAppendFile owns one
 * handle, and Open also keeps the path, because Append opens the file a second time to undo a
 * part-written block. Failures come back as false with the system's text, or as an empty list or
 * folder name.
 */
#include "LogFolder.h"
#include "WindowsErrorText.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>

namespace {
HANDLE HandleOf(std::intptr_t AFile) {
    return reinterpret_cast<HANDLE>(AFile);
}

std::string LastErrorText() {
    DWORD error = GetLastError();
    // A call can fall short without setting an error, such as a write of 0 bytes; code 0 would
    // then read as success, so another code takes its place.
    return WindowsErrorText(error ? error : ERROR_ACCESS_DENIED);
}

bool IsFolder(const std::string &APath) {
    DWORD attributes = GetFileAttributesA(APath.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
} // namespace

std::string DefaultLogFolder() {
    char folder[MAX_PATH] = "";
    DWORD length = GetEnvironmentVariableA("LOCALAPPDATA", folder, sizeof folder);
    // The length is 0 when the variable is missing, and the size needed when the buffer is too
    // small. Both cases ask the shell for the folder instead, and if that fails too the name stays
    // empty.
    if ((length == 0 || length >= sizeof folder) &&
        FAILED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)))
        return std::string();
    return LogFolderPath(folder, "VornuTunel\\logs");
}

std::string LogFolderPath(const std::string &AFolder, const std::string &AName) {
    if (AFolder.empty() || AFolder.back() == '\\' || AFolder.back() == '/')
        return AFolder + AName;
    return AFolder + "\\" + AName;
}

bool MakeLogFolder(const std::string &AFolder, std::string &AError) {
    if (IsFolder(AFolder))
        return true;
    // The parents first, each of them made only when missing.
    std::size_t from = AFolder.find_first_not_of("\\/");
    if (AFolder.size() > 1 && AFolder[1] == ':')
        from = 3;
    else if (AFolder.compare(0, 2, "\\\\") == 0) // \\server\share\ is not made
        from = AFolder.find_first_of("\\/", AFolder.find_first_of("\\/", 2) + 1);
    // For "C:\logs\day" the search starts at 3, past the root, and makes "C:\logs"; the full path
    // is left to the call after the loop. A separator at the very end starts no further part. A
    // parent that cannot be made is passed over here, since the last call then fails as well.
    for (std::size_t at = AFolder.find_first_of("\\/", from); at != std::string::npos && at + 1 < AFolder.size();
         at = AFolder.find_first_of("\\/", at + 1)) {
        const std::string parent = AFolder.substr(0, at);
        if (!IsFolder(parent))
            CreateDirectoryA(parent.c_str(), nullptr);
    }
    // The second test accepts a folder that someone else made since the first look.
    if (CreateDirectoryA(AFolder.c_str(), nullptr) || IsFolder(AFolder))
        return true;
    AError = LastErrorText();
    return false;
}

std::vector<TLogFolderFile> ListLogFolder(const std::string &AFolder) {
    std::vector<TLogFolderFile> files;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(LogFolderPath(AFolder, "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return files;
    do {
        // Reparse points are left out along with folders, so links are not listed. The size comes
        // in two 32-bit halves: high 1 and low 5 give 4294967301.
        if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            files.push_back({found.cFileName, (std::uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow});
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return files;
}

bool RemoveLogFolderFile(const std::string &APath) {
    return DeleteFileA(APath.c_str()) != FALSE;
}

bool TAppendFile::Open(const std::string &APath, std::string &AError) {
    Close();
    // Appending only: every write goes to the end, also where another copy of the program appends to the same file.
    HANDLE file = CreateFileA(APath.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        AError = LastErrorText();
        return false;
    }
    FFile = reinterpret_cast<std::intptr_t>(file);
    FPath = APath;
    return true;
}

bool TAppendFile::IsOpen() const {
    // INVALID_HANDLE_VALUE is -1 as a pointer, the value FFile has before Open and after Close.
    return HandleOf(FFile) != INVALID_HANDLE_VALUE;
}

std::uint64_t TAppendFile::Size() const {
    LARGE_INTEGER size{};
    return IsOpen() && GetFileSizeEx(HandleOf(FFile), &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

bool TAppendFile::Append(const std::string &AData, std::string &AError) {
    const std::uint64_t before = Size();
    std::size_t done = 0;
    while (done < AData.size()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, and parts of at most 1 MiB keep the cast from losing
        // bits; 2.5 MiB goes out in three parts if each is written whole.
        DWORD part = static_cast<DWORD>(std::min<std::size_t>(AData.size() - done, 1u << 20));
        if (!WriteFile(HandleOf(FFile), AData.data() + done, part, &written, nullptr) || written == 0) {
            // Read before the calls below, which can replace the last error with their own.
            AError = LastErrorText();
            if (done > 0) {
                // The appending handle cannot shorten the file; a writing one can. A part-line left behind would
                // glue itself to the next write's first line.
                LARGE_INTEGER end;
                end.QuadPart = static_cast<LONGLONG>(before);
                HANDLE writer =
                    CreateFileA(FPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (writer != INVALID_HANDLE_VALUE) {
                    // SetEndOfFile cuts at the file pointer, so the pointer moves first. If the
                    // second part fails after 1 MiB went into a file of 100 bytes, the cut is at
                    // 100.
                    SetFilePointerEx(writer, end, nullptr, FILE_BEGIN);
                    SetEndOfFile(writer);
                    CloseHandle(writer);
                }
            }
            return false;
        }
        done += written;
    }
    return true;
}

void TAppendFile::Close() {
    if (IsOpen())
        CloseHandle(HandleOf(FFile));
    // Marks the handle as given up, so that a second Close, from Open or the destructor, does
    // nothing.
    FFile = -1;
}
