// vornu-bench-winsock: Winsock measured bare, for setting the Windows runner's figures under Wine beside what Wine's
// socket calls cost by themselves.
//   vornu-bench-winsock relay --listen PORT --to HOST:PORT [--wait select|event]
//       A forwarder with nothing but a relay's own calls: per connection two threads, each waiting for its socket,
//       receiving what is there and sending it on; no wake signals, no log, no TLS. "select" waits as the runner does,
//       "event" with WSAEventSelect and an event object instead.
//   vornu-bench-winsock calls [--count N]
//       What single calls cost, in microseconds (median of N): a select that finds its socket readable at once, a
//       1-byte send and its receive, and a 1-byte round trip between two threads that wait in select, which is one
//       hop of a relay.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string &AWhat) {
    throw std::runtime_error(AWhat + " failed, error " + std::to_string(WSAGetLastError()));
}

SOCKET TcpSocket() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        Fail("socket");
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    return s;
}

sockaddr_in Loopback(int APort, const char *AHost = "127.0.0.1") {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(APort));
    inet_pton(AF_INET, AHost, &address.sin_addr);
    return address;
}

SOCKET Listen(int APort) {
    SOCKET listener = TcpSocket();
    sockaddr_in address = Loopback(APort, "0.0.0.0");
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listener, 64) != 0)
        Fail("listen");
    return listener;
}

SOCKET Connect(const sockaddr_in &AAddress) {
    SOCKET s = TcpSocket();
    if (connect(s, reinterpret_cast<const sockaddr *>(&AAddress), sizeof AAddress) != 0)
        Fail("connect");
    return s;
}

void SetNonBlocking(SOCKET ASocket) {
    u_long on = 1;
    ioctlsocket(ASocket, FIONBIO, &on);
}

void WaitFor(SOCKET ASocket, bool AWrite) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(ASocket, &set);
    if (select(0, AWrite ? nullptr : &set, AWrite ? &set : nullptr, nullptr, nullptr) < 0)
        Fail("select");
}

// Sends all of it on a non-blocking socket; false once the peer is gone.
bool SendAll(SOCKET ASocket, const char *AData, int ALength) {
    while (ALength > 0) {
        int sent = send(ASocket, AData, ALength, 0);
        if (sent > 0) {
            AData += sent;
            ALength -= sent;
        } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
            WaitFor(ASocket, true);
        } else {
            return false;
        }
    }
    return true;
}

// One direction of one connection; ends at the source's end, passed on as a half-close.
void Carry(SOCKET AFrom, SOCKET ATo, bool AEvents) {
    std::vector<char> buffer(65536);
    WSAEVENT event = AEvents ? WSACreateEvent() : WSA_INVALID_EVENT;
    if (AEvents)
        WSAEventSelect(AFrom, event, FD_READ | FD_CLOSE);
    // As the runner does: wait, receive what is there, send it on in one write. An event tells of a close once, so
    // after one everything is received before the next wait.
    for (bool open = true; open;) {
        if (AEvents) {
            WSAWaitForMultipleEvents(1, &event, FALSE, WSA_INFINITE, FALSE);
            WSANETWORKEVENTS happened;
            WSAEnumNetworkEvents(AFrom, event, &happened); // lowers the event
        } else {
            WaitFor(AFrom, false);
        }
        for (bool more = true; more && open;) {
            const int got = recv(AFrom, buffer.data(), static_cast<int>(buffer.size()), 0);
            open = got > 0 ? SendAll(ATo, buffer.data(), got) : got < 0 && WSAGetLastError() == WSAEWOULDBLOCK;
            more = AEvents && got > 0;
        }
    }
    shutdown(ATo, SD_SEND);
    if (AEvents)
        WSACloseEvent(event);
}

void Forward(SOCKET AClient, sockaddr_in ATarget, bool AEvents) {
    SOCKET target = INVALID_SOCKET;
    try {
        target = Connect(ATarget);
    } catch (const std::exception &AError) {
        std::fprintf(stderr, "%s\n", AError.what());
        closesocket(AClient);
        return;
    }
    SetNonBlocking(AClient);
    SetNonBlocking(target);
    std::thread back(Carry, target, AClient, AEvents);
    Carry(AClient, target, AEvents);
    back.join();
    closesocket(target);
    closesocket(AClient);
}

int Relay(int AListenPort, const std::string &AToHost, int AToPort, bool AEvents) {
    const sockaddr_in target = Loopback(AToPort, AToHost.c_str());
    SOCKET listener = Listen(AListenPort);
    std::printf("vornu-bench-winsock relay on port %d to %s:%d, waiting with %s\n", AListenPort, AToHost.c_str(),
                AToPort, AEvents ? "events" : "select");
    std::fflush(stdout);
    for (;;) {
        SOCKET client = accept(listener, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            continue;
        BOOL on = TRUE;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
        std::thread(Forward, client, target, AEvents).detach();
    }
}

double Median(std::vector<double> AMicros) {
    std::sort(AMicros.begin(), AMicros.end());
    return AMicros[AMicros.size() / 2];
}

double MicrosSince(TClock::time_point AStart) {
    return std::chrono::duration<double, std::micro>(TClock::now() - AStart).count();
}

void ReceiveOne(SOCKET ASocket) {
    char byte;
    for (;;) {
        if (recv(ASocket, &byte, 1, 0) == 1)
            return;
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            Fail("recv");
        WaitFor(ASocket, false);
    }
}

int Calls(int ACount) {
    SOCKET listener = Listen(0);
    sockaddr_in bound{};
    int length = sizeof bound;
    getsockname(listener, reinterpret_cast<sockaddr *>(&bound), &length);
    SOCKET a = Connect(Loopback(ntohs(bound.sin_port)));
    SOCKET b = accept(listener, nullptr, nullptr);
    SetNonBlocking(a);
    SetNonBlocking(b);
    std::vector<double> selectReady, sendReceive, hop;
    timeval zero{0, 0};
    for (int i = 0; i < ACount; ++i) {
        auto start = TClock::now();
        send(a, "x", 1, 0);
        ReceiveOne(b);
        sendReceive.push_back(MicrosSince(start));
        send(a, "x", 1, 0);
        WaitFor(b, false);
        fd_set set;
        FD_ZERO(&set);
        FD_SET(b, &set);
        start = TClock::now();
        select(0, &set, nullptr, nullptr, &zero);
        selectReady.push_back(MicrosSince(start));
        ReceiveOne(b);
    }
    // The far thread waits in select, receives and answers: one relay hop each way.
    std::thread echo([b, ACount] {
        for (int i = 0; i < ACount; ++i) {
            ReceiveOne(b);
            send(b, "y", 1, 0);
        }
    });
    for (int i = 0; i < ACount; ++i) {
        const auto start = TClock::now();
        send(a, "x", 1, 0);
        ReceiveOne(a);
        hop.push_back(MicrosSince(start) / 2);
    }
    echo.join();
    std::printf("select, socket readable at once: %.1f us\n", Median(selectReady));
    std::printf("send of 1 byte and its receive: %.1f us\n", Median(sendReceive));
    std::printf("relay hop (select wakes, recv, send), half a round trip between two threads: %.1f us\n", Median(hop));
    closesocket(a);
    closesocket(b);
    closesocket(listener);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        auto value = [&](const std::string &AName, const std::string &ADefault) {
            auto found = std::find(args.begin(), args.end(), AName);
            return found != args.end() && found + 1 != args.end() ? *(found + 1) : ADefault;
        };
        if (!args.empty() && args[0] == "relay") {
            const std::string to = value("--to", "");
            const std::size_t colon = to.rfind(':');
            const int listenPort = std::atoi(value("--listen", "0").c_str());
            if (colon == std::string::npos || listenPort <= 0)
                throw std::runtime_error("relay wants --listen PORT --to HOST:PORT");
            return Relay(listenPort, to.substr(0, colon), std::atoi(to.c_str() + colon + 1),
                         value("--wait", "select") == "event");
        }
        if (!args.empty() && args[0] == "calls")
            return Calls(std::max(10, std::atoi(value("--count", "2000").c_str())));
        throw std::runtime_error("usage: vornu-bench-winsock relay --listen PORT --to HOST:PORT [--wait select|event]"
                                 " | calls [--count N]");
    } catch (const std::exception &AError) {
        std::fprintf(stderr, "vornu-bench-winsock: %s\n", AError.what());
        return 2;
    }
}
