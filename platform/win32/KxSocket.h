#pragma once
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
