#include "imaging/palette.h"

namespace {

constexpr std::array<uint8_t, kPaletteBytes> MakeFixedPalette() {
    // The top level is 255 so that pure white and the pure primaries are in the palette.
    constexpr uint8_t kEightLevels[8] = {0, 32, 64, 96, 128, 160, 192, 255};
    constexpr uint8_t kFourLevels[4] = {0, 64, 128, 255};
    std::array<uint8_t, kPaletteBytes> table{};
    for (int i = 0; i < kPaletteEntries; ++i) {
        table[i * 4 + 0] = kFourLevels[i & 3];          // blue
        table[i * 4 + 1] = kEightLevels[(i >> 2) & 7];  // green
        table[i * 4 + 2] = kEightLevels[(i >> 5) & 7];  // red
        table[i * 4 + 3] = 0;
    }
    return table;
}

}  // namespace

// Built at compile time: a constant table in the program image.
constexpr std::array<uint8_t, kPaletteBytes> kFixedPalette = MakeFixedPalette();
