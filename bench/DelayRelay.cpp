/*
 * Relays TCP connections to one address and holds every chunk back for a fixed time. RunDelayRelay
 * gives each client a detached thread, on which Carry connects onwards and runs two
 * DelayedDirection objects, one for each way. Inside each, Read stamps and queues chunks while
 * Write sends them when due, and the queue under lock_ is the state they share. The end of a
 * stream travels through that same queue, so a close cannot overtake data.
 */
#include "DelayRelay.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "TestPeer.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// One direction of one connection: a reader stamps each chunk with the time it may go on, a writer sends it then.
class DelayedDirection {
public:
    DelayedDirection(int from, int to, Clock::duration delay, Clock::time_point earliest)
        : from_(from), to_(to), delay_(delay), earliest_(earliest) {}

    // Reads on the calling thread and writes on a second one. The join is needed because the
    // writer uses this object until its loop ends.
    void Run() {
        std::thread writer([this] { Write(); });
        Read();
        writer.join();
    }

private:
    struct Chunk {
        Clock::time_point due;
        std::string bytes; // empty: the end, passed on as a half-close (or a reset when reset is set)
        bool reset = false;
    };

    void Read() {
        char buffer[65536];
        for (;;) {
            ssize_t got = recv(from_, buffer, sizeof buffer, 0);
            // With a 50 ms delay and a client taken on at 0 ms, earliest_ is 100 ms: a chunk read
            // at 10 ms is due at 150 ms, one read at 130 ms at 180 ms. Due times never go
            // backwards, so the writer need only look at the front of the queue.
            Chunk chunk{std::max(Clock::now(), earliest_) + delay_, {}, got < 0};
            if (got > 0)
                chunk.bytes.assign(buffer, static_cast<size_t>(got));
            {
                std::lock_guard<std::mutex> guard(lock_);
                queue_.push_back(std::move(chunk));
            }
            ready_.notify_one();
            if (got <= 0)
                return;
        }
    }

    void Write() {
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock<std::mutex> guard(lock_);
                ready_.wait(guard, [this] { return !queue_.empty(); });
                chunk = std::move(queue_.front());
                queue_.pop_front();
            }
            // Sleeps without the lock, so the reader can go on queueing and the delay does not
            // hold up later chunks.
            std::this_thread::sleep_until(chunk.due);
            if (chunk.bytes.empty()) {
                if (chunk.reset) {
                    linger off{1, 0};
                    setsockopt(to_, SOL_SOCKET, SO_LINGER, &off, sizeof off);
                    // Also wakes the opposite direction, whose recv is blocked on this same
                    // socket.
                    shutdown(to_, SHUT_RDWR);
                } else {
                    // Only the sending side is closed; the opposite direction can still deliver
                    // its data.
                    shutdown(to_, SHUT_WR);
                }
                return;
            }
            for (size_t sent = 0; sent < chunk.bytes.size();) {
                ssize_t moved = send(to_, chunk.bytes.data() + sent, chunk.bytes.size() - sent, MSG_NOSIGNAL);
                if (moved <= 0) {
                    shutdown(from_, SHUT_RDWR); // the far side is gone: the reader ends too
                    return;
                }
                sent += static_cast<size_t>(moved);
            }
        }
    }

    // Borrowed descriptors: Carry and its caller own the sockets and keep them until both
    // directions have finished.
    const int from_, to_;
    const Clock::duration delay_;
    const Clock::time_point earliest_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<Chunk> queue_;
};

// The project's sockets are non-blocking; the relay's threads block on theirs.
void MakeBlocking(int socket) {
    // Clears just this one flag. On a non-blocking socket recv would fail whenever no data was
    // waiting, and Read would take that for a broken connection.
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) & ~O_NONBLOCK);
}

void Carry(int client, const std::string &toHost, int toPort, Clock::duration oneWay) {
    // Taken before the onward connect, so the time that connect needs counts towards the round
    // trip instead of adding to it.
    const Clock::time_point established = Clock::now() + 2 * oneWay;
    TTestSocket upstream = TTestSocket::Connect(toPort, toHost);
    const int server = static_cast<int>(upstream.Handle());
    MakeBlocking(client);
    MakeBlocking(server);
    int on = 1;
    // Otherwise small chunks could wait for earlier ones to be acknowledged, on top of the
    // intended delay.
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    DelayedDirection up(client, server, oneWay, established), down(server, client, oneWay, established);
    std::thread back([&] { down.Run(); });
    up.Run();
    back.join();
}

} // namespace

void RunDelayRelay(int listenPort, const std::string &toHost, int toPort, int oneWayMs) {
    TTestListener listener(listenPort, "127.0.0.1", 128);
    const Clock::duration oneWay = std::chrono::milliseconds(oneWayMs);
    for (;;) {
        TTestSocket accepted = listener.Accept(kNoTimeLimit);
        if (!accepted.Valid())
            continue;
        // The thread's copy of the pointer keeps the client socket open until Carry has returned.
        auto client = std::make_shared<TTestSocket>(std::move(accepted));
        std::thread([client, toHost, toPort, oneWay] {
            // An exception leaving a thread would end the whole process; this way a failed onward
            // connect costs one client only.
            try {
                Carry(static_cast<int>(client->Handle()), toHost, toPort, oneWay);
            } catch (const std::exception &failure) {
                std::fprintf(stderr, "delay relay: %s\n", failure.what());
            }
        }).detach();
    }
}

} // namespace bench
