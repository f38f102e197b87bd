/*
 * Measures a relay process by driving TCP connections through it to the benchmark target:
 * throughput, latency, session rate, idle cost, memory use and stop time. OpenSession makes each
 * connection, and the first thing sent on it afterwards is a target header that picks what the far
 * end does. Errors inside a measurement end up as the note of a Figure, so the caller can go on
 * with the next one. A run stopped by its time limit still gives a figure, marked through the cut
 * argument of MakeFigure. MeasureStop terminates the process, so it has to be the last measurement
 * made on it.
 */
#include "Measure.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ProcStats.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kChunk = 1 << 20;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Figure Failed(const std::string &why) {
    Figure figure;
    figure.note = why;
    return figure;
}

// Opens sessions that have each made one round trip through the echo target, so they are joined end to end.
std::vector<TTestSocket> OpenEchoSessions(const Row &row, const Settings &settings, int count) {
    std::vector<TTestSocket> sessions;
    for (int i = 0; i < count; ++i) {
        TTestSocket session = OpenSession(row, settings);
        // Echo does not use the count, so 0 will do.
        session.Send(EncodeTargetHeader(TargetMode::Echo, 0) + "x");
        char echo;
        session.ReceiveExactly(&echo, 1);
        sessions.push_back(std::move(session));
    }
    return sessions;
}

// The longest time between two steps of a transfer: a relay that stalls shows here even when its average is good.
class PauseWatch {
public:
    // Steps at 5, 45 and 50 ms after construction give 40 ms. The first step counts from
    // construction, so a slow start shows up as well.
    void Step() {
        Clock::time_point now = Clock::now();
        longestMs_ = std::max(longestMs_, std::chrono::duration<double, std::milli>(now - last_).count());
        last_ = now;
    }
    double LongestMs() const { return longestMs_; }

private:
    Clock::time_point last_ = Clock::now();
    double longestMs_ = 0;
};

// One connection's share of a throughput run; returns the bytes that reached the far side.
uint64_t TransferOne(TTestSocket &session, TargetMode direction, uint64_t bytes, Clock::time_point deadline, bool &cut,
                     PauseWatch &pauses) {
    std::unique_ptr<char[]> buffer(new char[kChunk]());
    session.Send(EncodeTargetHeader(direction, bytes));
    uint64_t done = 0;
    if (direction == TargetMode::Sink) {
        // The byte count is tested first, so a transfer whose last chunk ends past the deadline is
        // complete and not marked as cut.
        while (done < bytes && !(cut = Clock::now() > deadline)) {
            // The last part is shortened to fit: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
            size_t part = static_cast<size_t>(std::min<uint64_t>(kChunk, bytes - done));
            session.Send(buffer.get(), part);
            pauses.Step();
            done += part;
        }
        if (cut)
            session.ShutdownSend(); // fewer bytes than announced: the EOF makes the target answer
        unsigned char answer[8];
        session.ReceiveExactly(reinterpret_cast<char *>(answer),
                               sizeof answer); // includes draining whatever the relay still holds
        pauses.Step();
        // The target's own count is returned, not done, because bytes accepted by send may not
        // have arrived.
        return DecodeCount(answer);
    }
    // Reads the announced count rather than waiting for EOF: a forwarder may keep the client's side open when the
    // target closes (the engine starts a new bridge session then).
    while (done < bytes && !(cut = Clock::now() > deadline)) {
        size_t got = session.Receive(buffer.get(), static_cast<size_t>(std::min<uint64_t>(kChunk, bytes - done)));
        // An early EOF leaves done below the announced count, which MeasureThroughput reports as
        // lost bytes.
        if (got == 0)
            break;
        pauses.Step();
        done += got;
    }
    return done;
}

// A descriptor that becomes readable when the process ends.
struct PidFd {
    explicit PidFd(int pid) : fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}
    ~PidFd() {
        if (fd >= 0)
            close(fd);
    }
    const int fd;
};

} // namespace

// Picks the nearest sample without interpolating: for 200 samples and 0.99, 0.99 * 199 + 0.5 =
// 197.51, so index 197. The vector must be sorted in ascending order and must not be empty, as
// size() - 1 would wrap round.
double Percentile(std::vector<double> &sorted, double fraction) {
    size_t index = static_cast<size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[index];
}

TTestSocket OpenSession(const Row &row, const Settings &settings) {
    TTestSocket session = TTestSocket::Connect(row.port, "127.0.0.1", settings.ioTimeoutMs);
    session.SetTimeout(settings.ioTimeoutMs);
    // Some rows expect a request line and answer with a line of their own before they forward
    // anything.
    if (row.sendsRequest) {
        session.Send("REQ_CONNECT|" + settings.computerId + "|" + settings.password + "\r\n");
        std::string reply = session.ReadLine(settings.ioTimeoutMs);
        // The target stays silent until it has its header, so bytes already buffered behind the
        // reply cannot be target data, and they would be mistaken for it later.
        if (reply.compare(0, 2, "OK") != 0 || session.Buffered() != 0)
            throw std::runtime_error("bridge refused: " + reply);
    }
    return session;
}

// Opens all sessions before the clock starts, then moves an equal share over each on its own
// thread. Needs at least one connection because of the division. longestPauseMs is only ever
// raised, so the caller sets its starting value and can carry it through several runs.
Figure MeasureThroughput(const Row &row, const Settings &settings, TargetMode direction, int connections,
                         double &longestPauseMs) {
    try {
        std::vector<TTestSocket> sessions;
        for (int i = 0; i < connections; ++i)
            sessions.push_back(OpenSession(row, settings));
        // Rounds down: 100 bytes over 3 connections are 33 each. The check for lost bytes
        // therefore compares with 99, not with the configured total.
        const uint64_t share = settings.throughputBytes / static_cast<uint64_t>(connections);
        std::atomic<uint64_t> total{0};
        std::atomic<bool> cut{false};
        // Guards error and also longestPauseMs, which the workers update too.
        std::mutex errorLock;
        std::string error;
        const Clock::time_point start = Clock::now();
        const Clock::time_point deadline = start + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(settings.timeLimitSeconds));
        std::vector<std::thread> workers;
        // Workers keep references into the vector, so it must not change until they are joined.
        for (TTestSocket &session : sessions)
            workers.emplace_back([&] {
                try {
                    // Each worker needs its own flag, because TransferOne writes it on every pass
                    // and would wipe out a true set by another worker.
                    bool mine = false;
                    PauseWatch pauses;
                    total += TransferOne(session, direction, share, deadline, mine, pauses);
                    std::lock_guard<std::mutex> guard(errorLock);
                    longestPauseMs = std::max(longestPauseMs, pauses.LongestMs());
                    if (mine)
                        cut = true;
                } catch (const std::exception &failure) {
                    std::lock_guard<std::mutex> guard(errorLock);
                    error = failure.what();
                }
            });
        for (std::thread &worker : workers)
            worker.join();
        double seconds = SecondsSince(start);
        if (!error.empty())
            return Failed(error);
        // A cut run is short by design, so only a full one is checked for missing bytes.
        if (!cut && total != share * static_cast<uint64_t>(connections))
            return Failed("lost bytes: " + std::to_string(total.load()) + " arrived");
        // Bytes to MiB per second: 1 GiB in 2 s gives 512.
        return MakeFigure(static_cast<double>(total) / (1 << 20) / seconds, cut);
    } catch (const std::exception &failure) {
        return Failed(failure.what());
    }
}

// Times round trips one after the other on a single session. With several pieces the target runs
// in Reply mode and answers only when the whole message is in, so a relay that holds back a small
// piece shows up in the time. pieces must be at least 1.
Latency MeasureLatency(const Row &row, const Settings &settings, size_t messageSize, int pieces) {
    Latency result;
    try {
        TTestSocket session = OpenSession(row, settings);
        session.Send(pieces > 1 ? EncodeTargetHeader(TargetMode::Reply, messageSize)
                                : EncodeTargetHeader(TargetMode::Echo, 0));
        std::string message(messageSize, 'p');
        std::string echo(messageSize, '\0');
        // The last send takes the remainder: 100 bytes in 3 pieces go out as 33, 33 and 34.
        const size_t piece = messageSize / static_cast<size_t>(pieces);
        const int count = pieces > 1 ? settings.splitRequests : settings.pingPongs;
        // A tenth of the count but no more than 200: 1000 rounds get 100 warm-up rounds, 5000 get
        // 200. They run in addition to count and are not recorded.
        const int warmUp = std::min(200, count / 10);
        std::vector<double> micros;
        micros.reserve(static_cast<size_t>(count));
        const Clock::time_point start = Clock::now();
        bool cut = false;
        for (int i = 0; i < warmUp + count; ++i) {
            // The limit covers the warm-up too, and the samples gathered before it are still used.
            if ((cut = SecondsSince(start) > settings.timeLimitSeconds))
                break;
            Clock::time_point sent = Clock::now();
            for (int p = 1; p < pieces; ++p) {
                session.Send(message.data() + (p - 1) * piece, piece);
                // Gives each piece time to leave separately instead of merging with the next. The
                // pauses are part of the measured time, so 3 pieces add at least 1 ms.
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            session.Send(message.data() + (pieces - 1) * piece, messageSize - (pieces - 1) * piece);
            session.ReceiveExactly(&echo[0], messageSize);
            if (i >= warmUp)
                micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        }
        // Happens when the limit runs out during the warm-up; Percentile and back() need at least
        // one sample.
        if (micros.empty())
            throw std::runtime_error("no round trip within the time limit");
        std::sort(micros.begin(), micros.end());
        result.p50 = MakeFigure(Percentile(micros, 0.50), cut);
        result.p99 = MakeFigure(Percentile(micros, 0.99), cut);
        result.max = MakeFigure(micros.back(), cut);
    } catch (const std::exception &failure) {
        result.p50 = result.p99 = result.max = Failed(failure.what());
    }
    return result;
}

// Several threads open and drop sessions until the time or the cap is reached, and the rate is
// taken over all of them.
Figure MeasureSessionsPerSecond(const Row &row, const Settings &settings) {
    std::atomic<int> completed{0}, failures{0};
    std::string firstError;
    std::mutex errorLock;
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < settings.sessionThreads; ++t)
        workers.emplace_back([&] {
            // Threads test the cap before they start a session, so the total can pass it slightly:
            // with a cap of 100 and 8 threads, up to 107.
            while (SecondsSince(start) < settings.sessionSeconds && completed < settings.sessionCap) {
                try {
                    // The returned vector is dropped at once, which closes the session, so each
                    // pass covers opening, one round trip and closing.
                    OpenEchoSessions(row, settings, 1);
                    ++completed;
                } catch (const std::exception &failure) {
                    ++failures;
                    std::lock_guard<std::mutex> guard(errorLock);
                    if (firstError.empty())
                        firstError = failure.what();
                }
            }
        });
    for (std::thread &worker : workers)
        worker.join();
    // Taken after the joins, because sessions finished after the time limit are in completed too.
    double seconds = SecondsSince(start);
    // One failure is enough to withhold the rate, since a figure based on the successful sessions
    // alone would mislead.
    if (failures > 0)
        return Failed(std::to_string(failures.load()) + " failed sessions, first: " + firstError);
    return MakeFigure(completed / seconds);
}

// Adds to the samples of earlier calls, so the sessions can be spread over several turns. After
// the first error further calls do nothing, and Summary reports that error.
void SequentialSamples::Run(const Row &row, const Settings &settings, int sessions) {
    if (!error_.empty())
        return;
    const Clock::time_point start = Clock::now();
    try {
        for (int i = 0; i < sessions; ++i) {
            const Clock::time_point opened = Clock::now();
            TTestSocket session = OpenSession(row, settings);
            session.Send(EncodeTargetHeader(TargetMode::Echo, 0) + "x");
            char echo;
            session.ReceiveExactly(&echo, 1);
            const Clock::time_point joined = Clock::now();
            // The path is joined by now, so this second byte times a bare round trip, while the
            // first one also paid for the connect and any request.
            session.Send("y");
            session.ReceiveExactly(&echo, 1);
            const Clock::time_point answered = Clock::now();
            // Stored only after both round trips have succeeded, which keeps the two lists the
            // same length.
            setupMicros_.push_back(std::chrono::duration<double, std::micro>(joined - opened).count());
            roundTripMicros_.push_back(std::chrono::duration<double, std::micro>(answered - joined).count());
        }
    } catch (const std::exception &failure) {
        // With three sessions stored, the failing one is reported as session 4.
        error_ = "session " + std::to_string(setupMicros_.size() + 1) + ": " + failure.what();
    }
    // Only time spent inside Run is added, so gaps between calls do not lower the rate.
    seconds_ += SecondsSince(start);
}

Sequential SequentialSamples::Summary() const {
    Sequential result;
    if (!error_.empty() || setupMicros_.empty()) {
        result.perSecond = Failed(error_.empty() ? "no session" : error_);
        return result;
    }
    // Takes a copy, because sorting must leave the stored samples as they are in this const
    // method.
    auto summarize = [](std::vector<double> micros) {
        std::sort(micros.begin(), micros.end());
        Latency latency;
        latency.p50 = MakeFigure(Percentile(micros, 0.50));
        latency.p99 = MakeFigure(Percentile(micros, 0.99));
        latency.max = MakeFigure(micros.back());
        return latency;
    };
    result.perSecond = MakeFigure(static_cast<double>(setupMicros_.size()) / seconds_);
    result.setup = summarize(setupMicros_);
    result.roundTrip = summarize(roundTripMicros_);
    return result;
}

// The order matters: memory is read before and after the sessions are opened, and CPU time only
// once they sit idle. The sessions have to stay in scope to the end, or the last reading would no
// longer be of open connections.
Idle MeasureIdle(const Row &row, const Settings &settings) {
    Idle result;
    try {
        double rssBefore = TreeMemoryMiB(row.pid, false);
        std::vector<TTestSocket> sessions = OpenEchoSessions(row, settings, settings.idleSessions);
        // Lets the work of opening the sessions settle before memory is read.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Growth of 5 MiB over 100 sessions gives 51.2 KiB each. Memory may also shrink in
        // between, which counts as 0.
        result.kibPerSession =
            MakeFigure(std::max(0.0, TreeMemoryMiB(row.pid, false) - rssBefore) * 1024 / sessions.size());
        double before = TreeCpuSeconds(row.pid);
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(settings.idleSeconds));
        double used = TreeCpuSeconds(row.pid) - before;
        // Share of one core: 0.05 s of CPU time in 10 s gives 0.5, and several busy threads can go
        // over 100.
        result.cpuPercent = MakeFigure(100 * used / SecondsSince(start));
    } catch (const std::exception &failure) {
        result.cpuPercent = Failed(failure.what());
    }
    return result;
}

// Reads a large transfer slowly while the target sends as fast as it can, to see how much the
// relay stores in between. Growth is noted after an eighth of the bytes and again at the end:
// similar values mean that memory levels off, a much larger second one that it grows with the
// transfer.
Memory MeasureMemory(const Row &row, const Settings &settings) {
    Memory result;
    try {
        // Done first, so that peaks from earlier measurements do not count here.
        ResetPeakMemory(row.pid);
        double base = TreeMemoryMiB(row.pid, false);
        result.base = MakeFigure(base);
        TTestSocket session = OpenSession(row, settings);
        session.Send(EncodeTargetHeader(TargetMode::Source, settings.memoryBytes));
        constexpr size_t kRead = 64 << 10;
        std::unique_ptr<char[]> buffer(new char[kRead]);
        const double bytesPerSecond = settings.slowReaderMiBps * (1 << 20);
        const Clock::time_point start = Clock::now();
        uint64_t done = 0;
        bool cut = false;
        while (done < settings.memoryBytes) {
            if ((cut = SecondsSince(start) > 2 * settings.timeLimitSeconds))
                break;
            // Keeps to the wanted rate: at 2 MiB/s, 4 MiB are due after 2 s, so having them after
            // 1.5 s means a sleep of 0.5 s.
            double ahead = static_cast<double>(done) / bytesPerSecond - SecondsSince(start);
            if (ahead > 0)
                std::this_thread::sleep_for(std::chrono::duration<double>(ahead));
            size_t got = session.Receive(buffer.get(), kRead);
            if (got == 0)
                throw std::runtime_error("closed after " + std::to_string(done) + " bytes");
            uint64_t before = done;
            done += got;
            // True for the one receive that crosses the mark, so the value is taken once.
            if (before < settings.memoryBytes / 8 && done >= settings.memoryBytes / 8)
                result.atEighth = MakeFigure(std::max(0.0, TreeMemoryMiB(row.pid, true) - base));
        }
        result.atEnd = MakeFigure(std::max(0.0, TreeMemoryMiB(row.pid, true) - base), cut);
    } catch (const std::exception &failure) {
        result.atEnd = Failed(failure.what());
    }
    return result;
}

StopTimes MeasureStop(const Row &row, const Settings &settings) {
    StopTimes result;
    try {
        std::vector<TTestSocket> sessions = OpenEchoSessions(row, settings, settings.idleSessions);
        // Opened before the signal goes out, so the exit cannot be missed.
        PidFd process(row.pid);
        if (process.fd < 0)
            throw std::runtime_error("pidfd_open failed");
        // Entry 0 is the process, and session i sits at i + 1.
        std::vector<pollfd> watched{{process.fd, POLLIN, 0}};
        for (TTestSocket &session : sessions)
            watched.push_back({static_cast<int>(session.Handle()), POLLIN, 0});
        const Clock::time_point start = Clock::now();
        kill(row.pid, SIGTERM);
        size_t open = sessions.size();
        bool exited = false;
        while ((!exited || open > 0) && SecondsSince(start) < 15) {
            // Wakes at least every 100 ms, so the 15 s limit is noticed even when nothing happens.
            if (poll(watched.data(), watched.size(), 100) < 0 && errno != EINTR)
                throw std::runtime_error("poll failed");
            for (size_t i = 0; i < watched.size(); ++i) {
                if (watched[i].fd < 0 || watched[i].revents == 0)
                    continue;
                char byte;
                // Readable can mean data or a close: a received byte keeps the session open, while
                // 0 or an error counts as closed. Entry 0 is not a socket and skips the recv.
                if (i > 0 && recv(watched[i].fd, &byte, 1, MSG_DONTWAIT) > 0)
                    continue; // a stray byte, not a close
                // poll ignores negative descriptors, so each entry is counted once. The socket
                // itself stays with its session object.
                watched[i].fd = -1;
                double ms = 1000 * SecondsSince(start);
                if (i == 0) {
                    exited = true;
                    result.exitMs = MakeFigure(ms);
                } else if (--open == 0) {
                    result.allClosedMs = MakeFigure(ms);
                }
            }
        }
        result.closed = static_cast<int>(sessions.size() - open);
        if (!exited)
            result.exitMs = Failed("still running after 15 s");
        if (open > 0)
            result.allClosedMs = Failed(std::to_string(open) + " sessions still open after 15 s");
    } catch (const std::exception &failure) {
        result.exitMs = Failed(failure.what());
    }
    return result;
}

} // namespace bench
