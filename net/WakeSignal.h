#pragma once
// Wake signals: what ends a connection's wait from another thread, and where a thread keeps them between sessions.
#include <atomic>
#include <memory>
#include <vector>

#include "SocketShim.h"

// Ends at once the waits of the reads tied to it, raised from any thread; once raised it stays raised. Without a
// handle (none could be made) those waits fall back to slices of kCloseNoticeMs.
class TWakeSignal {
public:
    TWakeSignal() : FHandle(open_wake()) {}
    ~TWakeSignal() {
        if (FHandle != invalid_socket)
            close_wake(FHandle);
    }
    TWakeSignal(const TWakeSignal &) = delete;
    TWakeSignal &operator=(const TWakeSignal &) = delete;

    void Raise() {
        if (!FRaised.exchange(true) && FHandle != invalid_socket)
            raise_wake(FHandle);
    }
    bool Raised() const { return FRaised; }
    socket_t Handle() const { return FHandle; }
    // For the signal's next use; only while nothing is tied to it and no wait watches it.
    void Lower() {
        if (FRaised.exchange(false) && FHandle != invalid_socket)
            lower_wake(FHandle);
    }

private:
    const socket_t FHandle;
    std::atomic<bool> FRaised{false};
};

// Keeps, for as long as it lives, the wake signals given back on the thread that made it, so that a thread running one
// session after another makes its signals once (a signal costs system calls to make, on Windows a socket). Placed at
// the base of such a thread, and closed there: not by a thread-exit hook, which Windows runs under the loader lock.
class TWakeSignalStore {
public:
    TWakeSignalStore();
    ~TWakeSignalStore();
    TWakeSignalStore(const TWakeSignalStore &) = delete;
    TWakeSignalStore &operator=(const TWakeSignalStore &) = delete;

private:
    friend class TThreadWakeSignal;
    std::vector<std::unique_ptr<TWakeSignal>> FSpares;
    TWakeSignalStore *FOuter;
};

// A lowered wake signal from the calling thread's store, given back to it when this goes; a fresh one, closed when
// this goes, on a thread without a store. Made and destroyed on the same thread.
class TThreadWakeSignal {
public:
    TThreadWakeSignal();
    ~TThreadWakeSignal();
    TThreadWakeSignal(const TThreadWakeSignal &) = delete;
    TThreadWakeSignal &operator=(const TThreadWakeSignal &) = delete;

    TWakeSignal *operator->() const { return FSignal.get(); }
    TWakeSignal *Get() const { return FSignal.get(); }

private:
    std::unique_ptr<TWakeSignal> FSignal;
};
