// Basic Windows types: the toolchain's own headers serve. Sockets come first because the Windows
// Sockets 2 header must precede windows.h.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
