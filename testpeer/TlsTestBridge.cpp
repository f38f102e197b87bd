#include "TlsTestBridge.h"

#include <openssl/ssl.h>

#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

std::shared_ptr<SSL_CTX> ServerContext(const std::string &APem) {
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    if (!context || SSL_CTX_use_certificate_chain_file(context.get(), APem.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context.get(), APem.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("the test bridge cannot serve " + APem);
    SSL_CTX_set_session_id_context(context.get(), reinterpret_cast<const unsigned char *>("vornu"), 5);
    return context;
}

} // namespace

TTlsTestBridge::TTlsTestBridge(const std::string &APem) : FContext(ServerContext(APem)) {
    // OpenSSL writes with write(): a tunnel that has gone must end the connection's script, not the test.
    std::signal(SIGPIPE, SIG_IGN);
    FBridge = std::make_unique<TFakeBridge>([this](TTestSocket &AClient, int) { Run(AClient); });
}

TTlsTestBridge::~TTlsTestBridge() {
    FBridge.reset(); // joins the connections, which use this object
}

void TTlsTestBridge::Serve(const std::string &APem) {
    auto context = ServerContext(APem);
    std::lock_guard<std::mutex> guard(FLock);
    FContext = context;
}

std::shared_ptr<SSL_CTX> TTlsTestBridge::Context() {
    std::lock_guard<std::mutex> guard(FLock);
    return FContext;
}

void TTlsTestBridge::Run(TTestSocket &AClient) {
    const int socket = static_cast<int>(AClient.Handle());
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) & ~O_NONBLOCK);
    timeval bound{kTestSendWaitMs / 1000, 0}; // a tunnel that never closes cannot hold the bridge's end
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    const std::shared_ptr<SSL_CTX> context = Context();
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    SSL_set_fd(ssl.get(), socket);
    if (SSL_accept(ssl.get()) != 1)
        return;
    ++FHandshakes;
    if (SSL_session_reused(ssl.get()))
        ++FResumed;
    std::string line;
    char chunk[4096];
    while (line.find('\n') == std::string::npos) {
        int got = SSL_read(ssl.get(), chunk, sizeof chunk);
        if (got <= 0)
            return;
        line.append(chunk, static_cast<std::size_t>(got));
    }
    if (line.rfind("REQ_CONNECT|", 0) != 0)
        return;
    SSL_write(ssl.get(), "OK\r\n", 4);
    const std::string behind = line.substr(line.find('\n') + 1);
    if (!behind.empty())
        SSL_write(ssl.get(), behind.data(), static_cast<int>(behind.size()));
    const std::size_t every = FPostHandshakeEvery;
    std::size_t echoed = 0;
    for (int got; (got = SSL_read(ssl.get(), chunk, sizeof chunk)) > 0;) {
        echoed += static_cast<std::size_t>(got);
        // Before the echo of the bytes that cross the mark, so that the client has them all before its last bytes
        // come back. A ticket cannot be asked for while a key update waits to go: each goes by itself.
        if (every && echoed >= every) {
            echoed -= every;
            if (SSL_new_session_ticket(ssl.get()) == 1 && SSL_do_handshake(ssl.get()) == 1 &&
                SSL_key_update(ssl.get(), SSL_KEY_UPDATE_REQUESTED) == 1 && SSL_do_handshake(ssl.get()) == 1)
                ++FPostHandshakeSent;
        }
        SSL_write(ssl.get(), chunk, got);
    }
    SSL_shutdown(ssl.get());
}
