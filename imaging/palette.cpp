/*
 * Supplies a colour table computed from index bits and measures how far each byte of a pixel row
 * differs from its neighbours. The two share no state. The contrast code has one scalar rule per
 * byte, which also covers the row's ends, and an SSE2 path that gives the same values in between.
 */
#include "imaging/palette.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/wide_loops.h"

namespace {

constexpr std::array<uint8_t, kPaletteBytes> MakeFixedPalette() {
    // The top level is 255 so that pure white and the pure primaries are in the palette.
    constexpr uint8_t kEightLevels[8] = {0, 32, 64, 96, 128, 160, 192, 255};
    constexpr uint8_t kFourLevels[4] = {0, 64, 128, 255};
    std::array<uint8_t, kPaletteBytes> table{};
    // Entry 182 (binary 101 101 10) becomes blue 128, green 160, red 160.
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

// `contrast` must not overlap `row`: the left neighbour is read again after its own result has
// been stored.
IS5_WIDE_LOOPS void is5_RowContrast(const uint8_t* row, const uint8_t* above, const uint8_t* below,
                                    size_t bytes, uint8_t* contrast) {
    auto apart = [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a > b ? a - b : b - a); };
    auto one = [&](size_t b) {
        uint8_t most = std::max(apart(row[b], above[b]), apart(row[b], below[b]));
        if (b >= 3) most = std::max(most, apart(row[b], row[b - 3]));
        if (b + 3 < bytes) most = std::max(most, apart(row[b], row[b + 3]));
        contrast[b] = most;
    };
    size_t b = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time where both sides lie in the row.
    constexpr size_t kLanes = 16;
    if (bytes >= 3 + kLanes + 3) {
        for (; b < 3; ++b) one(b);
        // Saturating subtraction leaves zero in one direction, so the OR is the absolute
        // difference: 10 and 250 give 0 | 240.
        auto apart16 = [](__m128i a, __m128i b) {
            return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
        };
        auto load = [](const uint8_t* at) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        };
        // The load at b + 3 reads up to byte b + 18, hence the bound. With 40 bytes, blocks start
        // at 3 and 19, and bytes 35 to 39 fall to the scalar loop.
        for (; b + kLanes + 3 <= bytes; b += kLanes) {
            const __m128i v = load(row + b);
            const __m128i across =
                _mm_max_epu8(apart16(v, load(row + b - 3)), apart16(v, load(row + b + 3)));
            const __m128i along =
                _mm_max_epu8(apart16(v, load(above + b)), apart16(v, load(below + b)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(contrast + b), _mm_max_epu8(across, along));
        }
    }
#endif
    for (; b < bytes; ++b) one(b);
}
