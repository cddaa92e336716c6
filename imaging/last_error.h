// The imaging operations report failure through their results and also record a numeric code
// for the calling thread (0 after success), which callers may read for diagnostics.
#pragma once

#include <cstdint>

enum Is5Error : int32_t {
    IS5_ERR_NONE = 0,
    IS5_ERR_MEMORY = 1,        // an allocation failed
    IS5_ERR_OPEN = 2,          // the file cannot be opened
    IS5_ERR_WRITE = 4,         // the destination did not take all bytes of a write
    IS5_ERR_BAD_PARAM = 5,     // null handle, destination or palette; bit depth above 8
    IS5_ERR_READ = 6,          // the source could not be read or decoded
    IS5_ERR_NO_DEST = 17,      // the handle holds no destination
    IS5_ERR_NOT_OPEN = 38,     // the destination is not open
    IS5_ERR_UNSUPPORTED = 39,  // the file's format is not one the readers know
    IS5_ERR_SIZE = 40,         // the picture's header gives another size than the one required
    IS5_ERR_NOT_FILE = 41,     // a source that is not a regular file (a folder, FIFO or device)
};

[[nodiscard]] int32_t is5_GetLastError();
void is5_SetLastError(int32_t code);
