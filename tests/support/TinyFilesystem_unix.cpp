#include "TinyFilesystem.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace KxTest {

bool TinyFilesystem::MountAt(const std::string& folder, unsigned sizeKiB, std::string& reason) {
    const std::string options = "size=" + std::to_string(sizeKiB) + "k,mode=0777";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        reason = std::string("mounting a tmpfs is not allowed here: ") + strerror(errno);
        return false;
    }
    return true;
}

// Detached at once even while a program of the test still holds a file open there.
void TinyFilesystem::UnmountAt(const std::string& folder) { ::umount2(folder.c_str(), MNT_DETACH); }

} // namespace KxTest
