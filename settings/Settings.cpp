#include "Settings.h"
#include "ComputerBook.h"
#include "OwnPorts.h"
#include "PasswordProtection.h"
#include "ProgramPath.h"
#include "WindowsErrorText.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <functional>
#include <vector>

int LocalPort = 0;
int BridgePort = 0;
std::string BridgeHost;
std::string KassaId;
std::string BridgePassword;
std::string LocalBind;
TKeepAlive KeepAlive;
TTlsOptions BridgeTls;
TLogSettings LogSettings;

namespace {

// The per-user file's place below %APPDATA%.
const std::string PerUserFile = std::string("\\VornuTunel\\") + SettingsFileName;
std::string SettingsPathOverride;
std::string ActivePath; // the file in use; empty until LoadSettings has chosen
bool ActiveIsPerUser = false;
bool PasswordUnreadable = false;
std::string WriteFailure;
std::string PlaceNotice;

std::string FolderOf(const std::string &path) {
    return path.substr(0, path.find_last_of("\\/:") + 1);
}

std::string BesideProgramPath() {
    if (!SettingsPathOverride.empty())
        return SettingsPathOverride;
    return ProgramFolder() + SettingsFileName;
}

std::string PerUserPath() {
    char folder[MAX_PATH] = "";
    DWORD length = GetEnvironmentVariableA("APPDATA", folder, sizeof folder);
    if ((length == 0 || length >= sizeof folder) &&
        FAILED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)))
        return {};
    return folder + PerUserFile;
}

bool FileExists(const std::string &path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Records why writing at path failed, from the system's last error.
bool NoteFailure(const std::string &path) {
    DWORD error = GetLastError();
    WriteFailure += path + ": " + WindowsErrorText(error ? error : ERROR_ACCESS_DENIED) + "\n";
    return false;
}

// Whether the existing file opens for writing; opened and closed again, it keeps its content and its times.
bool OpensForWriting(const std::string &file) {
    HANDLE handle = CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(handle);
    return true;
}

// When the file last changed at its place: a copy that kept an older write time counts from its arrival.
ULONGLONG ChangedAt(const std::string &file) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &data))
        return 0;
    auto value = [](FILETIME time) { return (ULONGLONG(time.dwHighDateTime) << 32) | time.dwLowDateTime; };
    return std::max(value(data.ftLastWriteTime), value(data.ftCreationTime));
}

// Makes the per-user file a copy of `from` (or leaves it to be created, when there is no `from`). Empty when its
// folder cannot be made or the copy fails.
std::string PreparePerUserFile(const std::string &from) {
    std::string target = PerUserPath();
    if (target.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        NoteFailure("%APPDATA%" + PerUserFile);
        return {};
    }
    std::string folder = FolderOf(target);
    folder.pop_back();
    if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        NoteFailure(target);
        return {};
    }
    if (FileExists(from)) {
        if (!CopyFileA(from.c_str(), target.c_str(), FALSE)) {
            NoteFailure(target);
            return {};
        }
        SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL); // a read-only original gives a read-only copy
    }
    return target;
}

// Runs one save on the file in use; when that fails beside the executable, moves to the per-user file and runs it
// again there. Whether a place can be written is learnt here, from the write itself.
bool SaveWithFallback(const std::function<bool(const std::string &)> &save) {
    WriteFailure.clear();
    if (ActivePath.empty())
        ActivePath = BesideProgramPath();
    if (save(ActivePath))
        return true;
    NoteFailure(ActivePath);
    if (ActiveIsPerUser)
        return false;
    std::string target = PreparePerUserFile(ActivePath);
    if (target.empty())
        return false;
    if (!save(target)) {
        NoteFailure(target);
        DeleteFileA(target.c_str()); // nothing half-made stays behind
        return false;
    }
    ActivePath = target;
    ActiveIsPerUser = true;
    WriteFailure.clear();
    return true;
}

// The per-user file's settings go back beside the executable: copied there, then the per-user file goes, so that
// they come back once and an older copy can never stand in for the file again. When the copy fails they are read
// where they are.
void MoveBack(const std::string &perUser, const std::string &beside) {
    if (CopyFileA(perUser.c_str(), beside.c_str(), FALSE)) {
        DeleteFileA(perUser.c_str());
        PlaceNotice = "Налаштування перенесено з " + perUser + " у " + beside;
        return;
    }
    ActivePath = perUser;
    ActiveIsPerUser = true;
}

// Where LoadSettings reads. The file beside the executable, whenever it is there and opens for writing. The per-user
// file stands in for it only while it cannot be written: read when it is the newer one; a newer file beside the
// executable (an administrator's) replaces it. The per-user file's settings go back beside the executable as soon
// as that place can be written: with no file there, once the folder takes a file; with one, once it opens for
// writing again while the per-user file is the newer, so that no save made meanwhile is lost.
void ChoosePlace(const std::string &beside) {
    ActivePath = beside;
    ActiveIsPerUser = false;
    std::string perUser = PerUserPath();
    if (perUser.empty() || !FileExists(perUser))
        return;
    if (!FileExists(beside)) {
        MoveBack(perUser, beside);
        return;
    }
    if (OpensForWriting(beside)) {
        if (ChangedAt(perUser) > ChangedAt(beside))
            MoveBack(perUser, beside);
        return;
    }
    if (ChangedAt(beside) > ChangedAt(perUser)) {
        DeleteFileA(perUser.c_str()); // the next save that needs it copies the newer file there
        PlaceNotice = "Новіший файл налаштувань поруч із програмою замінив " + perUser;
        return;
    }
    ActivePath = perUser;
    ActiveIsPerUser = true;
}

bool WriteIniString(const TIniKey &entry, const std::string &value, const std::string &file) {
    return WritePrivateProfileStringA(entry.Section, entry.Key, value.c_str(), file.c_str()) != FALSE;
}

bool RemoveIniKey(const TIniKey &entry, const std::string &file) {
    return WritePrivateProfileStringA(entry.Section, entry.Key, nullptr, file.c_str()) != FALSE;
}

// A bind address other than every interface is written; the default is left out of the file, so that a file of the
// default settings keeps its usual entries.
// Writes the entry when `write` holds; otherwise removes it where present, so that a file which never used the
// setting stays as it was.
bool WriteOrRemove(const TIniKey &entry, const std::string &value, bool write, const std::string &file) {
    if (write)
        return WriteIniString(entry, value, file);
    char present[2] = "";
    GetPrivateProfileStringA(entry.Section, entry.Key, "", present, sizeof present, file.c_str());
    return !present[0] || RemoveIniKey(entry, file);
}

// Present only while tunnels ran beside kassa_id's, so that a book without own ports keeps its usual entries.
bool WriteAlsoRunning(const std::string &file) {
    std::string text = JoinAlsoRunning(AlsoRunning);
    return WriteOrRemove(AlsoRunningEntry, text, !text.empty(), file);
}

// Every setting the program writes; the password is written only through SaveBridgePassword.
bool WriteSettingsValues(const TSettingsValues &values, const std::string &file) {
    return WriteIniString(LocalPortEntry, std::to_string(values.LocalPort), file) &&
           WriteOrRemove(LocalBindEntry, values.LocalBind,
                         !values.LocalBind.empty() && values.LocalBind != LocalBindEntry.Default, file) &&
           WriteIniString(BridgeHostEntry, values.BridgeHost, file) &&
           WriteIniString(BridgePortEntry, std::to_string(values.BridgePort), file) &&
           WriteIniString(KassaIdEntry, values.KassaId, file) &&
           WriteOrRemove(BridgeTlsEntry, "1", values.BridgeTls.Enabled, file) &&
           WriteOrRemove(BridgeTlsFingerprintEntry, values.BridgeTls.Fingerprint, !values.BridgeTls.Fingerprint.empty(),
                         file);
}

bool WriteFirstStartEntries(const std::string &file) {
    return WriteSettingsValues(TSettingsValues{}, file);
}

bool WriteSettingsAndBook(const std::string &file) {
    TSettingsValues values;
    values.LocalPort = LocalPort;
    values.LocalBind = LocalBind;
    values.BridgeHost = BridgeHost;
    values.BridgePort = BridgePort;
    values.KassaId = KassaId;
    values.BridgeTls = BridgeTls;
    return WriteSettingsValues(values, file) && WriteAlsoRunning(file) && SaveComputers(file) && SaveOwnPorts(file);
}

} // namespace

std::string SettingsFilePath() {
    return ActivePath.empty() ? BesideProgramPath() : ActivePath;
}

bool SettingsInPerUserFile() {
    return ActiveIsPerUser;
}

void OverrideSettingsFilePath(const std::string &path) {
    SettingsPathOverride = path;
    ActivePath.clear();
    ActiveIsPerUser = false;
}

void LoadSettings() {
    WriteFailure.clear();
    PlaceNotice.clear();
    ChoosePlace(BesideProgramPath());
    std::string path = ActivePath;

    TSettingsValues values = ReadSettingsFile(path);
    PasswordUnreadable = !RevealBridgePassword(values);
    LocalPort = values.LocalPort;
    BridgeHost = values.BridgeHost;
    BridgePort = values.BridgePort;
    KassaId = values.KassaId;
    BridgePassword = values.BridgePassword;
    LocalBind = values.LocalBind;
    KeepAlive = values.KeepAlive;
    BridgeTls = values.BridgeTls;
    LogSettings = values.Log;

    AlsoRunning = SplitAlsoRunning(ReadIniString(AlsoRunningEntry.Section, AlsoRunningEntry.Key, "", path));

    if (!FileExists(path))
        SaveWithFallback(WriteFirstStartEntries);
    if (!LoadComputers(ActivePath, KassaId))
        SaveWithFallback(SaveComputers);
    LoadOwnPorts(ActivePath);
}

bool SaveAlsoRunning() {
    return SaveWithFallback(WriteAlsoRunning);
}

bool BridgePasswordUnreadable() {
    return PasswordUnreadable;
}

bool SaveSettings() {
    return SaveWithFallback(WriteSettingsAndBook);
}

bool SaveBridgePassword(const std::string &password) {
    std::string protectedText;
    if (!password.empty() && !ProtectPassword(password, protectedText)) {
        WriteFailure = "CryptProtectData: " + WindowsErrorText(GetLastError()) + "\n";
        return false;
    }
    bool saved = SaveWithFallback([&](const std::string &path) {
        bool written = protectedText.empty() ? RemoveIniKey(BridgePasswordProtectedEntry, path)
                                             : WriteIniString(BridgePasswordProtectedEntry, protectedText, path);
        return written && RemoveIniKey(BridgePasswordEntry, path);
    });
    if (saved) {
        BridgePassword = password;
        PasswordUnreadable = false;
    }
    return saved;
}

std::string SettingsPlaceNotice() {
    return PlaceNotice;
}

std::string SettingsWriteFailure() {
    return WriteFailure;
}
