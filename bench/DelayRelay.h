// A stand-in for a long network link: every connection accepted is carried to one address with each chunk held back
// by a one-way delay, in order, in both directions. A connection's first bytes go out no earlier than one round trip
// after it was accepted, as on a link where the connect itself costs that round trip.
#pragma once
#include <string>

namespace bench {

[[noreturn]] void RunDelayRelay(int listenPort, const std::string &toHost, int toPort, int oneWayMs);

} // namespace bench
