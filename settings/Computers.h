// The book's computers as values: read once from the list, the ID and the name trimmed there, with the computer's own
// port. Main thread only.
#pragma once
#include <string>

#include "TunnelSettings.h"

// The selected row's computer; false (computer untouched) when no row is selected.
bool SelectedComputer(TComputer &computer);
// The computer of the book's row for id (as FindComputer finds it), its ID as given; an ID the book lacks is a
// computer of that ID alone, without a name, on the common port.
TComputer ComputerFor(const std::string &id);
