/*
 * Fits one palette to a set of equally sized RGB pictures with libimagequant, and counts distinct
 * colours up to a limit. For the fit, each picture is wrapped in a sampling view that the library
 * reads row by row through a callback; all of them feed one histogram, which is then quantized.
 * The colour count is independent of the fit and uses a bitmap of its own.
 */
#include "imaging/palette_fit.h"

#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <memory>

#include "imaging/palette.h"

namespace {

struct AttrDeleter {
    void operator()(liq_attr* a) const { liq_attr_destroy(a); }
};
struct HistogramDeleter {
    void operator()(liq_histogram* h) const { liq_histogram_destroy(h); }
};
struct ImageDeleter {
    void operator()(liq_image* i) const { liq_image_destroy(i); }
};
struct ResultDeleter {
    void operator()(liq_result* r) const { liq_result_destroy(r); }
};

// One picture as libimagequant reads it: every columnStep-th pixel of every rowStep-th row,
// opaque.
struct SampledPicture {
    const uint8_t* rgb;
    int32_t width;
    int32_t rowStep;
    int32_t columnStep;
};

// `row` and `width` count sampled rows and pixels, while picture->width is the full width that
// sets the stride. Widening `row` first keeps the offset from overflowing 32 bits.
void ReadRow(liq_color rowOut[], int row, int width, void* user) {
    const auto* picture = static_cast<const SampledPicture*>(user);
    const uint8_t* p =
        picture->rgb + static_cast<size_t>(row) * picture->rowStep * picture->width * 3;
    for (int x = 0; x < width; ++x, p += 3 * picture->columnStep) {
        rowOut[x] = liq_color{p[0], p[1], p[2], 255};
    }
}

}  // namespace

// Gives the number of colours fitted, or 0 on failure, in which case `palette` is left untouched.
int32_t is5_FitPalette(const std::vector<const uint8_t*>& pictures, int32_t width, int32_t height,
                       int32_t rowStep, int32_t columnStep, int32_t colours, int32_t speed,
                       uint8_t* palette) {
    // The frames are worked on in parallel already: libimagequant's own threads would only
    // wait for them, spinning.
    omp_set_num_threads(1);
    rowStep = std::max(1, rowStep);
    columnStep = std::max(1, columnStep);
    // Rounded up so that a partial step still gives a sample: width 10 with step 4 reads columns
    // 0, 4 and 8, all inside the row.
    const int32_t sampledWidth = (width + columnStep - 1) / columnStep;
    const int32_t sampledHeight = (height + rowStep - 1) / rowStep;
    std::unique_ptr<liq_attr, AttrDeleter> attr(liq_attr_create());
    if (!attr || pictures.empty() ||
        liq_set_max_colors(attr.get(), std::clamp(colours, 2, kPaletteEntries)) != LIQ_OK ||
        liq_set_speed(attr.get(), std::clamp(speed, 1, 10)) != LIQ_OK) {
        return 0;
    }
    std::unique_ptr<liq_histogram, HistogramDeleter> histogram(liq_histogram_create(attr.get()));
    if (!histogram) return 0;
    std::vector<SampledPicture> sampled;
    // Each image keeps a pointer to its element as callback data, so the vector must not
    // reallocate while pictures are added.
    sampled.reserve(pictures.size());
    for (const uint8_t* rgb : pictures) {
        sampled.push_back({rgb, width, rowStep, columnStep});
        std::unique_ptr<liq_image, ImageDeleter> image(liq_image_create_custom(
            attr.get(), ReadRow, &sampled.back(), sampledWidth, sampledHeight, 0));
        if (!image || liq_histogram_add_image(histogram.get(), attr.get(), image.get()) != LIQ_OK) {
            return 0;
        }
    }
    liq_result* made = nullptr;
    if (liq_histogram_quantize(histogram.get(), attr.get(), &made) != LIQ_OK || !made) return 0;
    std::unique_ptr<liq_result, ResultDeleter> result(made);
    // The palette belongs to `result`, so it is copied out before that is released.
    const liq_palette* fitted = liq_get_palette(result.get());
    if (!fitted || fitted->count == 0) return 0;
    std::fill(palette, palette + kPaletteBytes, uint8_t{0});
    const auto count = static_cast<int32_t>(std::min<unsigned>(fitted->count, kPaletteEntries));
    for (int32_t k = 0; k < count; ++k) {
        palette[k * 4] = fitted->entries[k].b;
        palette[k * 4 + 1] = fitted->entries[k].g;
        palette[k * 4 + 2] = fitted->entries[k].r;
    }
    return count;
}

// Stops once `most` colours are found, so a result equal to `most` means at least that many.
int64_t is5_DistinctColours(const uint8_t* rgb, size_t pixels, int64_t most) {
    // A bit for each of the 2^24 colours.
    std::vector<uint64_t> seen(size_t{1} << 18, 0);
    int64_t count = 0;
    for (size_t i = 0; i < pixels && count < most; ++i, rgb += 3) {
        const uint32_t colour = uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2];
        // The upper 18 bits pick the word and the lower 6 the bit: colour 1, 2, 3 is 66051, which
        // is word 1032, bit 3.
        uint64_t& word = seen[colour >> 6];
        const uint64_t bit = uint64_t{1} << (colour & 63);
        count += (word & bit) == 0;
        word |= bit;
    }
    return count;
}
