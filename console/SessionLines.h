#pragma once
// The console runner's lines for sessions: one per live session beside the counters, one per ended session as it
// ends. Words and exact integers, so that scripts can read them; the end's text, if any, last on the line.
#include <string>

#include "SessionList.h"

// "HEAD: id=7 client=127.0.0.1:50412 started=2026-12-19T10:00:00 duration_ms=1200 to_bridge=5 from_bridge=6
// state=relaying" and " tls=TLSv1.3" over TLS.
std::string LiveSessionLine(const std::string &AHead, const TSessionView &ASession);
// "HEAD: id=7 client=127.0.0.1:50412 duration_ms=1200 to_bridge=5 from_bridge=6 end=refused reason=..."
std::string EndedSessionLine(const std::string &AHead, const TSessionView &ASession);
// The text with every control byte, CR LF included, made one space, so that it stays on its line.
std::string OnOneLine(const std::string &AText);
