#include "ReusedThreads.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "SessionThread.h"
#include "WakeSignal.h"

// Lives as long as its longest-lived thread, so a thread that outlasts the object still finds it.
struct TReusedThreads::TState {
    int MaxWaiting;
    std::chrono::milliseconds WaitTime;
    std::mutex Lock;
    std::condition_variable JobHandedOver;
    std::deque<std::function<void()>> Jobs; // handed over, not yet taken
    int Waiting = 0;                        // threads waiting for a job
    bool Closed = false;
};

TReusedThreads::TReusedThreads(int AMaxWaiting, std::chrono::milliseconds AWaitTime)
    : FState(std::make_shared<TState>()) {
    FState->MaxWaiting = AMaxWaiting;
    FState->WaitTime = AWaitTime;
}

TReusedThreads::~TReusedThreads() {
    {
        std::lock_guard<std::mutex> guard(FState->Lock);
        FState->Closed = true;
    }
    FState->JobHandedOver.notify_all();
}

void TReusedThreads::Run(std::function<void()> AJob) {
    {
        // Every handed-over job has a waiting thread of its own: a waiting thread leaves only once Jobs is empty.
        std::unique_lock<std::mutex> lock(FState->Lock);
        if (FState->Waiting > static_cast<int>(FState->Jobs.size())) {
            FState->Jobs.push_back(std::move(AJob));
            lock.unlock();
            FState->JobHandedOver.notify_one();
            return;
        }
    }
    StartSessionThread([state = FState, job = std::move(AJob)]() mutable { Work(std::move(state), std::move(job)); });
}

int TReusedThreads::Waiting() const {
    std::lock_guard<std::mutex> guard(FState->Lock);
    return FState->Waiting;
}

void TReusedThreads::Work(std::shared_ptr<TState> AState, std::function<void()> AJob) {
    TWakeSignalStore signals; // the sessions this thread runs share its wake signals
    for (;;) {
        AJob();
        AJob = nullptr;
        std::unique_lock<std::mutex> lock(AState->Lock);
        if (AState->Closed || AState->Waiting - static_cast<int>(AState->Jobs.size()) >= AState->MaxWaiting)
            return;
        ++AState->Waiting;
        AState->JobHandedOver.wait_for(lock, AState->WaitTime,
                                       [&AState] { return !AState->Jobs.empty() || AState->Closed; });
        --AState->Waiting;
        if (AState->Jobs.empty())
            return;
        AJob = std::move(AState->Jobs.front());
        AState->Jobs.pop_front();
    }
}

TReusedThreads &TReusedThreads::Engine() {
    // Never destroyed: waiting threads may outlive every static object, and the process's end ends them.
    static TReusedThreads *threads = new TReusedThreads(8, std::chrono::seconds(5));
    return *threads;
}
