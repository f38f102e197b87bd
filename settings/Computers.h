// The book's computers as values: read once from the list, the ID and the name trimmed there, with the computer's own
// port. A computer is the book's first row for its ID (as FindComputer finds it, letter case folded). Main thread
// only.
#pragma once
#include <string>

#include "TunnelSettings.h"

// The computer of the selected row; false (computer untouched) when no row is selected.
bool SelectedComputer(TComputer &computer);
// The computer for id, its ID as given; an ID the book lacks is a computer of that ID alone, without a name, on the
// common port.
TComputer ComputerFor(const std::string &id);
// The row's own ID and name, whichever computer the book takes that ID for.
TComputer ComputerInRow(int row);
