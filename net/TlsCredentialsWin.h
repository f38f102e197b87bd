#pragma once
// The Schannel credentials that one tunnel's TLS links share (TTlsSessionShare), for TlsStreamWin.cpp only. Schannel
// takes up the session of an earlier handshake only on the credentials handle that made it, for the same server name.
#define SECURITY_WIN32
#include "SocketPlatform.h"

#include <security.h>

#include <mutex>
#include <string>

#include "TlsStreamPlatform.h"

class TTlsSessionShare {
public:
    TTlsSessionShare() = default;
    ~TTlsSessionShare();
    TTlsSessionShare(const TTlsSessionShare &) = delete;
    TTlsSessionShare &operator=(const TTlsSessionShare &) = delete;

    // The credentials, acquired at the first call: for TLS 1.2 and 1.3 where the system offers the newer structure
    // and keeps to what it is asked, else for TLS 1.2 alone, as Windows 7 takes them. Fails with ETlsError when
    // Schannel gives none. Any thread; the handle lives as long as the share.
    CredHandle *Credentials();

private:
    std::mutex FLock;
    CredHandle FCredentials{};
    bool FAcquired = false;
};

// A status of Schannel as a log line shows it: "0x80090326".
std::string StatusText(SECURITY_STATUS AStatus);
