#include <gtest/gtest.h>

#include "SocketPlatform.h"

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

// A relayed write goes out at once only with Nagle's algorithm off: with it on, the second part of a request written
// in two parts waits for the peer's delayed acknowledgement, tens of milliseconds on every exchange that writes so.
// Every socket the tunnel sends on is one made for a connect (to the bridge, ready ahead or not) or one accepted.
TEST(SocketShim, MadeAndAcceptedSocketsSendAtOnce) {
    TIpv4Endpoint endpoint{};
    int error = -1;
    const socket_t listener = open_resolved_socket("127.0.0.1", 0, TOpenFor::Listen, endpoint, error);
    ASSERT_NE(invalid_socket, listener) << error;
    ASSERT_TRUE(bind_socket(listener, endpoint) && listen_socket(listener, 1));
    const socket_t made = open_resolved_socket("127.0.0.1", local_port(listener), TOpenFor::Connect, endpoint, error);
    ASSERT_NE(invalid_socket, made) << error;
    ASSERT_TRUE(start_connect(made, endpoint));
    ASSERT_EQ(TWaitResult::Ready, wait_socket(listener, TWaitFor::Readable, 10000));
    const socket_t accepted = accept_socket(listener);
    ASSERT_NE(invalid_socket, accepted);
    const struct {
        const char *How;
        socket_t Socket;
    } cases[] = {{"made for a connect", made}, {"accepted", accepted}};
    for (const auto &c : cases) {
        int noDelay = 0; // Windows may answer with a single byte
        socklen_t length = sizeof noDelay;
        ASSERT_EQ(0, getsockopt(c.Socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char *>(&noDelay), &length))
            << c.How;
        EXPECT_NE(0, noDelay) << c.How;
    }
    for (socket_t opened : {accepted, made, listener})
        close_socket(opened);
}

} // namespace
