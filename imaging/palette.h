// Palettes are 256 entries of 4 bytes in the order blue, green, red, reserved.
#pragma once

#include <array>
#include <cstdint>

constexpr int kPaletteEntries = 256;
constexpr int kPaletteBytes = kPaletteEntries * 4;

// The fixed 3-3-2 colour cube: index bits 7-5 red, 4-2 green, 1-0 blue; the top level of
// each channel is 255.
extern const std::array<uint8_t, kPaletteBytes> kFixedPalette;
