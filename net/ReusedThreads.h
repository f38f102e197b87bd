#pragma once
// Threads that wait a while for their next job once their job is done, instead of ending. Starting a session or the
// forward half of one then hands the job to a waiting thread rather than creating a thread, and the creation, its
// first scheduling and the end of a thread leave the path of a session's first bytes. Every job still has a thread of
// its own for as long as it runs: a job never waits for another to finish. A thread keeps the wake signals of the
// sessions it runs (TWakeSignalStore) until it ends.
#include <chrono>
#include <functional>
#include <memory>

class TReusedThreads {
public:
    // At most AMaxWaiting threads wait for a job, each for at most AWaitTime; the others end with their job.
    TReusedThreads(int AMaxWaiting, std::chrono::milliseconds AWaitTime);
    // Ends the waiting threads; threads busy with a job end when it returns.
    ~TReusedThreads();
    TReusedThreads(const TReusedThreads &) = delete;
    TReusedThreads &operator=(const TReusedThreads &) = delete;

    // Runs AJob on a waiting thread, or on a new one when none waits; throws std::system_error when no thread can be
    // made. The job's captures are released before its thread waits for the next job.
    void Run(std::function<void()> AJob);
    int Waiting() const;

    // The engine's threads: the sessions and their forward halves.
    static TReusedThreads &Engine();

private:
    struct TState;
    static void Work(std::shared_ptr<TState> AState, std::function<void()> AJob);
    std::shared_ptr<TState> FState;
};
