// Mapping pictures onto a palette exactly (the nearest entry by an RGB distance that weighs
// green most and blue least, as the eye sees brightness: the picture's structure holds better
// for a little of its plain RGB error), with error diffusion only where it helps: never into
// pixels that are not painted, none where the palette already holds the colour, and as strong
// as each pixel's own dithering strength allows.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

class CPaletteMap {
  public:
    // The first `count` entries (blue, green, red, reserved) of `palette` are mapped onto.
    void SetPalette(const uint8_t* palette, int32_t count);

    [[nodiscard]] int32_t Count() const { return m_nCount; }

    // The entry nearest the colour (weighted squared RGB distance), the lowest index among
    // equals.
    [[nodiscard]] int32_t Nearest(int32_t r, int32_t g, int32_t b);

    // The colour of entry k, red first.
    [[nodiscard]] const uint8_t* Colour(int32_t k) const { return &m_rgb[k * 3]; }
    // Every entry's colour, red first, three bytes each; none before a palette is set.
    [[nodiscard]] const std::vector<uint8_t>& Colours() const { return m_rgb; }

    // The mean squared error (per pixel, all three channels summed) of the pixels marked in
    // `mask` (or all, with none) on every `step`-th row and column, each mapped to its nearest
    // entry; the count of pixels measured in `measured`.
    [[nodiscard]] double MeanError(const uint8_t* rgb, int32_t width, int32_t height,
                                   const uint8_t* mask, int32_t step, int64_t& measured);

    // One step of k-means: each entry moved to the mean of the pixels on every `step`-th row
    // of the picture that are nearest to it (an entry no pixel is nearest to stays), written
    // to `palette` (entries of blue, green, red, reserved) and mapped onto from then on.
    void Refine(const uint8_t* rgb, int32_t width, int32_t height, int32_t step, uint8_t* palette);

    // Merges entries the picture's pixels cannot tell apart, closest first, as long as two
    // are within `mostDistance` (squared RGB) of each other and their brightness (0.299 red,
    // 0.587 green, 0.114 blue, in thousandths of a level) within `mostBrightness`: the merged
    // entry is the mean of both entries' nearest pixels. The entries left are written to
    // `palette` in their order (the rest zero) and mapped onto from then on; gives their count.
    // With no two entries near enough, `palette` and the map are left as they are.
    [[nodiscard]] int32_t MergeNear(const uint8_t* rgb, int32_t width, int32_t height,
                                    int32_t mostDistance, int32_t mostBrightness, uint8_t* palette);

    // Maps the pixels marked in `paint` (rows of width bytes) of the picture (rows of 3 * width
    // bytes, red first) to entries in `out`, diffusing each pixel's error (Floyd-Steinberg,
    // serpentine) onto the painted pixels after it, scaled by its `strength` (0..255, per
    // pixel); a pixel whose nearest entry is within `matchDistance` in every channel takes it
    // and neither passes nor keeps an error. Pixels not painted are left as they are in `out`.
    void Dither(const uint8_t* rgb, int32_t width, int32_t height, const uint8_t* paint,
                const uint8_t* strength, int32_t matchDistance, uint8_t* out);

  private:
    // Each entry's nearest pixels on every `step`-th row: the sums of their channels, red
    // first, and their count.
    using NearestSum = std::array<int64_t, 4>;
    [[nodiscard]] std::vector<NearestSum> NearestSums(const uint8_t* rgb, int32_t width,
                                                      int32_t height, int32_t step);

    // The entries that may be nearest to some colour of the cell (16 levels a channel).
    struct Cell {
        int32_t start = -1;
        int32_t count = 0;
    };
    const Cell& CellOf(int32_t r, int32_t g, int32_t b);

    int32_t m_nCount = 0;
    std::vector<uint8_t> m_rgb;
    std::vector<Cell> m_cells;
    struct Candidate {
        int32_t cellDistance;  // squared, from the cell to the entry
        int32_t entry;
    };
    std::vector<Candidate> m_candidates;
    // Colours looked up lately: (colour + 1) << 8 | entry, 0 for none.
    static constexpr int32_t kKnownBits = 16;
    std::vector<uint64_t> m_known;
};

// Each pixel's dithering strength (0..255) for CPaletteMap::Dither: `base` on smooth parts,
// less at edges (where the neighbours differ by more than about 16 levels), down to a quarter
// across sharp ones, so that edges stay clean and no noise crawls along them.
// Only the pixels marked in `paint` get one.
void is5_DitherStrengths(const uint8_t* rgb, int32_t width, int32_t height, int32_t base,
                         const uint8_t* paint, uint8_t* strengths);
