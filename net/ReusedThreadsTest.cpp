/*
 * Checks when a job gets a waiting thread, when it gets a new one and when threads end. Thread ids
 * show reuse, a gathering point proves that jobs overlap, and a process-wide counter, raised as a
 * thread exits, shows endings. Pool state changes on other threads, so the tests poll for it up to
 * a deadline.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "ReusedThreads.h"

namespace {

using namespace std::chrono;
constexpr auto kDeadline = seconds(10);

// Counts the threads that ran a job of a test and have ended since.
std::atomic<int> EndedThreads{0};
struct TEndNotice {
    ~TEndNotice() { ++EndedThreads; }
};
// The thread_local object is destroyed at thread exit, so a thread counts once however many jobs
// call this.
void NoteThreadEnd() {
    thread_local TEndNotice notice;
    (void)notice;
}

bool WaitUntil(const std::function<bool()> &ACondition) {
    const auto deadline = steady_clock::now() + kDeadline;
    while (!ACondition()) {
        if (steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

// Lets jobs wait until a given number of them run at the same time.
class TGathering {
public:
    explicit TGathering(int AExpected) : FExpected(AExpected) {}
    bool Arrive() {
        std::unique_lock<std::mutex> lock(FLock);
        ++FArrived;
        FAllThere.notify_all();
        // False when the others did not come in time. The last to arrive finds the condition
        // already true and does not wait.
        return FAllThere.wait_for(lock, kDeadline, [this] { return FArrived >= FExpected; });
    }

private:
    std::mutex FLock;
    std::condition_variable FAllThere;
    int FArrived = 0;
    const int FExpected;
};

// Returns once the job has set its value, which may be before its thread waits again; callers that
// count on reuse must poll Waiting first.
std::thread::id RunAndWait(TReusedThreads &AThreads) {
    std::promise<std::thread::id> ran;
    std::future<std::thread::id> id = ran.get_future();
    AThreads.Run([&ran] { ran.set_value(std::this_thread::get_id()); });
    return id.get();
}

TEST(ReusedThreads, AFinishedJobsThreadRunsTheNextJob) {
    TReusedThreads threads(2, kDeadline);
    const std::thread::id first = RunAndWait(threads);
    // Without this the second job could come too early and be given a new thread.
    ASSERT_TRUE(WaitUntil([&] { return threads.Waiting() == 1; }));
    EXPECT_EQ(first, RunAndWait(threads));
}

TEST(ReusedThreads, JobsRunningAtOnceHaveAThreadEach) {
    TReusedThreads threads(2, kDeadline);
    RunAndWait(threads);
    ASSERT_TRUE(WaitUntil([&] { return threads.Waiting() == 1; }));
    // One job goes to the waiting thread, the others to new ones; none waits for another to end.
    constexpr int kJobs = 4;
    // If a job were queued behind another, fewer than four would arrive, and Arrive would return
    // false after the deadline.
    TGathering gathering(kJobs);
    std::mutex lock;
    std::set<std::thread::id> ids;
    std::atomic<int> together{0};
    for (int i = 0; i < kJobs; ++i)
        threads.Run([&] {
            if (gathering.Arrive())
                ++together;
            std::lock_guard<std::mutex> guard(lock);
            ids.insert(std::this_thread::get_id());
        });
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        // Each job raises together before it adds its id, so with four ids present that count is
        // final.
        return ids.size() == size_t(kJobs);
    })) << "each job on a thread of its own";
    EXPECT_EQ(kJobs, together.load()) << "every job ran while the others did";
}

TEST(ReusedThreads, ThreadsBeyondTheLimitEndAndWaitingOnesEndWithTheirTimeOrThePool) {
    // The counter is shared by the whole process, so only differences from this value mean
    // anything.
    const int endedBefore = EndedThreads;
    {
        // Waiting time is 100 seconds, far beyond the 10 second polls, so a thread seen to end
        // here did not end by its time running out.
        TReusedThreads threads(1, kDeadline * 10);
        // Holds both jobs until they overlap, which forces two threads; with room for one to wait,
        // the other must end.
        TGathering gathering(2);
        for (int i = 0; i < 2; ++i)
            threads.Run([&gathering] {
                NoteThreadEnd();
                gathering.Arrive();
            });
        EXPECT_TRUE(WaitUntil([&] { return EndedThreads == endedBefore + 1; })) << "one thread beyond the limit";
        EXPECT_TRUE(WaitUntil([&] { return threads.Waiting() == 1; }));
    }
    EXPECT_TRUE(WaitUntil([&] { return EndedThreads == endedBefore + 2; })) << "the pool's end ends its waiting thread";

    TReusedThreads briefly(1, milliseconds(20));
    briefly.Run(NoteThreadEnd);
    EXPECT_TRUE(WaitUntil([&] { return EndedThreads == endedBefore + 3; })) << "waited its time and ended";
    // No polling needed: a thread takes itself off the waiting count before it exits and raises
    // EndedThreads.
    EXPECT_EQ(0, briefly.Waiting());
}

} // namespace
