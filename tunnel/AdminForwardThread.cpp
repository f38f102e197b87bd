#include "AdminForwardThread.h"

#include "Relay.h"
#include "ReusedThreads.h"
#include "TunnelLog.h"

TAdminForwardThread::TAdminForwardThread(TTcpConnection &AClient, TTcpConnection &AConnection, TLogEvent AOnLog,
                                         TByteCounter &ACopied)
    : OnLog(std::move(AOnLog)), FClient(AClient), FConnection(AConnection), FCopied(ACopied) {
    FClient.TieReadsTo(&FRelayEnds);
    FConnection.TieReadsTo(&FRelayEnds);
    try {
        // The job keeps the promise alive itself: this object may be gone as soon as the promise is kept.
        auto finished = std::make_shared<std::promise<void>>();
        FFinished = finished->get_future();
        TReusedThreads::Engine().Run([this, finished] {
            Execute();
            finished->set_value();
        });
    } catch (...) {
        UntieReads();
        throw;
    }
}

TAdminForwardThread::~TAdminForwardThread() {
    Terminate();
    WaitFor();
    UntieReads();
}

void TAdminForwardThread::UntieReads() {
    FClient.TieReadsTo(nullptr);
    FConnection.TieReadsTo(nullptr);
}

void TAdminForwardThread::Terminate() {
    FTerminated = true;
    FRelayEnds.Raise();
}

void TAdminForwardThread::WaitFor() {
    if (FFinished.valid())
        FFinished.wait();
}

void TAdminForwardThread::Execute() {
    try {
        try {
            RelayChunks(
                FClient, FConnection, [this] { return FTerminated && FClient.InputBufferSize() == 0; }, FCopied);
        } catch (const EIdException &error) {
            WriteLogLine(OnLog,
                         std::string("AdminForwardThread exception: ") + error.ClassName() + ": " + error.what());
        } catch (const std::exception &error) {
            WriteLogLine(OnLog, std::string("AdminForwardThread exception: Exception: ") + error.what());
        }
    } catch (...) {
        // The log sink itself failed; nothing is left to tell.
    }
    Terminate();
}
