#include "Settings.h"
#include "ComputerBook.h"
#include "PasswordProtection.h"
#include "ProgramPath.h"

#include <windows.h>
#include <shlobj.h>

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

namespace {

// The per-user file's place below %APPDATA%.
const std::string PerUserFile = std::string("\\VornuTunel\\") + SettingsFileName;
std::string SettingsPathOverride;
std::string ActivePath; // the file in use; empty until LoadSettings has chosen
bool ActiveIsPerUser = false;
bool PasswordUnreadable = false;
std::string WriteFailure;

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

std::string SystemErrorText(DWORD error) {
    char *text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   error, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string result = text ? TrimBlanks(text) : "";
    LocalFree(text);
    return result.empty() ? "помилка " + std::to_string(error) : result;
}

// Records why writing at path failed, from the system's last error.
bool NoteFailure(const std::string &path) {
    DWORD error = GetLastError();
    WriteFailure += path + ": " + SystemErrorText(error ? error : ERROR_ACCESS_DENIED) + "\n";
    return false;
}

// The folder accepts a new file, and the file, when there is one, opens for writing.
bool CanWrite(const std::string &file) {
    // A file of our own, gone again at its close (GetTempFileName is not used: Wine's reports success even when the
    // file could not be made).
    std::string probe = FolderOf(file) + "vornutuneladmin-" + std::to_string(GetCurrentProcessId()) + ".probe";
    HANDLE made = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (made == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(made);
    if (!FileExists(file))
        return true;
    HANDLE handle = CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(handle);
    return true;
}

// Moves to the per-user file. It starts as a copy of `from`, unless `keepEarlier` and a per-user file of an earlier
// run is there (it is then the newer one).
bool UsePerUserFile(const std::string &from, bool keepEarlier) {
    std::string target = PerUserPath();
    if (target.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return NoteFailure("%APPDATA%" + PerUserFile);
    }
    std::string folder = FolderOf(target);
    folder.pop_back();
    if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return NoteFailure(target);
    if (!(keepEarlier && FileExists(target)) && FileExists(from)) {
        if (!CopyFileA(from.c_str(), target.c_str(), FALSE))
            return NoteFailure(target);
        SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL); // a read-only original gives a read-only copy
    }
    if (!CanWrite(target))
        return NoteFailure(target);
    ActivePath = target;
    ActiveIsPerUser = true;
    return true;
}

// Runs one save on the file in use; when that fails beside the executable, moves to the per-user file and runs it
// again there.
bool SaveWithFallback(const std::function<bool(const std::string &)> &save) {
    WriteFailure.clear();
    if (ActivePath.empty())
        ActivePath = BesideProgramPath();
    if (save(ActivePath))
        return true;
    NoteFailure(ActivePath);
    if (ActiveIsPerUser || !UsePerUserFile(ActivePath, false))
        return false;
    if (!save(ActivePath))
        return NoteFailure(ActivePath);
    WriteFailure.clear();
    return true;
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
    return WriteSettingsValues(values, file) && SaveComputers(file);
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
    std::string beside = BesideProgramPath();
    ActivePath = beside;
    ActiveIsPerUser = false;
    WriteFailure.clear();
    if (!CanWrite(beside)) {
        NoteFailure(beside);
        if (UsePerUserFile(beside, true))
            WriteFailure.clear();
    }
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

    if (!FileExists(path))
        SaveWithFallback(WriteFirstStartEntries);
    if (!LoadComputers(ActivePath, KassaId))
        SaveWithFallback(SaveComputers);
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
        WriteFailure = "CryptProtectData: " + SystemErrorText(GetLastError()) + "\n";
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

std::string SettingsWriteFailure() {
    return WriteFailure;
}
