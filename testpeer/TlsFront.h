#pragma once
// A TLS front for the tests of the encrypted bridge link (POSIX only): socat's TLS server on loopback in front of a
// plain port, with a test CA and bridge certificates made by the openssl command.
#include <mutex>
#include <string>

#include <sys/types.h>

#include "FakeBridge.h"
#include "TlsStream.h"

// Made once per test program in a temporary folder, removed at its end: the CA as "ca", and bridge certificates
// "good" (for 127.0.0.1, by the CA), "named" (for bridge.example, by the CA), "expired" (for 127.0.0.1, by the CA)
// and "self" (for 127.0.0.1, self-signed), each with the subject "CN=<name> bridge".
class TTestCertificates {
public:
    TTestCertificates();
    ~TTestCertificates();
    TTestCertificates(const TTestCertificates &) = delete;
    TTestCertificates &operator=(const TTestCertificates &) = delete;

    // The certificate followed by its key, as a TLS server reads it; the CA's file holds its certificate only.
    std::string Path(const std::string &AName) const { return FFolder + "/" + AName + ".pem"; }
    // As the openssl command shows it: upper case, bytes between colons.
    std::string Fingerprint(const std::string &AName) const;

private:
    void Make(const std::string &AName, const std::string &ASigner, const std::string &AAltName) const;
    std::string FFolder;
};

const TTestCertificates &TestCertificates();
// TLS on, with the test CA as the only anchor.
TTlsOptions TrustingTestCa();

// socat serving APem on a fresh loopback port, joining every connection to ABackendPort; AExtraOptions are more of
// socat's listen options (",opt=value..."). Listening once made; stopped when it goes. Half-closes pass through.
// APort: the port to listen on (that of a front gone before, say), 0 for a fresh one.
class TTlsFront {
public:
    TTlsFront(const std::string &APem, int ABackendPort, const std::string &AExtraOptions = "", int APort = 0);
    ~TTlsFront();
    TTlsFront(const TTlsFront &) = delete;
    TTlsFront &operator=(const TTlsFront &) = delete;
    int Port() const { return FPort; }

private:
    int FPort;
    pid_t FPid = -1;
};

// The bytes a relay in the middle saw, one direction each.
struct TRecording {
    std::mutex Lock;
    std::string ToFront, FromFront;
};

// A script for a TFakeBridge that joins each connection to AFrontPort and records what passes.
TFakeBridge::TScript RecordingRelay(int AFrontPort, TRecording &ARecording);
