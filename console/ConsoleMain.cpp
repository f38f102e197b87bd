// vornutunel-console: runs the tunnel of the settings file, or the tunnels given, until Ctrl+C or SIGTERM.
//   vornutunel-console [--config PATH] [--id KASSA_ID] [--port LOCAL_PORT] [--bind ADDRESS] [--stats SECONDS]
//                      [--sessions] [--tunnel KASSA_ID:LOCAL_PORT]... [--log-folder PATH]
// Without --tunnel it runs the tunnel for --id (or the file's kassa_id) on --port (or the file's port). Each --tunnel
// adds one on a port of its own; with --tunnel the file's tunnel runs only when --id is given.
// With --stats it prints the counters every SECONDS seconds, a line per tunnel and, for several, their total; on
// exit it always prints them once more. With --sessions each of those prints is followed by a line per live session,
// and each session that ends prints its one line as it ends.
// Exit codes: 0 stopped on request, 1 the tunnel failed to start or to stop, 2 bad arguments or settings.
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ConsoleOptions.h"
#include "ConsolePlatform.h"
#include "LogFile.h"
#include "ProgramPath.h"
#include "SessionLines.h"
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
    return line + " last_failure_at=" + stamp + " last_failure=" + OnOneLine(AStats.LastFailure);
}

struct TConsoleTunnel {
    std::string KassaId;
    int LocalPort;
    std::unique_ptr<TVornuAdminTunelServer> Server;
};

// "session" for a single tunnel, "session ID" for one of several.
std::string SessionHead(const char *AWord, const std::string &AKassaId, bool ASeveral) {
    return ASeveral ? std::string(AWord) + " " + AKassaId : std::string(AWord);
}

void PrintLiveSessions(const std::vector<TConsoleTunnel> &ATunnels) {
    for (const TConsoleTunnel &tunnel : ATunnels)
        for (const TSessionView &session : tunnel.Server->Sessions())
            if (session.Live)
                PrintConsoleLine(LiveSessionLine(SessionHead("session", tunnel.KassaId, ATunnels.size() > 1), session));
}

// One line for a single tunnel, as it always was; for several a line each, named by the ID, and their total. With
// ASessions the live sessions' lines come first.
void PrintStats(const std::string &AHead, const std::vector<TConsoleTunnel> &ATunnels, bool ASessions) {
    if (ASessions)
        PrintLiveSessions(ATunnels);
    if (ATunnels.size() == 1) {
        PrintConsoleLine(StatsLine(AHead.c_str(), ATunnels.front().Server->Stats()));
        return;
    }
    TTunnelStats total;
    for (const TConsoleTunnel &tunnel : ATunnels) {
        TTunnelStats stats = tunnel.Server->Stats();
        PrintConsoleLine(StatsLine((AHead + " " + tunnel.KassaId).c_str(), stats));
        AddCounts(total, stats);
    }
    PrintConsoleLine(StatsLine((AHead + " total").c_str(), total));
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
    TLogFile logFile; // before the tunnels, so that it outlives every thread that logs
    std::vector<TConsoleTunnel> tunnels;
    if (options.Tunnels.empty() || options.HasId) {
        if (settings.LocalPort < 1 || settings.LocalPort > 65535)
            return Fail(kExitBadUsage, EntryName(LocalPortEntry) + " in " + options.ConfigPath +
                                           " must be from 1 to 65535, not " + std::to_string(settings.LocalPort));
        if (settings.KassaId.empty())
            return Fail(kExitBadUsage, "no computer ID: set " + EntryName(KassaIdEntry) + " in " + options.ConfigPath +
                                           " or pass --id");
        tunnels.push_back({settings.KassaId, settings.LocalPort, nullptr});
    }
    for (const auto &given : options.Tunnels) {
        if (given.second == settings.LocalPort && !tunnels.empty())
            return Fail(kExitBadUsage, "--tunnel: port " + std::to_string(given.second) + " is the port of --id");
        tunnels.push_back({given.first, given.second, nullptr});
    }
    if (!settings.BridgeTls.Fingerprint.empty() && NormalisedFingerprint(settings.BridgeTls.Fingerprint).empty())
        return Fail(kExitBadUsage, EntryName(BridgeTlsFingerprintEntry) + " in " + options.ConfigPath +
                                       " must be the certificate's SHA-256: 64 hex digits, colons allowed");
    if (std::string reason; !RevealPassword(settings, reason))
        return Fail(kExitBadUsage,
                    EntryName(BridgePasswordProtectedEntry) + " in " + options.ConfigPath + " " + reason);

    PrepareStopRequest();
    // The day's file beside stdout, when a folder is given (on Windows by default).
    const TLogSettings &log = settings.Log;
    logFile.Start(LogFileOptions(log.Enabled || !options.LogFolder.empty(),
                                 options.LogFolder.empty() ? log.Folder : options.LogFolder, log.MaxFileMb,
                                 log.KeepDays, log.MaxTotalMb),
                  PrintConsoleLine);
    const TLogEvent logLine = [&logFile](const std::string &ALine) {
        PrintConsoleLine(ALine);
        logFile.Add(ALine);
    };
    for (TConsoleTunnel &tunnel : tunnels) {
        tunnel.Server =
            std::make_unique<TVornuAdminTunelServer>(tunnel.LocalPort, settings.BridgeHost, settings.BridgePort,
                                                     tunnel.KassaId, settings.BridgePassword, settings.LocalBind);
        tunnel.Server->OnLog = logLine;
        tunnel.Server->KeepAlive = settings.KeepAlive;
        tunnel.Server->Tls = settings.BridgeTls;
        tunnel.Server->NameComputerInLog(tunnels.size() > 1);
        if (options.Sessions)
            tunnel.Server->OnSessionEnded = [head = SessionHead("session_end", tunnel.KassaId, tunnels.size() > 1)](
                                                const TSessionView &ASession) {
                PrintConsoleLine(EndedSessionLine(head, ASession));
            };
        try {
            tunnel.Server->Start();
        } catch (const EIdException &failure) {
            std::string whose = tunnels.size() > 1 ? " for ID \"" + tunnel.KassaId + "\"" : "";
            return Fail(kExitFailed,
                        "cannot start the tunnel" + whose + ": " + failure.ClassName() + ": " + failure.what());
        }
        logLine("Tunnel for ID \"" + tunnel.KassaId + "\" listening on " + settings.LocalBind + ":" +
                std::to_string(tunnel.LocalPort) + ", bridge " + settings.BridgeHost + ":" +
                std::to_string(settings.BridgePort) + (settings.BridgeTls.Enabled ? " over TLS" : "") +
                "; Ctrl+C stops it.");
    }
    if (options.StatsSeconds == 0)
        WaitForStopRequest();
    else
        while (!WaitForStopRequest(options.StatsSeconds * 1000))
            PrintStats("stats", tunnels, options.Sessions);
    std::string stopFailure;
    for (TConsoleTunnel &tunnel : tunnels) {
        try {
            tunnel.Server->Stop();
        } catch (const EIdException &failure) {
            if (stopFailure.empty())
                stopFailure = std::string(failure.ClassName()) + ": " + failure.what();
        }
    }
    PrintStats("summary", tunnels, options.Sessions);
    if (!stopFailure.empty())
        return Fail(kExitFailed, "stopping the tunnel: " + stopFailure);
    return 0;
}
