/*
 * Checks that a lent wake signal comes back lowered and is reused while a store exists, and that
 * signals lent together stay separate, by seeing whether waits on an idle socket are woken or time
 * out.
 */
#include <gtest/gtest.h>

#include "WakeSignal.h"

namespace {

// A listening socket with nothing to accept: never readable, so a wait on it ends only by its time or its wake-up.
class TQuietSocket {
public:
    TQuietSocket() : FSocket(open_tcp_socket()) {
        // Port 0 lets the system pick a free port, so no fixed port can be in use already.
        TIpv4Endpoint loopback{};
        EXPECT_EQ(0, resolve_ipv4("127.0.0.1", 0, loopback));
        EXPECT_TRUE(bind_socket(FSocket, loopback) && listen_socket(FSocket, 1));
    }
    ~TQuietSocket() { close_socket(FSocket); }
    TWaitResult Wait(const TWakeSignal &AWake) const {
        return wait_socket(FSocket, TWaitFor::Readable, 50, AWake.Handle());
    }

private:
    socket_t FSocket;
};

TEST(ThreadWakeSignal, ComesBackLoweredForItsNextUseAndTwoLentAtOnceDiffer) {
    TQuietSocket quiet;
    TWakeSignalStore store;
    TWakeSignal *first = nullptr;
    {
        TThreadWakeSignal lent;
        ASSERT_NE(invalid_socket, lent->Handle());
        lent->Raise();
        EXPECT_EQ(TWaitResult::Woken, quiet.Wait(*lent.Get()));
        // Kept for the address comparison below and never dereferenced, since lent ends with this
        // block.
        first = lent.Get();
    }
    // Order matters: again is built first and gets the returned signal, so beside, built while
    // again still holds it, needs another.
    TThreadWakeSignal again, beside;
    EXPECT_EQ(first, again.Get()) << "the thread made it once";
    EXPECT_NE(again.Get(), beside.Get());
    EXPECT_FALSE(again->Raised());
    EXPECT_EQ(TWaitResult::TimedOut, quiet.Wait(*again.Get())) << "a wait must not end at once on an old raise";
    again->Raise();
    EXPECT_EQ(TWaitResult::Woken, quiet.Wait(*again.Get()));
    EXPECT_EQ(TWaitResult::TimedOut, quiet.Wait(*beside.Get()));
}

TEST(ThreadWakeSignal, WithoutAStoreEachIsItsOwn) {
    TQuietSocket quiet;
    {
        TThreadWakeSignal lent;
        lent->Raise();
    }
    // Built after the raised one is gone, so a leftover raise would show here as Woken instead of
    // a 50 ms timeout.
    TThreadWakeSignal fresh;
    EXPECT_FALSE(fresh->Raised());
    EXPECT_EQ(TWaitResult::TimedOut, quiet.Wait(*fresh.Get()));
}

} // namespace
