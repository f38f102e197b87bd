#include "AdminForwardThread.h"

#include "Relay.h"
#include "TunnelLog.h"

TAdminForwardThread::TAdminForwardThread(TTcpConnection &AClient, TTcpConnection &AConnection, TLogEvent AOnLog,
                                         TByteCounter &ACopied)
    : OnLog(std::move(AOnLog)), FClient(AClient), FConnection(AConnection), FCopied(ACopied) {
    FClient.TieReadsTo(&FRelayEnds);
    FConnection.TieReadsTo(&FRelayEnds);
    try {
        FThread = std::thread(&TAdminForwardThread::Execute, this);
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
    if (FThread.joinable())
        FThread.join();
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
