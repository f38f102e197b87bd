#include "ReadyConnections.h"

#include <algorithm>

namespace {

using TClock = std::chrono::steady_clock;
constexpr int kConnectTimeoutMs = 5000;
// A keeper hands its connection over at once; this only bounds a taker whose keeper was not scheduled.
constexpr auto kHandOverMost = std::chrono::seconds(2);

} // namespace

TReadyConnections::TReadyConnections(TReadyTarget ATarget, TReadyOptions AOptions)
    : FTarget(std::move(ATarget)), FOptions(AOptions) {
    const int count = std::clamp(FOptions.Count, 0, kMostReadyConnections);
    for (int i = 0; i < count; ++i)
        FSlots.push_back(std::make_unique<TSlot>());
}

void TReadyConnections::Start() {
    std::lock_guard<std::mutex> guard(FLock);
    for (auto &slot : FSlots) {
        TSlot &kept = *slot;
        kept.Keeper = std::thread([this, &kept] { Keep(kept); });
    }
}

TReadyConnections::~TReadyConnections() {
    Stop();
}

void TReadyConnections::Stop() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStopping = true;
        for (auto &slot : FSlots)
            if (slot->Wake)
                slot->Wake->Raise();
    }
    FChanged.notify_all();
    for (auto &slot : FSlots)
        if (slot->Keeper.joinable() && slot->Keeper.get_id() != std::this_thread::get_id())
            slot->Keeper.join();
}

std::unique_ptr<TTcpClient> TReadyConnections::Take() {
    std::unique_lock<std::mutex> guard(FLock);
    if (FStopping)
        return nullptr;
    for (auto &slot : FSlots) {
        if (slot->State != TSlotState::Ready)
            continue;
        TSlot &taken = *slot;
        THandOver hand;
        taken.State = TSlotState::Taken;
        taken.Taker = &hand;
        taken.Wake->Raise();
        if (!FChanged.wait_for(guard, kHandOverMost, [&] { return hand.Done; })) {
            taken.Taker = nullptr;
            taken.State = TSlotState::Abandoned; // its keeper drops it when it comes round
            return nullptr;
        }
        return std::move(hand.Client); // null when the connection had ended just before
    }
    return nullptr;
}

void TReadyConnections::HandOver(TSlot &ASlot, std::unique_ptr<TTcpClient> AClient) {
    ASlot.Taker->Client = std::move(AClient);
    ASlot.Taker->Done = true;
    ASlot.Taker = nullptr;
    ASlot.State = TSlotState::Idle;
    FChanged.notify_all();
}

void TReadyConnections::Keep(TSlot &ASlot) {
    TClock::duration pause = TClock::duration::zero();
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(FLock);
            if (FChanged.wait_for(guard, pause, [this] { return FStopping; }))
                return;
        }
        switch (Serve(ASlot)) {
        case TWatchEnd::Stopped:
            return;
        case TWatchEnd::Died:
            pause = pause == TClock::duration::zero() ? TClock::duration(kFirstPause)
                                                      : std::min<TClock::duration>(2 * pause, kLongestPause);
            break;
        default:
            pause = TClock::duration::zero();
            break;
        }
    }
}

TReadyConnections::TWatchEnd TReadyConnections::Serve(TSlot &ASlot) {
    TWakeSignal wake;
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (FStopping)
            return TWatchEnd::Stopped;
        ASlot.Wake = &wake;
    }
    auto client = std::make_unique<TTcpClient>();
    client->TieTo(&wake, nullptr);
    const TClock::time_point old = TClock::now() + std::chrono::seconds(std::max(FOptions.MaxSeconds, 1));
    TWatchEnd end = TWatchEnd::Died;
    try {
        client->SetTls(FTarget.Tls, FTarget.TlsShare);
        client->Connect(FTarget.Host, FTarget.Port, kConnectTimeoutMs);
        client->SetKeepAlive(FTarget.KeepAlive);
        end = Watch(ASlot, client, old);
    } catch (const std::exception &) {
        // Refused, unreachable, a failed handshake, a reset: the sessions' own connects say what is wrong.
    }
    std::lock_guard<std::mutex> guard(FLock);
    ASlot.Wake = nullptr;
    if (ASlot.State == TSlotState::Taken)
        HandOver(ASlot, nullptr); // a session waits for a connection that has just ended: it gets none
    ASlot.State = TSlotState::Idle;
    if (FStopping)
        end = TWatchEnd::Stopped;
    if (client)
        client->TieTo(nullptr, nullptr);
    return end; // a connection not handed over is closed here
}

TReadyConnections::TWatchEnd TReadyConnections::Watch(TSlot &ASlot, std::unique_ptr<TTcpClient> &AClient,
                                                      TClock::time_point AOld) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (FStopping)
            return TWatchEnd::Stopped;
        ASlot.State = TSlotState::Ready;
    }
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(AOld - TClock::now()).count();
        if (left > 0)
            AClient->ReceiveWithin(static_cast<int>(std::min<long long>(left, 1 << 30)));
        // Over TLS the front's session tickets are taken inside the receive: only bytes of the bridge count.
        const bool healthy = AClient->Connected() && AClient->InputBufferSize() == 0;
        std::lock_guard<std::mutex> guard(FLock);
        if (FStopping)
            return TWatchEnd::Stopped;
        if (ASlot.State == TSlotState::Taken && healthy) {
            AClient->TieTo(nullptr, nullptr);
            HandOver(ASlot, std::move(AClient));
            return TWatchEnd::Taken;
        }
        if (ASlot.State == TSlotState::Abandoned)
            return TWatchEnd::Aged; // a session gave up on it: opened again at once, nothing was wrong with it
        if (!healthy)
            return TWatchEnd::Died;
        if (TClock::now() >= AOld)
            return TWatchEnd::Aged;
    }
}
