/*
 * Turns the socket layer's byte counts into transfer outcomes: a positive count is a success,
 * anything else goes through one shared mapping that consults the last socket error. That error
 * must be read before another socket call can replace it.
 */
#include "ByteStream.h"

namespace {

// What a receive or send call that moved nothing came to.
TTransfer Unmoved(long AResult) {
    if (AResult == 0)
        return {TStreamResult::Closed};
    int error = last_socket_error();
    if (would_block(error))
        return {TStreamResult::WouldBlock};
    return {TStreamResult::Failed, 0, error};
}

} // namespace

TWaitResult TSocketStream::Wait(TWaitFor AFor, int ATimeoutMs, socket_t AWake) {
    return wait_socket(FSocket, AFor, ATimeoutMs, AWake);
}

TTransfer TSocketStream::Receive(char *ABuffer, std::size_t ALength) {
    long received = receive_some(FSocket, ABuffer, ALength);
    if (received > 0)
        return {TStreamResult::Received, static_cast<std::size_t>(received)};
    return Unmoved(received);
}

TTransfer TSocketStream::Send(const char *AData, std::size_t ALength) {
    long sent = send_some(FSocket, AData, ALength);
    if (sent > 0)
        return {TStreamResult::Sent, static_cast<std::size_t>(sent)};
    // A send that returned 0 is passed on as -1, since 0 would map to Closed, an outcome kept for
    // receives.
    return Unmoved(sent < 0 ? sent : -1);
}

void TSocketStream::ShutdownSend() {
    shutdown_send(FSocket);
}
