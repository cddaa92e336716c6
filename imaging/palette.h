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

// Some of a palette's entries, numbered from 0 in the order they are taken: the colour table
// of a frame that shows few of them, in shorter codes.
class CNarrowPalette {
  public:
    CNarrowPalette() { m_to.fill(-1); }

    void Take(uint8_t entry) {
        if (m_to[entry] < 0) m_to[entry] = static_cast<int16_t>(m_nCount++);
    }
    [[nodiscard]] bool Has(uint8_t entry) const { return m_to[entry] >= 0; }
    [[nodiscard]] int32_t Count() const { return m_nCount; }
    // An entry taken, as numbered here.
    [[nodiscard]] uint8_t operator[](uint8_t entry) const {
        return static_cast<uint8_t>(m_to[entry]);
    }
    // `entries`, all taken, numbered as here.
    template <typename Entries>
    void Renumber(Entries& entries) const {
        for (uint8_t& entry : entries) entry = (*this)[entry];
    }
    // The taken entries' colours of `palette`, in their places here.
    [[nodiscard]] std::array<uint8_t, kPaletteBytes> Colours(const uint8_t* palette) const {
        std::array<uint8_t, kPaletteBytes> colours{};
        for (int32_t e = 0; e < kPaletteEntries; ++e) {
            if (m_to[e] >= 0) std::copy_n(&palette[e * 4], 4, &colours[m_to[e] * 4]);
        }
        return colours;
    }

  private:
    std::array<int16_t, kPaletteEntries> m_to;
    int32_t m_nCount = 0;
};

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

// is5_NeighbourContrast a channel at a time, for a whole row at once: for each of the row's
// `bytes` bytes (three a pixel), the most it differs from the same channel of the pixels left
// and right of it and of the rows `above` and `below` (the row itself where there is none);
// a pixel's contrast is the most of its three.
void is5_RowContrast(const uint8_t* row, const uint8_t* above, const uint8_t* below,
                     std::size_t bytes, uint8_t* contrast);
