/*
 * Gathers the log lines of a tunnel in one vector, so that a test can list, count, clear or await
 * them while other threads add more. Waiting and counting share one match, and each added line
 * wakes the waiters.
 */
#pragma once
// Collects a tunnel's log lines for tests, from any thread.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "TestPeer.h"
#include "VornuAdminTunel.h"

class TLogCollector {
public:
    // The returned function keeps a bare pointer to this object, which must therefore outlive its
    // last call.
    TLogEvent Sink() {
        return [this](const std::string &ALine) {
            std::lock_guard<std::mutex> guard(FLock);
            FLines.push_back(ALine);
            FAdded.notify_all();
        };
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(FLock);
        return FLines;
    }
    // Waits until ACount lines end with AText.
    bool WaitFor(const std::string &AText, int ACount = 1, int ATimeoutMs = kTestWaitMs) {
        std::unique_lock<std::mutex> lock(FLock);
        return FAdded.wait_for(lock, std::chrono::milliseconds(ATimeoutMs),
                               [&] { return CountLocked(AText) >= ACount; });
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(FLock);
        FLines.clear();
    }
    int Count(const std::string &AText) {
        std::lock_guard<std::mutex> guard(FLock);
        return CountLocked(AText);
    }

private:
    // Call with FLock held. The end of a line is compared: "b" matches "a b", not "b c".
    int CountLocked(const std::string &AText) const {
        int count = 0;
        for (const auto &line : FLines)
            count += line.size() >= AText.size() && line.compare(line.size() - AText.size(), AText.size(), AText) == 0;
        return count;
    }
    std::mutex FLock;
    std::condition_variable FAdded;
    std::vector<std::string> FLines;
};
