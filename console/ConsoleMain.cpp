// vornutunel-console: runs one tunnel from the settings file until Ctrl+C or SIGTERM.
//   vornutunel-console [--config PATH] [--id KASSA_ID] [--port LOCAL_PORT] [--bind ADDRESS] [--stats SECONDS]
// With --stats it prints the tunnel's counters every SECONDS seconds; on exit it always prints them once more.
// Exit codes: 0 stopped on request, 1 the tunnel failed to start or to stop, 2 bad arguments or settings.
#include <cstdio>
#include <ctime>
#include <string>

#include "ConsoleOptions.h"
#include "ConsolePlatform.h"
#include "ProgramPath.h"
#include "SettingsValues.h"
#include "VornuAdminTunel.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitBadUsage = 2;

int Fail(int ACode, const std::string &AMessage) {
    std::fprintf(stderr, "vornutunel-console: %s\n", AMessage.c_str());
    return ACode;
}

// "HEAD: open=.. sessions=.. ..." with exact integers, so scripts can read it; the last failed join, if any, at the
// end, its text on one line.
std::string StatsLine(const char *AHead, const TTunnelStats &AStats) {
    std::string line =
        std::string(AHead) + ": open=" + std::to_string(AStats.SessionsOpen) +
        " sessions=" + std::to_string(AStats.SessionsTotal) + " refused=" + std::to_string(AStats.SessionsRefused) +
        " unreachable=" + std::to_string(AStats.SessionsUnreachable) +
        " to_bridge=" + std::to_string(AStats.BytesToBridge) + " from_bridge=" + std::to_string(AStats.BytesFromBridge);
    if (AStats.LastFailure.empty())
        return line;
    std::time_t at = std::chrono::system_clock::to_time_t(AStats.LastFailureTime);
    std::tm local = LocalCalendarTime(at);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    line += std::string(" last_failure_at=") + stamp + " last_failure=";
    for (char c : AStats.LastFailure)
        if (static_cast<unsigned char>(c) >= 32)
            line += c;
        else if (line.back() != ' ')
            line += ' ';
    return line;
}

} // namespace

int main(int argc, char **argv) {
    TConsoleOptions options;
    options.ConfigPath = ProgramFolder() + SettingsFileName;
    std::string error = ParseArguments(argc, argv, options);
    if (!error.empty())
        return Fail(kExitBadUsage, error);
    if (!IsReadableRegularFile(options.ConfigPath))
        return Fail(kExitBadUsage, "cannot read the settings file " + options.ConfigPath +
                                       ": it must be a regular file this user may read");
    if (!HoldsAnySetting(options.ConfigPath))
        std::fprintf(stderr,
                     "vornutunel-console: warning: %s holds none of the [local] and [bridge] settings; starting with "
                     "the defaults\n",
                     options.ConfigPath.c_str());

    TSettingsValues settings = ReadSettingsFile(options.ConfigPath);
    if (options.HasId)
        settings.KassaId = TrimBlanks(options.KassaId);
    if (options.LocalPort != 0)
        settings.LocalPort = options.LocalPort;
    if (!options.LocalBind.empty())
        settings.LocalBind = options.LocalBind;
    if (settings.LocalPort < 1 || settings.LocalPort > 65535)
        return Fail(kExitBadUsage, EntryName(LocalPortEntry) + " in " + options.ConfigPath +
                                       " must be from 1 to 65535, not " + std::to_string(settings.LocalPort));
    if (settings.KassaId.empty())
        return Fail(kExitBadUsage,
                    "no computer ID: set " + EntryName(KassaIdEntry) + " in " + options.ConfigPath + " or pass --id");
    if (!settings.BridgeTls.Fingerprint.empty() && NormalisedFingerprint(settings.BridgeTls.Fingerprint).empty())
        return Fail(kExitBadUsage, EntryName(BridgeTlsFingerprintEntry) + " in " + options.ConfigPath +
                                       " must be the certificate's SHA-256: 64 hex digits, colons allowed");
    if (std::string reason; !RevealPassword(settings, reason))
        return Fail(kExitBadUsage,
                    EntryName(BridgePasswordProtectedEntry) + " in " + options.ConfigPath + " " + reason);

    PrepareStopRequest();
    TVornuAdminTunelServer tunnel(settings.LocalPort, settings.BridgeHost, settings.BridgePort, settings.KassaId,
                                  settings.BridgePassword, settings.LocalBind);
    tunnel.OnLog = PrintConsoleLine;
    tunnel.KeepAlive = settings.KeepAlive;
    tunnel.Tls = settings.BridgeTls;
    try {
        tunnel.Start();
    } catch (const EIdException &failure) {
        return Fail(kExitFailed,
                    std::string("cannot start the tunnel: ") + failure.ClassName() + ": " + failure.what());
    }
    PrintConsoleLine("Tunnel for ID \"" + settings.KassaId + "\" listening on " + settings.LocalBind + ":" +
                     std::to_string(settings.LocalPort) + ", bridge " + settings.BridgeHost + ":" +
                     std::to_string(settings.BridgePort) + (settings.BridgeTls.Enabled ? " over TLS" : "") +
                     "; Ctrl+C stops it.");
    if (options.StatsSeconds == 0)
        WaitForStopRequest();
    else
        while (!WaitForStopRequest(options.StatsSeconds * 1000))
            PrintConsoleLine(StatsLine("stats", tunnel.Stats()));
    try {
        tunnel.Stop();
    } catch (const EIdException &failure) {
        PrintConsoleLine(StatsLine("summary", tunnel.Stats()));
        return Fail(kExitFailed, std::string("stopping the tunnel: ") + failure.ClassName() + ": " + failure.what());
    }
    PrintConsoleLine(StatsLine("summary", tunnel.Stats()));
    return 0;
}
