#pragma once

#include <cstdint>
#include <vector>

// The host configuration the module tests hand over: the blob a host's queryConfig answers with.
class ModuleConfig {
public:
    // Three entries: the processes "messenger.exe" and "stubborn.exe", and the image
    // "ypager.exe" (wide), the names whose connections the module is asked to close.
    static std::vector<uint8_t> TwoProcessesAndAnImage();
};
