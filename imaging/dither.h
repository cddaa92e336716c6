#pragma once

#include <cstdint>

// Maps a 24-bit picture (byte 0 red unless flags bit 0 is set) onto the first colourCount
// entries of `palette` by serpentine error diffusion: mode non-zero = Floyd-Steinberg, 0 =
// two-neighbour; errors are limited to +-errorLimit per channel. The nearest entry is found
// once per 5-5-5 cell of the adjusted colour and cached for the rest of the call.
// Gives 1 on success, 0 when working memory cannot be had (nothing written then).
[[nodiscard]] int32_t is5_RGBTo8BitDithered(const uint8_t* rgb, int32_t width, int32_t height,
                                            int32_t rowStride, uint8_t* out, int32_t outRowStride,
                                            int32_t colourCount, const uint8_t* palette,
                                            int32_t mode, int32_t errorLimit, uint32_t flags);
