#pragma once
// Counts down from ACount; waiters go on once it reaches zero. Tests wait on it instead of sleeping.
#include <chrono>
#include <condition_variable>
#include <mutex>

class TTestLatch {
public:
    explicit TTestLatch(int ACount = 1) : FCount(ACount) {}
    void CountDown() {
        std::lock_guard<std::mutex> guard(FLock);
        if (FCount > 0 && --FCount == 0)
            FReached.notify_all();
    }
    bool Wait(int ATimeoutMs) {
        std::unique_lock<std::mutex> lock(FLock);
        return FReached.wait_for(lock, std::chrono::milliseconds(ATimeoutMs), [this] { return FCount == 0; });
    }

private:
    std::mutex FLock;
    std::condition_variable FReached;
    int FCount;
};
