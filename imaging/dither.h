#pragma once

#include <cstdint>
#include <vector>

#include "imaging/palette.h"

// Maps a 24-bit picture (byte 0 red unless flags bit 0 is set) onto the first colourCount
// entries of `palette` by serpentine error diffusion: mode non-zero = Floyd-Steinberg, 0 =
// two-neighbour; errors are limited to +-errorLimit per channel. The nearest entry is found
// once per 5-5-5 cell of the adjusted colour and cached for the rest of the call.
// Gives 1 on success, 0 when working memory cannot be had (nothing written then).
[[nodiscard]] int32_t is5_RGBTo8BitDithered(const uint8_t* rgb, int32_t width, int32_t height,
                                            int32_t rowStride, uint8_t* out, int32_t outRowStride,
                                            int32_t colourCount, const uint8_t* palette,
                                            int32_t mode, int32_t errorLimit, uint32_t flags);

// Nearest entries of one palette over many pictures: each 5-5-5 cell is looked up once, for
// the colour at its centre (so the answer does not depend on which picture met it first), and
// kept for as long as the palette stays the same.
class CNearestColours {
  public:
    CNearestColours();

    // The palette (entries of blue, green, red, reserved) to map onto from now on; the cells
    // looked up so far are kept when its first colourCount entries are the ones in use.
    void SetPalette(const uint8_t* palette, int32_t colourCount);

    // Maps a 24-bit picture (red first) onto the palette, each pixel to its cell's entry, and
    // gives the sum of the squared colour errors.
    [[nodiscard]] int64_t Map(const uint8_t* rgb, int32_t width, int32_t height, int32_t rowStride,
                              uint8_t* out, int32_t outRowStride);

  private:
    uint8_t m_planes[3][kPaletteEntries] = {};
    int32_t m_nColours = -1;
    alignas(16) int16_t m_pairs01[2 * kPaletteEntries] = {};
    alignas(16) int16_t m_pairs2[2 * kPaletteEntries] = {};
    std::vector<int16_t> m_cells;  // the entry of each cell, -1 until looked up
};
