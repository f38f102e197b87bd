#pragma once
#include <string>

// A text made fit for the log view, a terminal and the line to the local client: every control byte (below 0x20, and
// 0x7F) becomes "\xNN", except CR LF, which failure messages use as their line break. For the program's own texts and
// the socket layer's failure messages, which never hold the password and so are never masked.
std::string ShownText(const std::string &AText);
// Text that a peer chose (the bridge's reply line), shown as ShownText shows it after every occurrence of the
// non-empty password has become "***". A failure message that quotes peer bytes masks them with this where it is
// made, and only them.
std::string ShownPeerText(const std::string &AText, const std::string &APassword);
