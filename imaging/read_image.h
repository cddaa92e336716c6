// Reading picture files to 24-bit RGB: 3 bytes per pixel (red, green, blue), rows top-down,
// row stride 3 * width. An empty block means failure (the file is not a picture we read, is
// broken or truncated, or memory ran out); the reason is the thread's last error.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/io.h"

using Is5Pixels = std::vector<uint8_t>;

// Recognises the format from the file's content: JPEG, or binary PPM (P6, maxval 255).
// mode 0 = 24-bit RGB (the only mode).
Is5Pixels is5_ReadImage(CISIO* source, int32_t* width, int32_t* height, int32_t mode,
                        uint32_t flags);

// Reads a JPEG file; bitsPerPixel 24 (the only depth).
Is5Pixels is5_ReadJPG(CISIO* source, int32_t* width, int32_t* height, int32_t bitsPerPixel,
                      uint32_t flags);
