#pragma once
// Bridge connections opened (and over TLS handshaken) before a client arrives, so that a new session spends no round
// trip on its connect. Nothing is sent on a ready connection until a session takes it: the bridge sees an open
// connection and no byte.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SocketShim.h"
#include "TcpConnection.h"
#include "TlsStream.h"
#include "TunnelSettings.h"


// Where and how the ready connections are opened: the tunnel's bridge, its TLS (with the tunnel's share of TLS
// sessions) and keepalive.
struct TReadyTarget {
    std::string Host;
    int Port = 0;
    TTlsOptions Tls;
    TKeepAlive KeepAlive;
    std::shared_ptr<TTlsSessionShare> TlsShare;
};

// The ready connections of one running tunnel, each kept by a thread of its own. One that the bridge closes, resets
// or sends to unasked is dropped without a word and opened again after a pause that doubles, from kFirstPause to
// kLongestPause, while they keep ending so; a connection that a session took or that reached its age starts the
// pause again from nothing.
class TReadyConnections {
public:
    static constexpr std::chrono::milliseconds kFirstPause{100};
    static constexpr std::chrono::milliseconds kLongestPause{30000};

    // Opens nothing until Start.
    TReadyConnections(TReadyTarget ATarget, TReadyOptions AOptions);
    // Stops.
    ~TReadyConnections();
    TReadyConnections(const TReadyConnections &) = delete;
    TReadyConnections &operator=(const TReadyConnections &) = delete;

    // Starts the keepers, which open the connections. Once only.
    void Start();
    // A ready connection, untied, with nothing sent on it; null when none is ready at this moment (the session then
    // connects as it would without them). Any thread.
    std::unique_ptr<TTcpClient> Take();
    // Closes every ready connection and ends the keepers at once; Take gives null from then on. Idempotent.
    void Stop();

private:
    enum class TSlotState { Idle, Ready, Taken, Abandoned };
    // Where a keeper puts the connection a session asked for: the session's own, so that takers never share one.
    struct THandOver {
        std::unique_ptr<TTcpClient> Client; // null when the connection had ended
        bool Done = false;
    };
    struct TSlot {
        TSlotState State = TSlotState::Idle;
        TWakeSignal *Wake = nullptr;  // the keeper's signal for its current connection
        THandOver *Taker = nullptr;   // set with State Taken
        std::thread Keeper;
    };
    enum class TWatchEnd { Taken, Died, Aged, Stopped };

    void Keep(TSlot &ASlot);
    // Opens one connection and watches it until a session takes it, it ends or ages, or Stop.
    TWatchEnd Serve(TSlot &ASlot);
    // FLock held: gives the waiting session AClient (null: none) and frees the slot.
    void HandOver(TSlot &ASlot, std::unique_ptr<TTcpClient> AClient);
    TWatchEnd Watch(TSlot &ASlot, std::unique_ptr<TTcpClient> &AClient, std::chrono::steady_clock::time_point AOld);

    const TReadyTarget FTarget;
    const TReadyOptions FOptions;
    std::mutex FLock; // guards the slots' State, Wake and Taker, what the hand-overs hold, and FStopping
    std::condition_variable FChanged;
    bool FStopping = false;
    std::vector<std::unique_ptr<TSlot>> FSlots;
};
