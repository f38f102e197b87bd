#pragma once
// A TLS front for the tests of the encrypted bridge link (POSIX only): socat's TLS server on loopback in front of a
// plain port, with a test CA and bridge certificates made by the openssl command.
#include <atomic>
#include <mutex>
#include <string>

#include <sys/types.h>

#include "FakeBridge.h"
#include "TlsStream.h"

// Made once per test program in a temporary folder, removed at its end: the CA as "ca", and bridge certificates
// "good" (for 127.0.0.1, by the CA), "named" (for bridge.example, by the CA), "expired" (for 127.0.0.1, by the CA)
// and "self" (for 127.0.0.1, self-signed), each with the subject "CN=<name> bridge". The impostors: "forged" (for
// 127.0.0.1, served with its anchor, a CA of the CA's subject and serial number and another key), "clientonly" (by
// the CA, for client authentication only), "wildcard" (by the CA, for *.test), "otherip" (by the CA, for 127.0.0.2)
// "cnonly" (by the CA, the subject "CN=bridge.test" and no subjectAltName) and "stranger" (for bridge.example, by
// that other CA, served without it).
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
    // AExtensions: the lines of the certificate's extension file; AChain: certificates served after it.
    void Make(const std::string &AName, const std::string &ASigner, const std::string &AExtensions,
              const std::string &AChain = "", const std::string &ASubject = "") const;
    std::string FFolder;
};

const TTestCertificates &TestCertificates();
// TLS on, with the test CA as the only anchor.
TTlsOptions TrustingTestCa();

// socat serving APem on a fresh loopback port, joining every connection to ABackendPort; AExtraOptions are more of
// socat's listen options (",opt=value..."). Listening once made; stopped when it goes. Half-closes pass through.
class TTlsFront {
public:
    TTlsFront(const std::string &APem, int ABackendPort, const std::string &AExtraOptions = "");
    ~TTlsFront();
    TTlsFront(const TTlsFront &) = delete;
    TTlsFront &operator=(const TTlsFront &) = delete;
    int Port() const { return FPort; }
    // Waits until no connection is left open in the front (each has ended its link to the backend too); false
    // when some is still open after ATimeoutMs.
    bool WaitUntilIdle(int ATimeoutMs) const;

private:
    int FPort;
    pid_t FPid = -1;
};

// Hostile fronts, as scripts for a TFakeBridge; each keeps in AReceived what the client sent it. The flood answers
// the client's hello with AFloodBytes (read at each connection) of handshake records that never complete a
// message; the garbage front answers with a line of plain text.
TFakeBridge::TScript FloodingFront(const std::atomic<std::size_t> &AFloodBytes, std::string &AReceived,
                                   std::mutex &ALock);
TFakeBridge::TScript GarbageFront(std::string &AReceived, std::mutex &ALock);
// A front that completes the handshake with APem (TLS 1.2), takes the client's first record and answers with the
// header of a record longer than TLS allows (and a little of its body), then waits for the client to close.
TFakeBridge::TScript OversizedRecordFront(const std::string &APem);
// Whether ABytes, read as TLS records from their start, hold an application data record: after a refused
// handshake, not even an encrypted byte of the request may have left.
bool CarriesApplicationData(const std::string &ABytes);

// The bytes a relay in the middle saw, one direction each.
struct TRecording {
    std::mutex Lock;
    std::string ToFront, FromFront;
};

// A script for a TFakeBridge that joins each connection to AFrontPort and records what passes.
TFakeBridge::TScript RecordingRelay(int AFrontPort, TRecording &ARecording);
