#pragma once
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

// Windows Sockets has no flag for "more bytes follow": sends go out as they are.
#define KX_MSG_MORE 0
