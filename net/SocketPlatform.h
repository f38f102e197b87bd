#pragma once
// Private to the socket layer: the platform's socket headers, and what each platform file gives the shared one.
#include VORNU_SOCKET_HEADERS // SocketHeadersWin.h or SocketHeadersPosix.h, as the build chooses

#include "SocketShim.h"

bool SetNonBlocking(socket_t ASocket);
// The Winsock number of a failed getaddrinfo, as the platform reports it.
int HostLookupError(int AResult);
// The Winsock number of a platform error number as SO_ERROR gives it.
int WinsockNumber(int APlatformError);
