#pragma once

#include <cstdint>

// Resamples a picture of `channels` 8-bit channels to outWidth x outHeight with a separable
// triangle (tent) filter, widened in proportion when shrinking. mode 1 = triangle (the only
// mode). 1 on success, 0 on bad arguments or when working memory cannot be had.
[[nodiscard]] int32_t is5_ResizeImage(const uint8_t* in, int32_t width, int32_t height,
                                      int32_t rowStride, uint8_t* out, int32_t outWidth,
                                      int32_t outHeight, int32_t outRowStride, int32_t channels,
                                      int32_t mode, uint32_t flags);
