// Palettes fitted to pictures by libimagequant (the palette library of pngquant): colours are
// chosen where the pictures' pixels are, weighted as the eye sees them, and refined by k-means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Fits a palette of at most `colours` (1..256) entries to the pictures together (each 24-bit,
// red first, rows of 3 * width bytes, all of width x height), the pixels of every
// `columnStep`-th column of every `rowStep`-th row taken, and writes it to `palette` (entries
// of blue, green, red, reserved; the entries after the last black). `speed` is libimagequant's
// (1 slowest and best .. 10). Gives the number of entries, 0 when libimagequant fails
// (memory).
[[nodiscard]] int32_t is5_FitPalette(const std::vector<const uint8_t*>& pictures, int32_t width,
                                     int32_t height, int32_t rowStep, int32_t columnStep,
                                     int32_t colours, int32_t speed, uint8_t* palette);

// How many distinct colours the picture's `pixels` (24-bit) hold, counted up to `most`.
[[nodiscard]] int64_t is5_DistinctColours(const uint8_t* rgb, size_t pixels, int64_t most);
