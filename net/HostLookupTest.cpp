// What a connect to a host the lookup cannot give says: every failure the socket layer has no text for is the host
// not found, on every platform.
#include <gtest/gtest.h>

#include "TcpConnection.h"

namespace {

// An IPv6 literal, which the IPv4 lookup does not take: Wine's lookup answers it with a code of its own (-9).
TEST(HostLookup, AHostTheLookupCannotGiveIsNotFound) {
    TTcpClient client;
    try {
        client.Connect("::1", 1);
        ADD_FAILURE() << "connected";
    } catch (const EIdSocketError &error) {
        EXPECT_EQ(kWsaHostNotFound, error.LastError());
        EXPECT_STREQ("Socket Error # 11001\r\nHost not found.", error.what());
    }
}

} // namespace
