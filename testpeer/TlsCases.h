#pragma once
// The one table of the bridge certificate's check and of hostile fronts (POSIX only), run against the engine's TLS
// client (net_test) and against every tunnel program (the reliability suite): the native console runner, the
// Windows runner and the Windows program.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "TlsFront.h"

enum class TFrontKind { Socat, Flood, Garbage };

struct TTlsCase {
    const char *Name;
    const char *Served;       // the front's certificate, for a socat front
    bool TrustTestCa;         // tls_ca_file is the test CA; else the system's store
    const char *PinOf;        // the certificate whose fingerprint tls_fingerprint holds, or nullptr
    const char *ServerName;   // tls_server_name, "" for none (the host connected to, 127.0.0.1)
    const char *FrontOptions; // socat's extra options
    const char *Refusal;      // the failure's text after "TLS: ", or nullptr when the link is made
    TTlsFailure Kind;         // the refusal's kind, as the window shows it
    TFrontKind Front = TFrontKind::Socat;
    // What Wine's crypt32 or Schannel lacks for the row to hold under Wine, or nullptr; the Windows kinds skip it
    // there, saying so.
    const char *WineLacks = nullptr;
    // The protocol a made link names (in the session's log line), or nullptr where the row does not ask.
    const char *Negotiated = nullptr;
};

const std::vector<TTlsCase> &TlsCases();
void PrintTo(const TTlsCase &ACase, std::ostream *AOut);

// The front a case names, before the bridge on ABackendPort.
class TCaseFront {
public:
    TCaseFront(const TTlsCase &ACase, int ABackendPort);
    int Port() const;
    // What a flooding front sends after the client's hello, from the next connection on.
    void SetFloodBytes(std::size_t ABytes) { FFloodBytes = ABytes; }
    // After a refusal, once the front has let go of the connection: "" when nothing of the session passed (the
    // bridge behind a socat front received no byte, a hostile front no application data and a hello without the
    // address as its server name), else what did.
    std::string WhatPassed(const std::atomic<std::size_t> &ABridgeReceived) const;

private:
    void Serve(TFakeBridge::TScript AScript);
    std::unique_ptr<TTlsFront> FSocat;
    mutable std::mutex FLock;
    std::string FReceived; // what reached a hostile front
    std::atomic<std::size_t> FFloodBytes{20u << 20};
    std::atomic<int> FEnded{0};            // connections of a hostile front that have ended
    std::unique_ptr<TFakeBridge> FHostile; // last: its scripts use the members above until it goes
};
