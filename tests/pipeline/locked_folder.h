// A folder in which no entry can be made or removed while the object lives: read-only for an
// ordinary user, immutable for root (whom permissions do not stop).
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace kelvara::test {

class CLockedFolder {
  public:
    explicit CLockedFolder(std::string path) : m_strPath(std::move(path)) {
        m_bLocked = SetLock(true) && !CanCreateInside();
    }
    ~CLockedFolder() { SetLock(false); }
    CLockedFolder(const CLockedFolder&) = delete;
    CLockedFolder& operator=(const CLockedFolder&) = delete;

    // False when this file system or user cannot lock the folder (the test should skip).
    bool Locked() const { return m_bLocked; }

  private:
    bool SetLock(bool lock) {
        if (geteuid() != 0) {
            return chmod(m_strPath.c_str(), lock ? 0500 : 0700) == 0;
        }
        const int fd = open(m_strPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        int flags = 0;
        bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = lock ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        close(fd);
        return ok;
    }

    bool CanCreateInside() const {
        const std::string probe = m_strPath + "/lock-probe";
        const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            return false;
        }
        close(fd);
        unlink(probe.c_str());
        return true;
    }

    std::string m_strPath;
    bool m_bLocked = false;
};

}  // namespace kelvara::test
