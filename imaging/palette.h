// Palettes are 256 entries of 4 bytes in the order blue, green, red, reserved.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

constexpr int kPaletteEntries = 256;
constexpr int kPaletteBytes = kPaletteEntries * 4;

// The fixed 3-3-2 colour cube: index bits 7-5 red, 4-2 green, 1-0 blue; the top level of
// each channel is 255.
extern const std::array<uint8_t, kPaletteBytes> kFixedPalette;

// The squared RGB distance of two colours of three bytes each, in the same channel order.
inline int32_t Distance2(const uint8_t* a, const uint8_t* b) {
    const int32_t d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// The most the pixel at `p`, (x, y) of a picture of width x height (three bytes a pixel, rows of
// `stride` bytes), differs in a channel from the pixels left, right, above and below it.
inline int32_t is5_NeighbourContrast(const uint8_t* p, int32_t x, int32_t y, int32_t width,
                                     int32_t height, std::ptrdiff_t stride) {
    int32_t contrast = 0;
    auto against = [&](const uint8_t* q) {
        for (int32_t c = 0; c < 3; ++c) contrast = std::max(contrast, std::abs(p[c] - q[c]));
    };
    if (x > 0) against(p - 3);
    if (x + 1 < width) against(p + 3);
    if (y > 0) against(p - stride);
    if (y + 1 < height) against(p + stride);
    return contrast;
}
