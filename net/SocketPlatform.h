#pragma once
// Private to the socket layer: the platform's socket headers, and what each platform file gives the shared one.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include "SocketShim.h"

bool SetNonBlocking(socket_t ASocket);
// The Winsock number of a failed getaddrinfo, as the platform reports it.
int HostLookupError(int AResult);
// The Winsock number of a platform error number as SO_ERROR gives it.
int WinsockNumber(int APlatformError);
