/*
 * Turns a TSessionView into one line of text, for a live or an ended session. Both public builders
 * let Figures write the shared id, client and counters, then append a word from a name function
 * and, unless it is empty, a free text passed through OnOneLine. Nothing is kept between calls.
 */
#include "SessionLines.h"
#include "ConsolePlatform.h"

namespace {

const char *StateName(TSessionState AState) {
    switch (AState) {
    case TSessionState::Joining:
        return "joining";
    case TSessionState::Relaying:
        return "relaying";
    case TSessionState::OneDirectionEnded:
        return "one_direction_ended";
    case TSessionState::Rejoining:
        return "rejoining";
    }
    // Reached only for a value outside the cases above; the line then shows "state=" with nothing
    // behind it.
    return "";
}

const char *EndName(TSessionEnd AEnd) {
    switch (AEnd) {
    case TSessionEnd::ClientClosed:
        return "client_closed";
    case TSessionEnd::BridgeClosed:
        return "bridge_closed";
    case TSessionEnd::Refused:
        return "refused";
    case TSessionEnd::NoAnswer:
        return "no_answer";
    case TSessionEnd::HalfOpenLimit:
        return "half_open_limit";
    case TSessionEnd::KeepAlive:
        return "keepalive";
    case TSessionEnd::EndedByAdministrator:
        return "ended_by_admin";
    case TSessionEnd::TunnelStopped:
        return "tunnel_stopped";
    }
    return "";
}

std::string Figures(const std::string &AHead, const TSessionView &ASession, bool AStart) {
    std::string line = AHead + ": id=" + std::to_string(ASession.Id) + " client=" + ASession.Client;
    if (AStart) {
        // Local time with no zone offset in the stamp.
        std::tm local = LocalCalendarTime(std::chrono::system_clock::to_time_t(ASession.Started));
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
        line += std::string(" started=") + stamp;
    }
    // The cast drops the fraction: 1999 microseconds give duration_ms=1.
    return line + " duration_ms=" +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(ASession.Duration).count()) +
           " to_bridge=" + std::to_string(ASession.BytesToBridge) +
           " from_bridge=" + std::to_string(ASession.BytesFromBridge);
}

} // namespace

// The unsigned cast keeps bytes from 0x80 up, such as UTF-8, where char is signed. Control bytes
// add no space behind an existing one, so "a\r\n\tb" becomes "a b".
std::string OnOneLine(const std::string &AText) {
    std::string line;
    for (char c : AText)
        if (static_cast<unsigned char>(c) >= 32)
            line += c;
        else if (line.empty() || line.back() != ' ')
            line += ' ';
    return line;
}

std::string LiveSessionLine(const std::string &AHead, const TSessionView &ASession) {
    std::string line = Figures(AHead, ASession, true) + " state=" + StateName(ASession.State);
    return ASession.TlsProtocol.empty() ? line : line + " tls=" + OnOneLine(ASession.TlsProtocol);
}

std::string EndedSessionLine(const std::string &AHead, const TSessionView &ASession) {
    std::string line = Figures(AHead, ASession, false) + " end=" + EndName(ASession.End);
    // The reason may hold spaces, so a field added behind it could not be told from its text.
    return ASession.EndText.empty() ? line : line + " reason=" + OnOneLine(ASession.EndText);
}
