/*
 * Merges the sessions of running tunnels with a bounded history of ended ones and turns each cell
 * of the result into text. RetireEndedSessions feeds the shared Retired queue; OrderedSessionRows
 * only copies from it, so it can be called at every refresh. SessionCellText then picks the
 * formatter that fits the column. The queue has no lock, so callers must stay on one thread.
 */
#include "SessionRows.h"
#include "TunnelStatus.h"
#include <windows.h>

#include <algorithm>
#include <deque>

const char *const SessionColumnTitles[SessionColumnCount] = {
    "Комп'ютер", "Клієнт", "Початок", "Тривалість", "До мосту", "Від мосту", "Стан", "TLS", "Завершення"};
const int SessionColumnWidths[SessionColumnCount] = {230, 130, 65, 90, 75, 75, 150, 60, 200};

namespace {

// The ended sessions of tunnels that have gone, oldest first.
std::deque<TSessionRow> Retired;

// The end is derived from the start and the length. The cast is needed because the steady and the
// system clock may tick in different units.
std::chrono::system_clock::time_point EndOf(const TSessionView &view) {
    return view.Started + std::chrono::duration_cast<std::chrono::system_clock::duration>(view.Duration);
}

// Equal starts are ordered by Id: std::sort is not stable, and without the tie-break such rows
// could swap places between refreshes.
bool StartedBefore(const TSessionRow &a, const TSessionRow &b) {
    return a.View.Started != b.View.Started ? a.View.Started < b.View.Started : a.View.Id < b.View.Id;
}

std::string StateText(TSessionState state) {
    switch (state) {
    case TSessionState::Joining:
        return "з'єднання з мостом";
    case TSessionState::Relaying:
        return "передача даних";
    case TSessionState::OneDirectionEnded:
        return "один напрямок завершено";
    case TSessionState::Rejoining:
        return "новий запит після закриття мостом";
    }
    return "";
}

// A failure text may span two lines; a cell has one.
std::string OnOneLine(std::string text) {
    // Each pass shortens the text by one character, so the loop ends. A lone "\r" or "\n" is left
    // as it is.
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.replace(at, 2, " ");
    return text;
}

std::string EndText(const TSessionView &view) {
    const std::string detail = view.EndText.empty() ? "" : ": " + OnOneLine(view.EndText);
    switch (view.End) {
    case TSessionEnd::ClientClosed:
        return "клієнт закрив з'єднання" + detail;
    case TSessionEnd::BridgeClosed:
        return "міст закрив з'єднання" + detail;
    case TSessionEnd::Refused:
        return "відхилено мостом: " + OnOneLine(view.EndText);
    case TSessionEnd::NoAnswer:
        return "міст не відповів: " + OnOneLine(view.EndText);
    case TSessionEnd::HalfOpenLimit:
        return "межа напіввідкритого з'єднання";
    case TSessionEnd::KeepAlive:
        return "keepalive: зв'язок втрачено";
    case TSessionEnd::EndedByAdministrator:
        return "завершено адміністратором";
    case TSessionEnd::TunnelStopped:
        return "тунель зупинено";
    }
    return "";
}

// The local time of day the session started, "hh:mm:ss".
std::string StartText(std::chrono::system_clock::time_point started) {
    // FILETIME counts 100 ns from 1601; the system clock counts from 1970 on every runtime this builds with.
    const long long ticks =
        std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10000000>>>(
            started.time_since_epoch())
            .count() +
        116444736000000000LL;
    FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME universal{}, local{};
    // A null zone means the system's current one, with the daylight saving rule that applies on
    // that date. A failed conversion gives an empty cell.
    if (!FileTimeToSystemTime(&utc, &universal) || !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
        return "";
    char text[16];
    wsprintfA(text, "%02u:%02u:%02u", local.wHour, local.wMinute, local.wSecond);
    return text;
}

} // namespace

std::string SessionComputerText(const std::string &id, const std::string &name) {
    return name.empty() || name == id ? id : id + " (" + name + ")";
}

void RetireEndedSessions(const std::string &computer, const std::vector<TSessionView> &views) {
    for (const TSessionView &view : views)
        if (!view.Live)
            Retired.push_back({computer, view});
    // The trim runs after all views are in, so one call with more ended views than the limit keeps
    // only its last ones.
    while (Retired.size() > EndedRowsShown)
        Retired.pop_front();
}

std::vector<TSessionRow> OrderedSessionRows(std::vector<TSessionRow> running) {
    std::vector<TSessionRow> live, ended(Retired.begin(), Retired.end());
    for (TSessionRow &row : running)
        (row.View.Live ? live : ended).push_back(std::move(row));
    if (ended.size() > EndedRowsShown) {
        // Rows are chosen by their end but shown by their start. nth_element moves the last ended
        // ones to the tail without a full sort; the size check above keeps the iterator inside the
        // vector.
        std::nth_element(ended.begin(), ended.end() - EndedRowsShown, ended.end(),
                         [](const TSessionRow &a, const TSessionRow &b) { return EndOf(a.View) < EndOf(b.View); });
        ended.erase(ended.begin(), ended.end() - EndedRowsShown);
    }
    std::sort(live.begin(), live.end(), StartedBefore);
    std::sort(ended.begin(), ended.end(), StartedBefore);
    live.insert(live.end(), std::make_move_iterator(ended.begin()), std::make_move_iterator(ended.end()));
    return live;
}

std::string DurationText(std::chrono::steady_clock::duration duration) {
    // A negative length becomes 0, as the unsigned casts would make a huge number of it. 3723 s
    // gives 3723 / 3600 = 1, 62 % 60 = 2 and 3723 % 60 = 3, so "1:02:03". Hours do not wrap at 24.
    const long long seconds = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(duration).count());
    char text[32];
    wsprintfA(text, "%u:%02u:%02u", static_cast<unsigned>(seconds / 3600), static_cast<unsigned>(seconds / 60 % 60),
              static_cast<unsigned>(seconds % 60));
    return text;
}

std::string SessionCellText(const TSessionRow &row, int column) {
    const TSessionView &view = row.View;
    switch (column) {
    case ComputerColumnOfSession:
        return row.Computer;
    case ClientColumn:
        return view.Client;
    case StartColumn:
        return StartText(view.Started);
    case DurationColumn:
        return DurationText(view.Duration);
    case ToBridgeColumn:
        return ByteCountText(view.BytesToBridge);
    case FromBridgeColumn:
        return ByteCountText(view.BytesFromBridge);
    case StateColumn:
        // View.State counts only while the session is live; afterwards the reason stands in the
        // end column, which is empty until then.
        return view.Live ? StateText(view.State) : "завершено";
    case TlsColumn:
        return view.TlsProtocol;
    case EndColumn:
        return view.Live ? "" : EndText(view);
    }
    return "";
}
