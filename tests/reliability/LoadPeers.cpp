/*
 * Supplies both ends of a tunnel test and the means to run many sessions at once. A client session
 * sends a reproducible slice of a shared random pattern, the bridge returns what reaches it, and
 * the client compares the two. Failures travel as text, with an empty string for success, so the
 * spreading function can count them from several threads under one lock. CPU counters are read
 * before and after a run, and their differences become percentages.
 */
#include "LoadPeers.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kPatternSize = 1 << 20;
constexpr int kPeerWaitMs = 60000; // generous: the far side may be a loaded Wine

} // namespace

// The lambda captures this, and FBridge is declared last in the class, so the atomics that Serve
// uses are already initialized when the bridge is constructed.
TEchoBridge::TEchoBridge() : FBridge([this](TTestSocket &ATunnelSide, int) { Serve(ATunnelSide); }) {}

void TEchoBridge::Serve(TTestSocket &ATunnelSide) {
    ATunnelSide.SetTimeout(kPeerWaitMs);
    Received += ATunnelSide.ReadLine(kPeerWaitMs).size();
    if (Refuse) {
        ATunnelSide.Send("NO_SUCH_KASSA\r\n");
        ATunnelSide.ShutdownSend();
        ATunnelSide.ReadFor(2000); // until the tunnel closes: closing with its bytes unread would reset
        return;
    }
    ATunnelSide.Send("OK\r\n");
    // Read once per session: a later change of SilenceLimitMs affects only sessions that have yet
    // to reach this line.
    ATunnelSide.SetTimeout(SilenceLimitMs);
    char buffer[65536];
    while (std::size_t got = ATunnelSide.Receive(buffer, sizeof buffer)) {
        Received += got;
        ATunnelSide.Send(buffer, got);
    }
    ATunnelSide.ShutdownSend();
}

std::string SessionBytes(std::size_t ALength, unsigned ASeed) {
    static const std::string pattern = RandomBytes(2 * kPatternSize, 20261218);
    std::string bytes;
    bytes.reserve(ALength);
    std::size_t at = (ASeed * 7919u) % kPatternSize;
    while (bytes.size() < ALength) {
        // The start stays below kPatternSize and a part is at most kPatternSize, so the slice
        // always fits in the doubled pattern and append never cuts it short.
        std::size_t part = std::min(ALength - bytes.size(), kPatternSize);
        bytes.append(pattern, at, part);
        // Each further block starts 4099 bytes on, so blocks differ: seed 2 starts them at 15838,
        // 19937, 24036 and so on.
        at = (at + 4099) % kPatternSize;
    }
    return bytes;
}

testing::AssertionResult SameBytes(const std::string &AExpected, const std::string &AActual) {
    if (AExpected == AActual)
        return testing::AssertionSuccess();
    // When one string is a prefix of the other, this ends at the shorter size.
    std::size_t at = 0;
    while (at < AExpected.size() && at < AActual.size() && AExpected[at] == AActual[at])
        ++at;
    return testing::AssertionFailure() << AActual.size() << " bytes where " << AExpected.size()
                                       << " were expected, the same up to byte " << at;
}

void TConnectGate::Enter() {
    std::unique_lock<std::mutex> lock(FLock);
    // The predicate is checked again under the lock after each wakeup, so a spurious one takes no
    // slot.
    FFreed.wait(lock, [this] { return FFree > 0; });
    --FFree;
}

void TConnectGate::Leave() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        ++FFree;
    }
    FFreed.notify_one();
}

std::string EchoSession(int APort, std::size_t ALength, unsigned ASeed, TConnectGate *AGate) {
    // Left once, at the first bytes back or at the end, however the session ends.
    struct TGatePass {
        TConnectGate *Gate;
        explicit TGatePass(TConnectGate *AGate) : Gate(AGate) {
            if (Gate)
                Gate->Enter();
        }
        void Leave() {
            if (Gate)
                Gate->Leave();
            // Clearing the pointer turns later calls into no-ops; the read loop calls Leave after
            // every chunk, and the destructor calls it again.
            Gate = nullptr;
        }
        ~TGatePass() { Leave(); }
    } pass(AGate);
    try {
        const std::string sent = SessionBytes(ALength, ASeed);
        TTestSocket client = TTestSocket::Connect(APort, "127.0.0.1", kPeerWaitMs);
        client.SetTimeout(kPeerWaitMs);
        std::string received;
        received.reserve(ALength);
        bool sentAll = true;
        int sendError = 0;
        std::thread writer([&] {
            if (!(sentAll = client.SendAll(sent)))
                sendError = last_socket_error();
        });
        char buffer[65536];
        std::string readFailure;
        // Caught here because unwinding past the still joinable writer would call std::terminate.
        try {
            while (received.size() < ALength) {
                std::size_t got = client.Receive(buffer, std::min(sizeof buffer, ALength - received.size()));
                if (got == 0)
                    break;
                received.append(buffer, got);
                pass.Leave();
            }
        } catch (const std::exception &AError) {
            readFailure = AError.what();
        }
        // The writer holds references to these locals, so it must end before sentAll and sendError
        // are read.
        writer.join();
        const std::string got = " (" + std::to_string(received.size()) + " of " + std::to_string(ALength) +
                                " bytes back, local port " + std::to_string(local_port(client.Handle())) + ")";
        if (!readFailure.empty())
            return readFailure + got;
        if (!sentAll)
            return "send failed, error " + std::to_string(sendError) + got;
        if (received.size() != ALength)
            return "closed" + got;
        if (received != sent)
            return "bytes changed on the way";
        return "";
    } catch (const std::exception &AError) {
        return AError.what();
    }
}

namespace {

// The machine's CPU counters in clock ticks: all of them, stolen and idle.
void ReadCpuTicks(unsigned long long &ATotal, unsigned long long &AStolen, unsigned long long &AIdle) {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    stat >> cpu;
    ATotal = AStolen = AIdle = 0;
    unsigned long long ticks;
    // Field 4 is idle and field 8 is steal; the guest fields after them are already counted in
    // user time. An unreadable file leaves all three at 0.
    for (int field = 1; field <= 8 && stat >> ticks; ++field) {
        ATotal += ticks;
        if (field == 4)
            AIdle = ticks;
        if (field == 8)
            AStolen = ticks;
    }
}

} // namespace

TMachineLoad::TMachineLoad() {
    ReadCpuTicks(FTotal, FStolen, FIdle);
}

std::string TMachineLoad::Text() const {
    unsigned long long total, stolen, idle;
    ReadCpuTicks(total, stolen, idle);
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    // The 1 avoids dividing by zero when no tick has passed. With 200 ticks gone, 10 stolen and
    // 146 idle give 5 % and 73 %.
    const double ticks = total > FTotal ? static_cast<double>(total - FTotal) : 1;
    char text[96];
    std::snprintf(text, sizeof text, "load average %.1f, CPU stolen by the host %.0f %%, idle %.0f %%", load,
                  100 * static_cast<double>(stolen - FStolen) / ticks, 100 * static_cast<double>(idle - FIdle) / ticks);
    return text;
}

TRunResult RunSpread(int ACount, int AThreads, const std::function<std::string(int)> &ASession) {
    const TMachineLoad machine;
    TRunResult result;
    std::mutex lock;
    std::atomic<int> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < AThreads; ++t)
        threads.emplace_back([&] {
            for (int run; (run = next++) < ACount;) {
                // Runs outside the lock so sessions overlap. It must return its failures, as an
                // exception leaving the thread would end the program.
                std::string failure = ASession(run);
                std::lock_guard<std::mutex> guard(lock);
                if (failure.empty()) {
                    ++result.Succeeded;
                } else if (result.Failed++ == 0) {
                    // First by time of finishing, not by lowest run number.
                    result.FirstFailure = "session " + std::to_string(run) + ": " + failure;
                }
            }
        });
    for (auto &thread : threads)
        thread.join();
    result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.Machine = machine.Text();
    return result;
}
