#pragma once
// The tunnels a program runs: at most one on a port and one for a computer, kept in the order they were started.
// The program's window and the console runner both own their tunnels through it. One thread uses a set; the engines
// it holds may be read from any thread as their own header says.
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TunnelLog.h"
#include "TunnelSettings.h"
#include "TunnelStats.h"
#include "VornuAdminTunel.h"

// One reading of a running tunnel: its computer, its port and its counters.
struct TTunnelReading {
    TComputer Computer;
    int Port;
    TTunnelStats Stats;
};

// Several tunnels' counters added up, one tunnel's as they are: the bridge is in trouble when it is for any of them,
// refused as the first of those says.
TTunnelStats TotalOf(const std::vector<TTunnelReading> &AReadings);

class TTunnelSet {
public:
    // One running tunnel: the computer it serves, the port it listens on, the number of its start (counted from 1, so
    // a late notice about a tunnel that is gone never reaches one started after it) and its engine.
    struct TRunning {
        TComputer Computer;
        int Port;
        unsigned Number;
        std::unique_ptr<TVornuAdminTunelServer> Engine;
    };

    TTunnelSet() = default;
    // Stops every tunnel as StopAll does; a failure is swallowed here.
    ~TTunnelSet();
    TTunnelSet(const TTunnelSet &) = delete;
    TTunnelSet &operator=(const TTunnelSet &) = delete;

    // Given to every tunnel started afterwards.
    TLogEvent OnLog;
    // Called on a listener thread with the start's number once that tunnel's listening socket has failed and could
    // not be made again; the tunnel stays in the set until StopNumber.
    std::function<void(unsigned ANumber)> OnListenerLost;
    // Given to every tunnel started afterwards: called on a session's thread with each session that has ended.
    std::function<void(const TComputer &AComputer, const TSessionView &ASession)> OnSessionEnded;
    // Called with each tunnel once it has stopped, before it leaves the set for good: the last look at its sessions.
    std::function<void(const TRunning &ATunnel)> OnStopped;

    // Whether starting AId on APort would stop a tunnel: the one on that port or the computer's own elsewhere.
    bool Displaces(const std::string &AId, int APort) const;
    // Stops the tunnels a start of AId on APort displaces; false when there was none. Throws the engine's Stop
    // failure once they are out of the set.
    bool StopDisplaced(const std::string &AId, int APort);
    // Stops what the start displaces (a failure of that stop is not reported here: call StopDisplaced first to hear
    // it), then starts the computer's tunnel on ASettings.LocalPort for ASettings.KassaId; returns the start's
    // number. Throws the EIdException family when it does not start, and nothing of it runs then.
    unsigned Start(const TComputer &AComputer, const TTunnelSettings &ASettings);
    // Stops the tunnel of exactly this ID (letter case significant); false when none runs. Throws the engine's Stop
    // failure once it is out of the set.
    bool Stop(const std::string &AId);
    bool StopNumber(unsigned ANumber);
    // Stops every tunnel: all listeners and sessions are closed first, then one wait serves them all. The set is
    // empty afterwards. Returns each tunnel's last reading, taken once it stopped, in start order; AFailure gets the
    // class and text of the failure when sessions outlived the waits ("EIdTerminateThreadsTimeout: ..."), else empty.
    std::vector<TTunnelReading> StopAll(std::string &AFailure);

    bool Empty() const { return FTunnels.empty(); }
    std::size_t Count() const { return FTunnels.size(); }
    // nullptr when none runs.
    const TRunning *ForComputer(const std::string &AId) const;
    const TRunning *OnPort(int APort) const;
    // The most recent start; the set must not be empty.
    const TRunning &Latest() const { return FTunnels.back(); }
    // Each running tunnel in start order.
    void ForEach(const std::function<void(const TRunning &)> &AVisit) const;
    // The computers' IDs in start order, as the settings keep them for the next start: the last is kassa_id.
    std::vector<std::string> StartOrder() const;
    // Each running tunnel's reading, in start order.
    std::vector<TTunnelReading> Readings() const;
    // The counters of every tunnel added up (one tunnel's as they are); the bridge is in trouble when it is for any.
    TTunnelStats Total() const;

private:
    // Takes the tunnels AWanted picks out of the set, then stops them together, and returns their last readings;
    // AFailure gets what the stop threw.
    std::vector<TTunnelReading> StopWhere(const std::function<bool(const TRunning &)> &AWanted,
                                          std::exception_ptr &AFailure);
    // StopWhere, rethrowing its failure; false when it picked none.
    bool StopOrThrow(const std::function<bool(const TRunning &)> &AWanted);
    // Session lines name their computer while several tunnels run.
    void NameComputersInLog();

    std::vector<TRunning> FTunnels;
    unsigned FStarts = 0;
};
