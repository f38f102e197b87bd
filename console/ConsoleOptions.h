#pragma once
// The console runner's command line.
#include <string>
#include <utility>
#include <vector>

struct TConsoleOptions {
    std::string ConfigPath;
    bool HasId = false;
    std::string KassaId;
    int LocalPort = 0;     // 0: as the file says
    std::string LocalBind; // empty: as the file says
    int StatsSeconds = 0;  // 0: counters only on exit
    bool Sessions = false; // --sessions: the live sessions with the counters, and a line for each ended one
    std::string LogFolder; // --log-folder: the day files' folder instead of the file's [log] folder
    // --tunnel ID:PORT, in the order given: tunnels beside (or instead of) the one of --id and the file.
    std::vector<std::pair<std::string, int>> Tunnels;
};

// Reads argv[1..argc) into AOptions; returns an error text, empty when the arguments are fine.
std::string ParseArguments(int argc, const char *const *argv, TConsoleOptions &AOptions);
