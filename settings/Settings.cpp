#include "Settings.h"
#include "ComputerBook.h"

#include <windows.h>
#include <vector>

int LocalPort = 0;
int BridgePort = 0;
std::string BridgeHost;
std::string KassaId;
std::string BridgePassword;

namespace {

const char SettingsFileName[] = "vornutuneladmin.ini";
std::string SettingsPathOverride;

std::string ModuleFileName() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length < buffer.size())
            return std::string(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

bool FileExists(const std::string &path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void WriteIniString(const char *section, const char *key, const std::string &value, const std::string &file) {
    WritePrivateProfileStringA(section, key, value.c_str(), file.c_str());
}

// Every setting the program writes; the password is the administrator's to write by hand.
void WriteSettingsValues(const TSettingsValues &values, const std::string &file) {
    WriteIniString("local", "port", std::to_string(values.LocalPort), file);
    WriteIniString("bridge", "host", values.BridgeHost, file);
    WriteIniString("bridge", "port", std::to_string(values.BridgePort), file);
    WriteIniString("bridge", "kassa_id", values.KassaId, file);
}

} // namespace

std::string SettingsFilePath() {
    if (!SettingsPathOverride.empty())
        return SettingsPathOverride;
    std::string module = ModuleFileName();
    return module.substr(0, module.find_last_of("\\:") + 1) + SettingsFileName;
}

void OverrideSettingsFilePath(const std::string &path) {
    SettingsPathOverride = path;
}

void LoadSettings() {
    std::string path = SettingsFilePath();
    TSettingsValues values = ReadSettingsFile(path);
    LocalPort = values.LocalPort;
    BridgeHost = values.BridgeHost;
    BridgePort = values.BridgePort;
    KassaId = values.KassaId;
    BridgePassword = values.BridgePassword;

    if (!FileExists(path))
        WriteSettingsValues(TSettingsValues{}, path);
    LoadComputers(path);
}

void SaveSettings() {
    std::string path = SettingsFilePath();
    TSettingsValues values;
    values.LocalPort = LocalPort;
    values.BridgeHost = BridgeHost;
    values.BridgePort = BridgePort;
    values.KassaId = KassaId;
    WriteSettingsValues(values, path);
    SaveComputers(path);
}
