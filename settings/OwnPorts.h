// The local ports of their own that computers of the book may have (the "ports" section, ID=port), and the tunnels
// that ran beside the most recent one (the "also_running" entry of "bridge"). A computer without a port of its own
// uses the common port, LocalPort. Main thread only.
#pragma once
#include <string>
#include <vector>

// The computer's own port, 0 when it uses the common port. IDs match as FindComputer matches them.
int OwnPort(const std::string &id);
// Gives the computer a port of its own; 0 takes it away.
void SetOwnPort(const std::string &id, int port);
// Whether any computer of the book has a port of its own.
bool BookHasOwnPorts();
// The computer of the book, other than exceptId, that has the port as its own; empty when none has.
std::string OwnPortHolder(int port, const std::string &exceptId);

// Takes the ports of the file's "ports" section, replacing those held; entries that are no port are left out.
void LoadOwnPorts(const std::string &file);
// Rewrites the "ports" section with an entry for every row of the book whose computer has a port of its own; a
// file of a book without any keeps no such section.
bool SaveOwnPorts(const std::string &file);

// The computers whose tunnels ran beside KassaId's at the last save, in the order they were started.
extern std::vector<std::string> AlsoRunning;
// "ID,ID" as the entry holds them, and back; blanks around an ID are dropped.
std::string JoinAlsoRunning(const std::vector<std::string> &ids);
std::vector<std::string> SplitAlsoRunning(const std::string &text);
