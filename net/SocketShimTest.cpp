#include <gtest/gtest.h>

#include "SocketShim.h"

namespace {

// A connect refuses port 0 as Windows does, a listener takes it as "any free port"; neither takes a port past 65535.
TEST(SocketShim, OpenResolvedSocketChecksThePortForItsUseBeforeOpening) {
    const struct {
        TOpenFor For;
        const char *Host;
        int Port;
        int Error; // 0: a socket is opened
    } cases[] = {
        {TOpenFor::Connect, "127.0.0.1", 0, kWsaAddrNotAvail},
        {TOpenFor::Connect, "127.0.0.1", -1, kWsaAddrNotAvail},
        {TOpenFor::Connect, "127.0.0.1", 65536, kWsaAddrNotAvail},
        {TOpenFor::Connect, "127.0.0.1", 1, 0},
        {TOpenFor::Connect, "127.0.0.1", 65535, 0},
        {TOpenFor::Listen, "127.0.0.1", 0, 0},
        {TOpenFor::Listen, "127.0.0.1", -1, kWsaAddrNotAvail},
        {TOpenFor::Listen, "127.0.0.1", 65536, kWsaAddrNotAvail},
        {TOpenFor::Listen, "not an address", 0, kWsaHostNotFound},
    };
    for (const auto &c : cases) {
        TIpv4Endpoint endpoint{};
        int error = -1;
        socket_t opened = open_resolved_socket(c.Host, c.Port, c.For, endpoint, error);
        EXPECT_EQ(c.Error, error) << c.Host << ":" << c.Port;
        EXPECT_EQ(c.Error == 0, opened != invalid_socket) << c.Host << ":" << c.Port;
        if (opened == invalid_socket)
            continue;
        EXPECT_EQ(c.Port, endpoint.Port);
        close_socket(opened);
    }
}

} // namespace
