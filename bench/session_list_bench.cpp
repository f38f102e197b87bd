// vornu-bench-sessions: what listing a tunnel's sessions costs, and what it costs the relay.
//   vornu-bench-sessions [LIVE_SESSIONS]   (1000 unless given)
// Lists LIVE_SESSIONS live sessions and a full ended list many times, beside reading the tunnel's totals; then counts
// how many relay-sized counter updates a few threads make with and without a reader listing all the while.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "SessionList.h"

namespace {

using TClock = std::chrono::steady_clock;

double Milliseconds(TClock::duration ADuration) {
    return std::chrono::duration<double, std::milli>(ADuration).count();
}

template <class TCall> void Time(const char *AName, int ARounds, TCall ACall) {
    std::vector<double> times;
    for (int round = 0; round < ARounds; ++round) {
        const auto start = TClock::now();
        ACall();
        times.push_back(Milliseconds(TClock::now() - start));
    }
    std::sort(times.begin(), times.end());
    std::printf("%-34s median %8.3f ms   p99 %8.3f ms   max %8.3f ms\n", AName, times[times.size() / 2],
                times[times.size() * 99 / 100], times.back());
}

// Updates per second of ARelays threads adding one receive's bytes to their sessions' counters, for AFor.
double RelayRate(std::vector<std::shared_ptr<TLiveSession>> &ASessions, int ARelays, std::chrono::milliseconds AFor,
                 const std::function<void()> &AReader) {
    std::atomic<bool> running{true};
    std::atomic<std::uint64_t> updates{0};
    std::vector<std::thread> relays;
    for (int r = 0; r < ARelays; ++r)
        relays.emplace_back([&, r] {
            std::uint64_t mine = 0;
            for (std::size_t at = r; running.load(std::memory_order_relaxed); at = (at + ARelays) % ASessions.size()) {
                ASessions[at]->BytesToBridge.fetch_add(65536, std::memory_order_relaxed);
                ++mine;
            }
            updates += mine;
        });
    std::thread reader([&] {
        while (running.load(std::memory_order_relaxed) && AReader)
            AReader();
    });
    std::this_thread::sleep_for(AFor);
    running = false;
    for (std::thread &relay : relays)
        relay.join();
    reader.join();
    return updates / std::chrono::duration<double>(AFor).count();
}

} // namespace

int main(int argc, char **argv) {
    const int live = argc > 1 ? std::atoi(argv[1]) : 1000;
    auto counters = std::make_shared<TTunnelCounters>();
    auto list = std::make_shared<TSessionList>(counters);
    std::vector<std::unique_ptr<TTcpConnection>> connections;
    std::vector<std::shared_ptr<TLiveSession>> sessions;
    for (std::size_t i = 0; i < TSessionList::kEndedKept; ++i) {
        connections.push_back(std::make_unique<TTcpConnection>());
        list->Begin(*connections.back(), "192.168.10.20:" + std::to_string(40000 + i))->SetRunEnd(
            TSessionEnd::Refused, "DENIED computer not reachable");
    }
    for (int i = 0; i < live; ++i) {
        connections.push_back(std::make_unique<TTcpConnection>());
        sessions.push_back(list->Begin(*connections.back(), "192.168.10.21:" + std::to_string(20000 + i)));
        sessions.back()->SetState(TSessionState::Relaying);
        sessions.back()->BytesToBridge = 1000 + i;
    }
    std::printf("%d live sessions, %zu ended\n", live, list->Snapshot().size() - live);
    Time("list every session (Snapshot)", 500, [&] { list->Snapshot(); });
    Time("tunnel totals (Stats)", 500, [&] { list->Stats(); });
    const auto period = std::chrono::milliseconds(1000);
    const double alone = RelayRate(sessions, 4, period, nullptr);
    const double listed = RelayRate(sessions, 4, period, [&] { list->Snapshot(); });
    std::printf("relay counter updates/s, 4 threads: alone %.3g, while listing nonstop %.3g (ratio %.2f)\n", alone,
                listed, listed / alone);
    return 0;
}
