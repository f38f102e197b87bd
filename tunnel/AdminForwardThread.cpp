#include "AdminForwardThread.h"

#include "Relay.h"
#include "ReusedThreads.h"

TAdminForwardThread::TAdminForwardThread(TTcpConnection &AClient, TTcpConnection &AConnection, TLogEvent AOnLog,
                                         TByteCounter &ACopied, THalfOpenLimit &AHalfOpen)
    : OnLog(std::move(AOnLog)), FClient(AClient), FConnection(AConnection), FCopied(ACopied), FHalfOpen(AHalfOpen) {
    FClient.TieTo(FRelayEnds.Get(), FSessionEnds.Get());
    FConnection.TieTo(FRelayEnds.Get(), FSessionEnds.Get());
    try {
        // The job keeps the promise alive itself: this object may be gone as soon as the promise is kept.
        auto finished = std::make_shared<std::promise<void>>();
        FFinished = finished->get_future();
        TReusedThreads::Engine().Run([this, finished] {
            Execute();
            finished->set_value();
        });
    } catch (...) {
        UntieConnections();
        throw;
    }
}

TAdminForwardThread::~TAdminForwardThread() {
    Terminate();
    WaitFor();
    UntieConnections();
}

void TAdminForwardThread::UntieConnections() {
    FClient.TieTo(nullptr, nullptr);
    FConnection.TieTo(nullptr, nullptr);
}

void TAdminForwardThread::Terminate() {
    FTerminated = true;
    FSessionEnds->Raise();
    FRelayEnds->Raise();
}

void TAdminForwardThread::WaitFor() {
    if (FFinished.valid())
        FFinished.wait();
}

bool TAdminForwardThread::JoinConversation() {
    for (int join = FJoin.load();;) {
        if (join & kBridgeEnded)
            return false;
        if ((join & kClientSpoke) || FJoin.compare_exchange_weak(join, join | kClientSpoke))
            return true;
    }
}

void TAdminForwardThread::RethrowFailure() const {
    if (FFailure)
        std::rethrow_exception(FFailure);
}

void TAdminForwardThread::Log(const std::string &ALine) {
    try {
        WriteLogLine(OnLog, ALine);
    } catch (...) {
        // The log sink itself failed; nothing is left to tell.
    }
}

void TAdminForwardThread::Execute() {
    try {
        // Asked before every write too, and only then with bytes buffered: those are the bridge's first words.
        const auto stopRequested = [this] {
            if (FClient.InputBufferSize() > 0)
                FJoin.fetch_or(kBridgeSpoke);
            return FTerminated.load();
        };
        FEnd = RelayChunks(FClient, FConnection, stopRequested, FCopied, FHalfOpen);
        if (FEnd == TRelayEnd::SourceFinished)
            BridgeFinished();
        else
            FRelayEnds->Raise();
    } catch (const std::exception &error) {
        FFailure = std::current_exception();
        const auto *known = dynamic_cast<const EIdException *>(&error);
        Log(std::string("AdminForwardThread exception: ") + (known ? known->ClassName() : "Exception") + ": " +
            error.what());
        FEndsRun = true;
        FSessionEnds->Raise();
        FRelayEnds->Raise();
    }
}

void TAdminForwardThread::BridgeFinished() {
    const std::string closedLine =
        std::string("AdminForwardThread exception: EIdConnClosedGracefully: ") + EIdConnClosedGracefully().what();
    for (int join = FJoin.load(); !(join & (kClientSpoke | kBridgeSpoke));) {
        if (!FJoin.compare_exchange_weak(join, join | kBridgeEnded))
            continue;
        Log(closedLine);
        FEndsRun = true;
        FRelayEnds->Raise();
        return;
    }
    // The conversation has begun: the close goes on as a half-close. A client that has finished sending too ends the
    // session in order, without a line.
    const bool clientStillSends = FConnection.Connected();
    FHalfOpen.DirectionEnded();
    FConnection.ShutdownSend();
    if (clientStillSends)
        Log(closedLine);
}
