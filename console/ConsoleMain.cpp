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
#include "TunnelSet.h"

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

// "session" for a single tunnel, "session ID" for one of several.
std::string SessionHead(const char *AWord, const std::string &AKassaId, bool ASeveral) {
    return ASeveral ? std::string(AWord) + " " + AKassaId : std::string(AWord);
}

void PrintLiveSessions(const TTunnelSet &ATunnels) {
    ATunnels.ForEach([&](const TTunnelSet::TRunning &tunnel) {
        for (const TSessionView &session : tunnel.Engine->Sessions())
            if (session.Live)
                PrintConsoleLine(
                    LiveSessionLine(SessionHead("session", tunnel.Computer.Id, ATunnels.Count() > 1), session));
    });
}

// One line for a single tunnel, as it always was; for several a line each, named by the ID, and their total.
void PrintStats(const std::string &AHead, const std::vector<TTunnelReading> &AReadings) {
    if (AReadings.size() == 1) {
        PrintConsoleLine(StatsLine(AHead.c_str(), AReadings.front().Stats));
        return;
    }
    for (const TTunnelReading &reading : AReadings)
        PrintConsoleLine(StatsLine((AHead + " " + reading.Computer.Id).c_str(), reading.Stats));
    PrintConsoleLine(StatsLine((AHead + " total").c_str(), TotalOf(AReadings)));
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
    // The computers to run, each with the port it runs on as its own.
    std::vector<TComputer> computers;
    if (options.Tunnels.empty() || options.HasId) {
        if (settings.LocalPort < 1 || settings.LocalPort > 65535)
            return Fail(kExitBadUsage, EntryName(LocalPortEntry) + " in " + options.ConfigPath +
                                           " must be from 1 to 65535, not " + std::to_string(settings.LocalPort));
        if (settings.KassaId.empty())
            return Fail(kExitBadUsage, "no computer ID: set " + EntryName(KassaIdEntry) + " in " + options.ConfigPath +
                                           " or pass --id");
        computers.push_back({settings.KassaId, "", settings.LocalPort});
    }
    for (const auto &given : options.Tunnels) {
        if (given.second == settings.LocalPort && !computers.empty())
            return Fail(kExitBadUsage, "--tunnel: port " + std::to_string(given.second) + " is the port of --id");
        // One computer has one tunnel at a time, as in the program: a second start would stop the first.
        for (const TComputer &earlier : computers)
            if (earlier.Id == given.first)
                return Fail(kExitBadUsage, "--tunnel: the ID \"" + given.first + "\" is given to two tunnels");
        computers.push_back({given.first, "", given.second});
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
    TTunnelSet tunnels;
    tunnels.OnLog = logLine;
    if (options.Sessions)
        tunnels.OnSessionEnded = [several = computers.size() > 1](const TComputer &AComputer,
                                                                  const TSessionView &ASession) {
            PrintConsoleLine(EndedSessionLine(SessionHead("session_end", AComputer.Id, several), ASession));
        };
    for (const TComputer &computer : computers) {
        const TTunnelSettings tunnel = TunnelSettingsFor(settings, computer);
        try {
            tunnels.Start(computer, tunnel);
        } catch (const EIdException &failure) {
            std::string whose = computers.size() > 1 ? " for ID \"" + computer.Id + "\"" : "";
            return Fail(kExitFailed,
                        "cannot start the tunnel" + whose + ": " + failure.ClassName() + ": " + failure.what());
        }
        logLine("Tunnel for ID \"" + computer.Id + "\" listening on " + tunnel.LocalBind + ":" +
                std::to_string(tunnel.LocalPort) + ", bridge " + tunnel.BridgeHost + ":" +
                std::to_string(tunnel.BridgePort) + (tunnel.Tls.Enabled ? " over TLS" : "") + "; Ctrl+C stops it.");
    }
    if (options.StatsSeconds == 0)
        WaitForStopRequest();
    else
        while (!WaitForStopRequest(options.StatsSeconds * 1000)) {
            if (options.Sessions)
                PrintLiveSessions(tunnels);
            PrintStats("stats", tunnels.Readings());
        }
    std::string stopFailure;
    PrintStats("summary", tunnels.StopAll(stopFailure));
    if (!stopFailure.empty())
        return Fail(kExitFailed, "stopping the tunnel: " + stopFailure);
    return 0;
}
