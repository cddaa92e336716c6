// Reading picture files to 24-bit RGB: 3 bytes per pixel (red, green, blue), rows top-down,
// row stride 3 * width. An empty block means failure (the file is not a picture we read, is
// broken or truncated, or memory ran out); the reason is the thread's last error. The file is
// read as a stream, in chunks: only the decoded picture is held in memory, never the file.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/io.h"

using Is5Pixels = std::vector<uint8_t>;

// Recognises the format from the file's content: JPEG, or binary PPM (P6, maxval 255).
// mode 0 = 24-bit RGB (the only mode).
[[nodiscard]] Is5Pixels is5_ReadImage(CISIO* source, int32_t* width, int32_t* height, int32_t mode,
                                      uint32_t flags);

// Reads a JPEG file; bitsPerPixel 24 (the only depth).
[[nodiscard]] Is5Pixels is5_ReadJPG(CISIO* source, int32_t* width, int32_t* height,
                                    int32_t bitsPerPixel, uint32_t flags);

// The size is5_ReadImage would give, read from the picture's header alone: nothing of the
// picture is decoded and no memory in proportion to its claimed size is taken, so a small file
// that claims a huge picture costs nothing. The source is read up to the end of the header.
// 1 on success; 0 with both sizes 0 when is5_ReadImage would refuse the header too.
[[nodiscard]] int32_t is5_ReadImageSize(CISIO* source, int32_t* width, int32_t* height);

// is5_ReadImage for a picture that must be expectedWidth x expectedHeight: one whose header
// gives another size is refused before any of it is decoded (IS5_ERR_SIZE), with the header's
// size in *width and *height so that the caller can say what it was.
[[nodiscard]] Is5Pixels is5_ReadImageOfSize(CISIO* source, int32_t expectedWidth,
                                            int32_t expectedHeight, int32_t* width,
                                            int32_t* height);
