#include "ModuleConfig.h"

#include <cstring>

#include "HostRecords.h"

std::vector<uint8_t> ModuleConfig::TwoProcessesAndAnImage() {
    std::vector<uint8_t> bytes(sizeof(ConfigBlob) + 3 * sizeof(ProcessEntry), 0);
    ConfigBlob blob = {};
    blob.nEntries = 3;
    memcpy(bytes.data(), &blob, sizeof blob);
    ProcessEntry entries[3] = {};
    strcpy(entries[0].name.szProcessName, "messenger.exe");
    strcpy(entries[1].name.szProcessName, "stubborn.exe");
    entries[2].flags = kProcessEntryImage;
    const char16_t image[] = u"ypager.exe";
    memcpy(entries[2].name.image.szImageName, image, sizeof image);
    memcpy(bytes.data() + sizeof(ConfigBlob), entries, sizeof entries);
    return bytes;
}
