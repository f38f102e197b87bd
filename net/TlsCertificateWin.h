#pragma once
// The Windows check of the bridge's certificate, by the platform: the chain engine and the SSL policy of crypt32.
// For TlsStreamWin.cpp only.
#include <windows.h>
#include <wincrypt.h>

#include <chrono>
#include <string>

#include "TlsStreamPlatform.h"

// The chain from ACertificate, with the certificates the front sent beside it, to a root of AOptions.CaFile (then the
// only roots trusted) or of the system's store; then the SSL policy for a server named AName, which checks the name
// (an address against the IP entries), the usage for servers and the dates. Missing issuers are never fetched.
TChainVerdict CheckChainAndName(PCCERT_CONTEXT ACertificate, const TTlsOptions &AOptions, const std::string &AName,
                                std::chrono::steady_clock::time_point ADeadline);
// The SHA-256 of the certificate's whole encoding, and its subject as one line.
std::string CertificateFingerprint(PCCERT_CONTEXT ACertificate);
std::string CertificateSubject(PCCERT_CONTEXT ACertificate);
