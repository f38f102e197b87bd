#pragma once
// The tunnel as a program of its own, driven from this native process: the native console runner, or the Windows
// build's console runner or program under Wine. The peers (clients, bridge, target) stay native processes, as a
// database client and a bridge on other machines would be: a peer inside the same Wine process would get its
// closes from the same Wine server, one request at a time, and hide what only real peers show.
#include <memory>
#include <string>

#include "ChildProcess.h"

enum class TTunnelKind { NativeConsole, ConsoleExe, AppExe };

// Chosen by VORNU_TUNNEL: "native" (the default), "console-exe" or "app-exe".
TTunnelKind KindUnderTest();
const char *KindName(TTunnelKind AKind);
// VORNU_LOAD=full runs the full sizes of the load cases; the default runs smaller ones.
bool FullLoad();

// True once a socket listens on the port (IPv4 or IPv6), read from the system's table: a probe that binds the port
// could take it from the server just starting, and a bound socket is not yet a listening one.
bool PortIsListening(int APort);

struct TTunnelSetup {
    int BridgePort = 0;
    std::string KassaId = "kassa_r";
    std::string Password = "rel-Secret";
    std::string BridgeEntries; // more entries of the [bridge] section, CR LF ended
    std::string ExtraSections; // more sections of the settings file, CR LF ended
    // A second tunnel beside the first, for SecondKassaId on a port of its own (SecondPort()).
    bool SecondTunnel = false;
    std::string SecondKassaId = "kassa_s";
};

// A path of this machine as the tunnel of AKind reads it (Wine maps the Unix root to drive Z:).
std::string TunnelPath(const std::string &APath, TTunnelKind AKind = KindUnderTest());

// The test certificate a TLS front serves where a case needs a sound link, and the [bridge] entries that check it by
// the test CA and the name bridge.example: a DNS name, which every kind checks (Wine's SSL policy takes no IP entry).
constexpr const char *kNamedFrontCertificate = "named";
std::string NamedFrontTlsEntries();

struct TProcessFigures {
    int Threads = 0;
    int Descriptors = 0;
    long ResidentKiB = 0;
    long PeakResidentKiB = 0; // the highest resident size since the start
};

class TTunnelUnderTest {
public:
    // Starts the tunnel in a folder of its own named ACase and waits until it listens; Started() tells whether it
    // did within 60 s.
    TTunnelUnderTest(const TTunnelSetup &ASetup, const std::string &ACase, TTunnelKind AKind = KindUnderTest());
    ~TTunnelUnderTest(); // kills it when it still runs
    bool Started() const { return FStarted; }
    int Port() const { return FPort; }
    int SecondPort() const { return FSecondPort; } // 0 without a second tunnel
    TTunnelKind Kind() const { return FKind; }
    // SIGTERM for the native runner, "Вихід" for the program; false for the Windows runner, which takes no request
    // from outside Wine.
    bool RequestStop();
    int WaitForExit(int ATimeoutMs) { return FChild->WaitForExit(ATimeoutMs); }
    std::string Output() const;
    TProcessFigures Figures() const;

private:
    TTunnelKind FKind;
    std::string FFolder;
    int FPort;
    int FSecondPort = 0;
    bool FStarted = false;
    std::unique_ptr<TChildProcess> FChild;
};
