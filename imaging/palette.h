// Palettes are 256 entries of 4 bytes in the order blue, green, red, reserved.
#pragma once

#include <array>
#include <cstdint>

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
