// A file system of a few pages mounted on a new folder (a size-limited tmpfs), for what a program
// does when its disk is full. Mounting needs root (or CAP_SYS_ADMIN); under Wine the mount is done
// by a Linux shell that the test starts. Unmounted when the object goes.
#pragma once

#include <string>

namespace KxTest {

class TinyFilesystem {
public:
    TinyFilesystem() = default;
    ~TinyFilesystem();
    TinyFilesystem(const TinyFilesystem&) = delete;
    TinyFilesystem& operator=(const TinyFilesystem&) = delete;

    // Mounts sizeKiB (a multiple of 4) at folder, which must not exist yet (it is made). False
    // with the reason (for a skip) where this system does not let the test mount.
    bool Mount(const std::string& folder, unsigned sizeKiB, std::string& reason);
    // Fills what is left with a file of the test's (filler) until the system says it is full;
    // the bytes it took. Free() gives them back.
    size_t Fill();
    void Free();
    const std::string& Folder() const { return m_strFolder; }

private:
    void Unmount();
    // The platform's part: mounts on the existing empty folder, or unmounts and removes it.
    static bool MountAt(const std::string& folder, unsigned sizeKiB, std::string& reason);
    static void UnmountAt(const std::string& folder);
    std::string m_strFolder;
    bool m_bMounted = false;
};

} // namespace KxTest
