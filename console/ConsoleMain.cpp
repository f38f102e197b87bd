// vornutunel-console: runs one tunnel from the settings file until Ctrl+C or SIGTERM.
//   vornutunel-console [--config PATH] [--id KASSA_ID] [--port LOCAL_PORT]
// Exit codes: 0 stopped on request, 1 the tunnel failed to start or to stop, 2 bad arguments or settings.
#include <cstdio>
#include <fstream>
#include <string>

#include "ConsolePlatform.h"
#include "SettingsValues.h"
#include "VornuAdminTunel.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitBadUsage = 2;
constexpr char kUsage[] = "usage: vornutunel-console [--config PATH] [--id KASSA_ID] [--port LOCAL_PORT]";

struct TConsoleOptions {
    std::string ConfigPath;
    bool HasId = false;
    std::string KassaId;
    int LocalPort = 0; // 0: as the file says
};

int Fail(int ACode, const std::string &AMessage) {
    std::fprintf(stderr, "vornutunel-console: %s\n", AMessage.c_str());
    return ACode;
}

// A whole decimal number from 1 to 65535, or 0.
int ParsePort(const std::string &AText) {
    if (AText.empty() || AText.size() > 5 || AText.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    int port = std::stoi(AText);
    return port <= 65535 ? port : 0;
}

// Returns an error text, empty when the arguments are fine.
std::string ParseArguments(int argc, char **argv, TConsoleOptions &AOptions) {
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option != "--config" && option != "--id" && option != "--port")
            return "unknown argument \"" + option + "\"; " + kUsage;
        if (i + 1 >= argc)
            return option + " needs a value; " + kUsage;
        std::string value = argv[++i];
        if (option == "--config")
            AOptions.ConfigPath = value;
        else if (option == "--id") {
            AOptions.HasId = true;
            AOptions.KassaId = value;
        } else if ((AOptions.LocalPort = ParsePort(value)) == 0)
            return "--port needs a number from 1 to 65535, not \"" + value + "\"";
    }
    return std::string();
}

} // namespace

int main(int argc, char **argv) {
    TConsoleOptions options;
    options.ConfigPath = ExecutableDirectory() + "vornutuneladmin.ini";
    std::string error = ParseArguments(argc, argv, options);
    if (!error.empty())
        return Fail(kExitBadUsage, error);
    if (!std::ifstream(options.ConfigPath))
        return Fail(kExitBadUsage, "cannot read the settings file " + options.ConfigPath);

    TSettingsValues settings = ReadSettingsFile(options.ConfigPath);
    if (options.HasId)
        settings.KassaId = TrimBlanks(options.KassaId);
    if (options.LocalPort != 0)
        settings.LocalPort = options.LocalPort;
    if (settings.LocalPort < 1 || settings.LocalPort > 65535)
        return Fail(kExitBadUsage, "local/port in " + options.ConfigPath + " must be from 1 to 65535, not " +
                                       std::to_string(settings.LocalPort));
    if (settings.KassaId.empty())
        return Fail(kExitBadUsage, "no computer ID: set bridge/kassa_id in " + options.ConfigPath + " or pass --id");

    PrepareStopRequest();
    TVornuAdminTunelServer tunnel(settings.LocalPort, settings.BridgeHost, settings.BridgePort, settings.KassaId,
                                  settings.BridgePassword);
    tunnel.OnLog = PrintConsoleLine;
    try {
        tunnel.Start();
    } catch (const EIdException &failure) {
        return Fail(kExitFailed,
                    std::string("cannot start the tunnel: ") + failure.ClassName() + ": " + failure.what());
    }
    PrintConsoleLine("Tunnel for ID \"" + settings.KassaId + "\" listening on port " +
                     std::to_string(settings.LocalPort) + ", bridge " + settings.BridgeHost + ":" +
                     std::to_string(settings.BridgePort) + "; Ctrl+C stops it.");
    WaitForStopRequest();
    try {
        tunnel.Stop();
    } catch (const EIdException &failure) {
        return Fail(kExitFailed, std::string("stopping the tunnel: ") + failure.ClassName() + ": " + failure.what());
    }
    return 0;
}
