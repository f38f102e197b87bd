#pragma once
// The system's socket headers on POSIX systems; SocketPlatform.h takes them in through the build's
// VORNU_SOCKET_HEADERS.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
