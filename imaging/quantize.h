#pragma once

#include <cstdint>

// Builds a palette of up to colourCount colours (clamped to 1..256) for the picture with a
// population-pruned octree of depth 5, writes it to `palette` (1024 bytes, spare entries
// black), then maps the picture onto it with is5_RGBTo8BitDithered. 1 on success, else 0.
[[nodiscard]] int32_t is5_QuantizeRGBTo8Bit(const uint8_t* rgb, int32_t width, int32_t height,
                                            int32_t rowStride, uint8_t* out, int32_t outRowStride,
                                            int32_t colourCount, uint8_t* palette, int32_t mode,
                                            int32_t errorLimit, uint32_t flags);
