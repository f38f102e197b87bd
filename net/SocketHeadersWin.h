#pragma once
// The system's socket headers on Windows; SocketPlatform.h takes them in through the build's VORNU_SOCKET_HEADERS.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
