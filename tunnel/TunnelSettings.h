#pragma once
// The values a tunnel is made from: the computer it joins, and everything its sessions need, built once from the
// settings and that computer.
#include <string>

#include "SocketShim.h"
#include "TcpServer.h"
#include "TlsStream.h"

// A computer of the book, as read from it once: its ID (trimmed), its name (trimmed, may be empty) and its own local
// port (0: it uses the common one).
struct TComputer {
    std::string Id;
    std::string Name;
    int OwnPort = 0;
    // The name the title and the tip show: the book's name, or the ID when it has none.
    const std::string &ShownName() const { return Name.empty() ? Id : Name; }
};

constexpr int kDefaultHalfOpenSeconds = 15;
constexpr int kMostReadyConnections = 4;
constexpr int kDefaultReadyMaxSeconds = 50;

// Bridge connections kept open (and over TLS handshaken) ahead of the clients while the tunnel runs.
struct TReadyOptions {
    int Count = 0; // connections kept ready, 0 to kMostReadyConnections
    int MaxSeconds = kDefaultReadyMaxSeconds; // a ready connection older than this is replaced by a fresh one
};

// What one tunnel is made with.
struct TTunnelSettings {
    int LocalPort = 0;
    std::string BridgeHost;
    int BridgePort = 0;
    std::string KassaId;
    std::string Password;
    std::string LocalBind = kAllInterfaces; // the address the listener binds
    // Keepalive of both connections of every session.
    TKeepAlive KeepAlive{};
    // A session one direction of which has ended ends once the other has carried nothing for this long; 0: it waits
    // until that side closes too.
    int HalfOpenSeconds = kDefaultHalfOpenSeconds;
    // TLS to the bridge and the check of its certificate.
    TTlsOptions Tls{};
    TReadyOptions Ready{};
};
