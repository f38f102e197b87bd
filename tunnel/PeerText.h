#pragma once
#include <string>

// Text that a peer chose (the bridge's reply) or that may quote it (failure messages), made fit for the log view,
// a terminal and the line to the local client: every occurrence of the non-empty password becomes "***", and every
// control byte (below 0x20, and 0x7F) becomes "\xNN", except CR LF, which failure messages use as their line break.
std::string ShownPeerText(const std::string &AText, const std::string &APassword);
