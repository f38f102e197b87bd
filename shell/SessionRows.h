// The rows of the sessions window: every running tunnel's sessions, with the ended sessions of tunnels that have
// stopped since, put in order and turned into the texts of the window's columns. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "SessionList.h"

// One session with the computer its tunnel serves: "ID (name)", or the ID alone when the name is the ID.
struct TSessionRow {
    std::string Computer;
    TSessionView View;
};

// The window's columns, in order.
enum SessionColumn : int {
    ComputerColumnOfSession,
    ClientColumn,
    StartColumn,
    DurationColumn,
    ToBridgeColumn,
    FromBridgeColumn,
    StateColumn,
    TlsColumn,
    EndColumn,
    SessionColumnCount
};
extern const char *const SessionColumnTitles[SessionColumnCount];
extern const int SessionColumnWidths[SessionColumnCount]; // at 96 DPI

// The most ended rows the window shows, of all tunnels together.
constexpr std::size_t EndedRowsShown = TSessionList::kEndedKept;

// "k1 (Shop One)", or "k1" when the name is empty or the ID itself.
std::string SessionComputerText(const std::string &id, const std::string &name);
// Keeps the ended sessions of a tunnel about to go (stopped, replaced, or its listener lost), so that they stay in
// the window after it; the oldest go once more than EndedRowsShown are kept.
void RetireEndedSessions(const std::string &computer, const std::vector<TSessionView> &views);
// The live rows by their start, then the EndedRowsShown ended ones that ended last (the retired ones among them),
// also by their start.
std::vector<TSessionRow> OrderedSessionRows(std::vector<TSessionRow> running);
// The text of one cell.
std::string SessionCellText(const TSessionRow &row, int column);
// "0:00:07", "1:02:03", "27:00:00".
std::string DurationText(std::chrono::steady_clock::duration duration);
