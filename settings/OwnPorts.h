// The local ports of their own that computers of the book may have (the "ports" section, ID=port). A computer without
// a port of its own uses the common port, LocalPort. Main thread only.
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
