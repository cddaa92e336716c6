#include "imaging/dither.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "imaging/last_error.h"
#include "imaging/palette.h"

namespace {

constexpr int32_t kCacheCells = 32 * 32 * 32;
constexpr int32_t kFarther = 255 * 255 * 255 + 1;  // larger than any distance in the cube

// Lookup tables that replace the branches of clamping and squaring, built once per call.
struct DitherTables {
    int32_t squares[511];     // index d + 255, d in -255..255
    uint8_t clampValue[768];  // index v + 256, v in -256..511
    int8_t limitError[512];   // index e + 256, e in -256..255

    explicit DitherTables(int32_t errorLimit) {
        for (int32_t d = -255; d <= 255; ++d) squares[d + 255] = d * d;
        for (int32_t v = -256; v <= 511; ++v) {
            clampValue[v + 256] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
        for (int32_t e = -256; e <= 255; ++e) {
            limitError[e + 256] = static_cast<int8_t>(std::clamp(e, -errorLimit, errorLimit));
        }
    }
};

// One error accumulator per channel, in sixteenths (Floyd-Steinberg) or halves of a level.
struct ErrorCell {
    int16_t c[3];
};

}  // namespace

int32_t is5_RGBTo8BitDithered(const uint8_t* rgb, int32_t width, int32_t height, int32_t rowStride,
                              uint8_t* out, int32_t outRowStride, int32_t colourCount,
                              const uint8_t* palette, int32_t mode, int32_t errorLimit,
                              uint32_t flags) {
    if (width == 0 || height == 0) {
        is5_SetLastError(IS5_ERR_NONE);
        return 1;
    }
    if (!rgb || !out || !palette || width < 0 || height < 0) {
        is5_SetLastError(IS5_ERR_BAD_PARAM);
        return 0;
    }
    // A palette holds 256 entries; a larger count would read past it.
    colourCount = std::clamp(colourCount, 0, kPaletteEntries);
    // The error table holds signed bytes.
    errorLimit = std::clamp(errorLimit, 0, 127);

    uint8_t planes[3][kPaletteEntries] = {};
    const int redByte = (flags & 1) ? 0 : 2;
    const int blueByte = (flags & 1) ? 2 : 0;
    for (int32_t k = 0; k < colourCount; ++k) {
        planes[0][k] = palette[k * 4 + redByte];
        planes[1][k] = palette[k * 4 + 1];
        planes[2][k] = palette[k * 4 + blueByte];
    }

    std::vector<int16_t> cache;
    std::vector<ErrorCell> rows;
    try {
        cache.assign(kCacheCells, -1);
        rows.assign(2 * (static_cast<size_t>(width) + 2), ErrorCell{{0, 0, 0}});
    } catch (const std::bad_alloc&) {
        is5_SetLastError(IS5_ERR_MEMORY);
        return 0;
    }
    const auto tables = std::make_unique<DitherTables>(errorLimit);
    const int32_t* squares = tables->squares + 255;
    const uint8_t* clampValue = tables->clampValue + 256;
    const int8_t* limitError = tables->limitError + 256;

    ErrorCell* cur = rows.data();
    ErrorCell* next = rows.data() + width + 2;
    const bool floydSteinberg = mode != 0;

    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = rgb + static_cast<ptrdiff_t>(y) * rowStride;
        uint8_t* dst = out + static_cast<ptrdiff_t>(y) * outRowStride;
        const bool leftToRight = (y & 1) == 0;
        next[width] = ErrorCell{{0, 0, 0}};

        // j counts pixels in scan order; cur[j + 1] belongs to the j-th pixel and the next row
        // is stored mirrored, so the pixel below it is next[width - j].
        for (int32_t j = 0; j < width; ++j) {
            const int32_t x = leftToRight ? j : width - 1 - j;
            const uint8_t* p = src + x * 3;
            const ErrorCell& acc = cur[j + 1];
            int32_t t[3];
            for (int i = 0; i < 3; ++i) {
                const int32_t carried = floydSteinberg ? (acc.c[i] + 8) >> 4 : acc.c[i] >> 1;
                t[i] = clampValue[p[i] + carried];
            }

            const int32_t cell = (t[0] >> 3) * 1024 + (t[1] >> 3) * 32 + (t[2] >> 3);
            int32_t index = cache[cell];
            if (index < 0) {
                index = 0;
                int32_t best = kFarther;
                for (int32_t k = 0; k < colourCount; ++k) {
                    const int32_t distance = squares[planes[0][k] - t[0]] +
                                             squares[planes[1][k] - t[1]] +
                                             squares[planes[2][k] - t[2]];
                    if (distance < best) {
                        best = distance;
                        index = k;
                    }
                }
                cache[cell] = static_cast<int16_t>(index);
            }
            dst[x] = static_cast<uint8_t>(index);

            ErrorCell& ahead = cur[j + 2];
            ErrorCell& below = next[width - j];
            for (int i = 0; i < 3; ++i) {
                const int32_t e = limitError[t[i] - planes[i][index]];
                if (floydSteinberg) {
                    ahead.c[i] = static_cast<int16_t>(ahead.c[i] + 7 * e);
                    next[width - j + 1].c[i] =
                        static_cast<int16_t>(next[width - j + 1].c[i] + 3 * e);
                    below.c[i] = static_cast<int16_t>(below.c[i] + 5 * e);
                    next[width - j - 1].c[i] = static_cast<int16_t>(e);
                } else {
                    ahead.c[i] = static_cast<int16_t>(ahead.c[i] + e);
                    below.c[i] = static_cast<int16_t>(e);
                }
            }
        }
        std::swap(cur, next);
    }
    is5_SetLastError(IS5_ERR_NONE);
    return 1;
}
