/*
 * Keeps the running tunnels in a vector whose order is the start order, since Start appends and a
 * stop erases without reordering. The stopping methods pass through StopWhere, which takes the
 * picked tunnels out of the vector before it waits for their engines. Start first clears the port
 * and the computer by that same path. StopOrThrow rethrows a stop's failure, while StopAll turns
 * it into text.
 */
#include "TunnelSet.h"

TTunnelStats TotalOf(const std::vector<TTunnelReading> &AReadings) {
    // A single reading is returned whole, with its last failure's text and time, which the sum
    // below leaves at their defaults.
    if (AReadings.size() == 1)
        return AReadings.front().Stats;
    TTunnelStats total;
    for (const TTunnelReading &reading : AReadings) {
        AddCounts(total, reading.Stats);
        // The first failing reading sets both flags and later ones are skipped: with readings
        // fine, refused, TLS failure, the total says refused.
        if (reading.Stats.LastJoinFailed && !total.LastJoinFailed) {
            total.LastJoinFailed = true;
            total.LastFailureRefused = reading.Stats.LastFailureRefused;
            total.LastFailureTls = reading.Stats.LastFailureTls;
        }
    }
    return total;
}

TTunnelSet::~TTunnelSet() {
    // Whoever listens may be gone by now.
    OnStopped = nullptr;
    std::string ignored;
    StopAll(ignored);
}

const TTunnelSet::TRunning *TTunnelSet::ForComputer(const std::string &AId) const {
    for (const TRunning &tunnel : FTunnels)
        if (tunnel.Computer.Id == AId)
            return &tunnel;
    return nullptr;
}

const TTunnelSet::TRunning *TTunnelSet::OnPort(int APort) const {
    for (const TRunning &tunnel : FTunnels)
        if (tunnel.Port == APort)
            return &tunnel;
    return nullptr;
}

bool TTunnelSet::Displaces(const std::string &AId, int APort) const {
    return OnPort(APort) || ForComputer(AId);
}

std::vector<TTunnelReading> TTunnelSet::StopWhere(const std::function<bool(const TRunning &)> &AWanted,
                                                  std::exception_ptr &AFailure) {
    std::vector<TRunning> stopping;
    for (auto tunnel = FTunnels.begin(); tunnel != FTunnels.end();)
        if (AWanted(*tunnel)) {
            // The move hands the engine over to the local list, so the emptied entry can be erased
            // without stopping anything.
            stopping.push_back(std::move(*tunnel));
            tunnel = FTunnels.erase(tunnel);
        } else
            ++tunnel;
    if (stopping.empty())
        return {};
    // Done before the wait: when one of two tunnels leaves, the remaining one stops naming its
    // computer at once.
    NameComputersInLog();
    std::vector<TVornuAdminTunelServer *> engines;
    for (const TRunning &tunnel : stopping)
        engines.push_back(tunnel.Engine.get());
    // The failure is kept rather than thrown here, so the last readings are still taken and
    // OnStopped still runs for each tunnel.
    try {
        TVornuAdminTunelServer::StopTogether(engines);
    } catch (...) {
        AFailure = std::current_exception();
    }
    std::vector<TTunnelReading> last;
    for (const TRunning &tunnel : stopping) {
        last.push_back({tunnel.Computer, tunnel.Port, tunnel.Engine->Stats()});
        if (OnStopped)
            OnStopped(tunnel);
    }
    // The engines are destroyed with the local list on return, so a pointer OnStopped received
    // must not be kept.
    return last;
}

bool TTunnelSet::StopOrThrow(const std::function<bool(const TRunning &)> &AWanted) {
    std::exception_ptr failure;
    const bool stopped = !StopWhere(AWanted, failure).empty();
    if (failure)
        std::rethrow_exception(failure);
    return stopped;
}

bool TTunnelSet::StopDisplaced(const std::string &AId, int APort) {
    // One start can displace two tunnels: with a on 5000 and b on 5001, starting b on 5000 stops
    // both.
    return StopOrThrow([&](const TRunning &t) { return t.Port == APort || t.Computer.Id == AId; });
}

unsigned TTunnelSet::Start(const TComputer &AComputer, const TTunnelSettings &ASettings) {
    try {
        StopDisplaced(AComputer.Id, ASettings.LocalPort);
    } catch (const EIdException &) {
        // Out of the set all the same; its sessions finish on their own.
    }
    // Taken before the engine starts, so a failed start uses up its number too: if start 2 fails,
    // the next one is 3.
    const unsigned number = ++FStarts;
    auto engine = std::make_unique<TVornuAdminTunelServer>(ASettings);
    engine->OnLog = OnLog;
    // The new tunnel is not in the set yet, so one already there makes two.
    engine->NameComputerInLog(!FTunnels.empty());
    // The callback and the number are copied into the engine, so the notice does not reach back
    // into the set from the listener's thread.
    if (OnListenerLost)
        engine->OnListenerFailed = [lost = OnListenerLost, number] { lost(number); };
    if (OnSessionEnded)
        engine->OnSessionEnded = [ended = OnSessionEnded, AComputer](const TSessionView &ASession) {
            ended(AComputer, ASession);
        };
    // A throw here leaves the new tunnel out of the set and destroys its engine, but the displaced
    // tunnels stay stopped.
    engine->Start();
    FTunnels.push_back({AComputer, ASettings.LocalPort, number, std::move(engine)});
    // A second tunnel makes the first one name its computer as well.
    NameComputersInLog();
    return number;
}

bool TTunnelSet::Stop(const std::string &AId) {
    return StopOrThrow([&](const TRunning &t) { return t.Computer.Id == AId; });
}

bool TTunnelSet::StopNumber(unsigned ANumber) {
    return StopOrThrow([&](const TRunning &t) { return t.Number == ANumber; });
}

std::vector<TTunnelReading> TTunnelSet::StopAll(std::string &AFailure) {
    std::exception_ptr failure;
    std::vector<TTunnelReading> last = StopWhere([](const TRunning &) { return true; }, failure);
    AFailure.clear();
    // Rethrown only to tell the failure's type, which decides the class name put before the text.
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const EIdException &e) {
        AFailure = std::string(e.ClassName()) + ": " + e.what();
    } catch (const std::exception &e) {
        AFailure = std::string("Exception: ") + e.what();
    }
    return last;
}

void TTunnelSet::ForEach(const std::function<void(const TRunning &)> &AVisit) const {
    for (const TRunning &tunnel : FTunnels)
        AVisit(tunnel);
}

std::vector<std::string> TTunnelSet::StartOrder() const {
    std::vector<std::string> ids;
    for (const TRunning &tunnel : FTunnels)
        ids.push_back(tunnel.Computer.Id);
    return ids;
}

std::vector<TTunnelReading> TTunnelSet::Readings() const {
    std::vector<TTunnelReading> readings;
    for (const TRunning &tunnel : FTunnels)
        readings.push_back({tunnel.Computer, tunnel.Port, tunnel.Engine->Stats()});
    return readings;
}

TTunnelStats TTunnelSet::Total() const {
    return TotalOf(Readings());
}

void TTunnelSet::NameComputersInLog() {
    for (TRunning &tunnel : FTunnels)
        tunnel.Engine->NameComputerInLog(FTunnels.size() > 1);
}
