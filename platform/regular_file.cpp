#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

RegularFile OpenRegularFile(const std::string& path) {
    RegularFile file;
    // Looked at before opening, so that opening a device has no effect of its own; and again
    // after, on what was opened, since the name may have been replaced meanwhile. O_NONBLOCK
    // keeps the open of a FIFO that slipped in from waiting for a writer; it means nothing to a
    // regular file, whose reads wait for the disk as usual.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        file.outcome = errno == ENOENT ? RegularFileOpen::Missing : RegularFileOpen::Failed;
        return file;
    }
    if (!S_ISREG(status.st_mode)) {
        file.outcome = RegularFileOpen::NotRegular;
        return file;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        file.outcome = errno == ENOENT ? RegularFileOpen::Missing : RegularFileOpen::Failed;
        return file;
    }
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        file.outcome = RegularFileOpen::NotRegular;
        return file;
    }
    file.outcome = RegularFileOpen::Opened;
    file.fd = fd;
    file.size = static_cast<uint64_t>(status.st_size);
    return file;
}
