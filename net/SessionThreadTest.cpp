#include <gtest/gtest.h>

#include <atomic>
#include <system_error>

#include "SessionThread.h"
#include "TestLatch.h"
#include "TestPeer.h"

namespace {

// Each session runs on two threads, and a 32-bit process has little address space for their stacks. Under Wine,
// which gives every thread at least 1 MiB of stack and 1 MiB of its own, 1500 threads fit only with small stacks and
// the large address space; on Windows small stacks alone leave room for many thousands.
TEST(SessionThread, FifteenHundredRunAtOnce) {
    constexpr int kThreads = 1500;
    TTestLatch allRunning(kThreads), release, allEnded(kThreads);
    int started = 0;
    std::string failure;
    try {
        for (; started < kThreads; ++started)
            StartSessionThread([&] {
                allRunning.CountDown();
                release.Wait(12 * kTestWaitMs);
                allEnded.CountDown();
            });
    } catch (const std::system_error &error) {
        failure = error.what();
    }
    const bool running = started == kThreads && allRunning.Wait(12 * kTestWaitMs);
    release.CountDown();
    for (int unstarted = started; unstarted < kThreads; ++unstarted)
        allEnded.CountDown();
    EXPECT_TRUE(allEnded.Wait(12 * kTestWaitMs)) << "the threads keep the test's locals in use";
    EXPECT_TRUE(running) << started << " threads started; " << failure;
}

} // namespace
