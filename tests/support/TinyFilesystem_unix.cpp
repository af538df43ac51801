#include "TinyFilesystem.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace KxTest {

bool TinyFilesystem::Mount(const std::string& folder, unsigned sizeKiB, std::string& reason) {
    std::error_code ec;
    if (!std::filesystem::create_directory(folder, ec)) {
        reason = "cannot create " + folder + ": " + ec.message();
        return false;
    }
    const std::string options = "size=" + std::to_string(sizeKiB) + "k,mode=0777";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        reason = std::string("mounting a tmpfs is not allowed here: ") + strerror(errno);
        std::filesystem::remove(folder, ec);
        return false;
    }
    m_strFolder = folder;
    m_bMounted = true;
    return true;
}

void TinyFilesystem::Unmount() {
    if (!m_bMounted)
        return;
    // Detached at once even while a program of the test still holds a file open there.
    ::umount2(m_strFolder.c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove(m_strFolder, ignored);
    m_bMounted = false;
}

} // namespace KxTest
