#pragma once
// A bridge that speaks TLS itself (POSIX only, OpenSSL): it answers the request line with OK and echoes, and counts
// the handshakes it made and how many of them took up an earlier session, which a front of the shelf does not tell.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "FakeBridge.h"

struct ssl_ctx_st;

class TTlsTestBridge {
public:
    // Serves APem (a certificate followed by its key) on a fresh loopback port.
    explicit TTlsTestBridge(const std::string &APem);
    ~TTlsTestBridge();
    TTlsTestBridge(const TTlsTestBridge &) = delete;
    TTlsTestBridge &operator=(const TTlsTestBridge &) = delete;
    int Port() const { return FBridge->Port(); }
    int Handshakes() const { return FHandshakes; }
    int Resumed() const { return FResumed; }
    // From the next connection on, over TLS 1.3: a new session ticket and a key update that asks for one back, each
    // time ABytes more have come, before their echo. PostHandshakeSent counts those sent.
    void SendPostHandshakeEvery(std::size_t ABytes) { FPostHandshakeEvery = ABytes; }
    int PostHandshakeSent() const { return FPostHandshakeSent; }
    // Later connections get APem, with sessions of their own: none made before can be taken up.
    void Serve(const std::string &APem);

private:
    void Run(TTestSocket &AClient);
    std::shared_ptr<ssl_ctx_st> Context();

    std::mutex FLock; // guards FContext
    std::shared_ptr<ssl_ctx_st> FContext;
    std::atomic<int> FHandshakes{0}, FResumed{0}, FPostHandshakeSent{0};
    std::atomic<std::size_t> FPostHandshakeEvery{0};
    std::unique_ptr<TFakeBridge> FBridge;
};
