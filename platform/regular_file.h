// Opening files that can only be regular files (frames, the settings file): a folder, FIFO,
// socket or device in their place is refused at once, without waiting for a FIFO's writer and
// without opening a device at all.
#pragma once

#include <cstdint>
#include <string>

enum class RegularFileOpen { Opened, Missing, NotRegular, Failed };

struct RegularFile {
    RegularFileOpen outcome = RegularFileOpen::Failed;
    int fd = -1;        // with Opened: read-only and close-on-exec; the caller closes it
    uint64_t size = 0;  // with Opened: the file's size when it was opened
};

// Opens `path` (through symbolic links) for reading when it is a regular file.
[[nodiscard]] RegularFile OpenRegularFile(const std::string& path);
