/*
 * Carries out the log folder's work with POSIX calls and std::filesystem: making and listing the
 * folder, removing files and appending to one. Failures come back as false with the system's text,
 * or as an empty or shorter list. TAppendFile owns one descriptor, with -1 for closed; Append
 * needs an Open that succeeded before it.
 */
#include "LogFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {
std::string ErrnoText(int AError) {
    return std::generic_category().message(AError);
}
} // namespace

std::string DefaultLogFolder() {
    return std::string();
}

std::string LogFolderPath(const std::string &AFolder, const std::string &AName) {
    if (AFolder.empty() || AFolder.back() == '/')
        return AFolder + AName;
    return AFolder + "/" + AName;
}

bool MakeLogFolder(const std::string &AFolder, std::string &AError) {
    std::error_code error;
    // The result is judged by whether the folder exists afterwards, so one already there counts as
    // success. ENOTDIR serves when no error was reported and there is still no folder.
    std::filesystem::create_directories(AFolder, error);
    if (std::filesystem::is_directory(AFolder))
        return true;
    AError = error ? error.message() : ErrnoText(ENOTDIR);
    return false;
}

std::vector<TLogFolderFile> ListLogFolder(const std::string &AFolder) {
    std::vector<TLogFolderFile> files;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(AFolder, error), end; !error && entry != end;
         entry.increment(error)) {
        struct stat status {};
        // lstat: a link is not a file of this folder, whatever it points at.
        if (lstat(entry->path().c_str(), &status) == 0 && S_ISREG(status.st_mode))
            files.push_back({entry->path().filename().string(), static_cast<std::uint64_t>(status.st_size)});
    }
    return files;
}

bool RemoveLogFolderFile(const std::string &APath) {
    // Only the name goes at once; a process that has the file open can go on using it until it
    // closes it.
    return unlink(APath.c_str()) == 0;
}

bool TAppendFile::Open(const std::string &APath, std::string &AError) {
    Close();
    // O_APPEND puts each write at the current end, O_NOFOLLOW refuses a link as the last part of
    // the path, and O_CLOEXEC keeps the descriptor out of programs started by exec.
    int file = open(APath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (file < 0) {
        AError = ErrnoText(errno);
        return false;
    }
    FFile = file;
    return true;
}

bool TAppendFile::IsOpen() const {
    return FFile >= 0;
}

std::uint64_t TAppendFile::Size() const {
    struct stat status {};
    return IsOpen() && fstat(static_cast<int>(FFile), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

bool TAppendFile::Append(const std::string &AData, std::string &AError) {
    const int file = static_cast<int>(FFile);
    // Taken before the first write, as the length to cut back to: with 100 bytes before and 60
    // written when the disk fills, the file returns to 100.
    const std::uint64_t before = Size();
    std::size_t done = 0;
    while (done < AData.size()) {
        ssize_t written = write(file, AData.data() + done, AData.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // The reason is read before ftruncate, which can overwrite errno. A write of 0 bytes
            // sets no errno, so it is reported as a full disk.
            AError = ErrnoText(written < 0 ? errno : ENOSPC);
            // A part-line left behind would glue itself to the next write's first line.
            if (done > 0 && ftruncate(file, static_cast<off_t>(before)) != 0)
                AError += " (a part of the lines stays in the file)";
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

void TAppendFile::Close() {
    if (FFile >= 0)
        close(static_cast<int>(FFile));
    FFile = -1;
}
