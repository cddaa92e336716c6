#include "imaging/dither.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <emmintrin.h>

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

int32_t ClampValue(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Everything one call works with: the picture, the palette and the tables.
struct DitherJob {
    const uint8_t* rgb;
    int32_t width, height, rowStride;
    uint8_t* out;
    int32_t outRowStride;
    int32_t colourCount;
    int32_t errorLimit;
    const uint8_t (*planes)[kPaletteEntries];
    // The palette as 16-bit pairs (plane 0, plane 1) and (plane 2, 0) per entry, for the
    // distance of four entries at a time; entries past colourCount are far from every colour.
    const int16_t* pairs01;
    const int16_t* pairs2;
    // The colour cache, one entry per 5-5-5 cell: whether the cell has been looked up, and the
    // entry found as index << 24 | blue-plane << 16 | green-plane << 8 | red-plane, so that the
    // error can be taken without a second, dependent load.
    uint8_t* known;
    uint32_t* cache;
    int32_t* rows;  // two error rows of width + 2 entries of 3 channels
};

// The first palette entry strictly nearest to (t0, t1, t2): the nearest, with the lowest
// index among equally near ones. Without branches, since which entry wins is unpredictable.
#if defined(__SSE2__)
// Four entries at a time: each lane keeps its first strictly nearest entry, and the lanes are
// settled by distance, then index.
int32_t Nearest(const int16_t* pairs01, const int16_t* pairs2, int32_t colourCount, int32_t t0,
                int32_t t1, int32_t t2) {
    if (colourCount == 0) return 0;
    const __m128i query01 =
        _mm_set1_epi32(static_cast<int32_t>((uint32_t(t1) << 16) | uint32_t(t0)));
    const __m128i query2 = _mm_set1_epi32(t2);
    const __m128i four = _mm_set1_epi32(4);
    __m128i best = _mm_set1_epi32(kFarther);
    __m128i bestIndex = _mm_setzero_si128();
    __m128i index = _mm_setr_epi32(0, 1, 2, 3);
    for (int32_t k = 0; k < colourCount; k += 4) {
        const __m128i d01 = _mm_sub_epi16(
            _mm_load_si128(reinterpret_cast<const __m128i*>(pairs01 + 2 * k)), query01);
        const __m128i d2 =
            _mm_sub_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(pairs2 + 2 * k)), query2);
        const __m128i distance = _mm_add_epi32(_mm_madd_epi16(d01, d01), _mm_madd_epi16(d2, d2));
        const __m128i nearer = _mm_cmplt_epi32(distance, best);
        best = _mm_or_si128(_mm_and_si128(nearer, distance), _mm_andnot_si128(nearer, best));
        bestIndex = _mm_or_si128(_mm_and_si128(nearer, index), _mm_andnot_si128(nearer, bestIndex));
        index = _mm_add_epi32(index, four);
    }
    alignas(16) int32_t distances[4], indices[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(distances), best);
    _mm_store_si128(reinterpret_cast<__m128i*>(indices), bestIndex);
    int32_t lane = 0;
    for (int32_t l = 1; l < 4; ++l) {
        if (distances[l] < distances[lane] ||
            (distances[l] == distances[lane] && indices[l] < indices[lane])) {
            lane = l;
        }
    }
    return indices[lane];
}
#else
int32_t Nearest(const int16_t* pairs01, const int16_t* pairs2, int32_t colourCount, int32_t t0,
                int32_t t1, int32_t t2) {
    int32_t best = kFarther, index = 0;
    for (int32_t k = 0; k < colourCount; ++k) {
        const int32_t d0 = pairs01[2 * k] - t0, d1 = pairs01[2 * k + 1] - t1;
        const int32_t d2 = pairs2[2 * k] - t2;
        const int32_t distance = d0 * d0 + d1 * d1 + d2 * d2;
        const bool nearer = distance < best;
        best = nearer ? distance : best;
        index = nearer ? k : index;
    }
    return index;
}
#endif

// The palette as is5 distance pairs: entries past the colours in use sit at 1000 in every
// channel, farther than any real distance and still within 16 bits.
void FillPairs(const uint8_t (*planes)[kPaletteEntries], int32_t colourCount, int16_t* pairs01,
               int16_t* pairs2) {
    constexpr int16_t kUnused = 1000;
    for (int32_t k = 0; k < kPaletteEntries; ++k) {
        const bool used = k < colourCount;
        pairs01[2 * k] = used ? int16_t{planes[0][k]} : kUnused;
        pairs01[2 * k + 1] = used ? int16_t{planes[1][k]} : kUnused;
        pairs2[2 * k] = used ? int16_t{planes[2][k]} : kUnused;
        pairs2[2 * k + 1] = 0;
    }
}

int32_t CellOf(int32_t t0, int32_t t1, int32_t t2) {
    return ((t0 & 0xF8) << 7) | ((t1 & 0xF8) << 2) | (t2 >> 3);
}

int32_t CellCentre(int32_t v) { return (v & 0xF8) | 4; }

// With no error passed on, each pixel takes its cell's entry: the same serpentine scan, so the
// first colour met in a cell decides for it as it does when errors are diffused.
void MapRows(const DitherJob& job) {
    for (int32_t y = 0; y < job.height; ++y) {
        const bool leftToRight = (y & 1) == 0;
        const ptrdiff_t step = leftToRight ? 1 : -1;
        const int32_t first = leftToRight ? 0 : job.width - 1;
        const uint8_t* p = job.rgb + static_cast<ptrdiff_t>(y) * job.rowStride + first * 3;
        uint8_t* dst = job.out + static_cast<ptrdiff_t>(y) * job.outRowStride + first;
        for (int32_t j = 0; j < job.width; ++j, p += 3 * step, dst += step) {
            const int32_t cell = CellOf(p[0], p[1], p[2]);
            if (!job.known[cell]) {
                job.cache[cell] = static_cast<uint32_t>(
                    Nearest(job.pairs01, job.pairs2, job.colourCount, p[0], p[1], p[2]));
                job.known[cell] = 1;
            }
            *dst = static_cast<uint8_t>(job.cache[cell]);
        }
    }
}

// Serpentine scan. Error rows hold one entry per pixel in scan order (entry 1 = the first
// pixel scanned) plus a margin at each end; the next row runs the other way, so its errors are
// stored mirrored: the pixel below the j-th pixel scanned is entry width - j of the next row.
// Accumulators hold sixteenths of a level (Floyd-Steinberg) or halves (two-neighbour).
//
// Each pixel waits for the error of the one before it, so the accumulators of the pixel ahead
// are carried in registers; the next row's entries, which nothing in this row waits for, are
// added to in memory.
template <bool kFloydSteinberg>
void DitherRows(const DitherJob& job) {
    // Floyd-Steinberg rounds the sixteenths it carries: (a + 8) >> 4. Every entry holds that
    // 8 already, put in when the entry is first assigned, which saves an addition per channel
    // on the path from one pixel to the next.
    constexpr int32_t kBias = kFloydSteinberg ? 8 : 0;
    const int32_t width = job.width;
    const int32_t limit = job.errorLimit;
    int32_t* cur = job.rows;
    int32_t* next = job.rows + (static_cast<ptrdiff_t>(width) + 2) * 3;

    for (int32_t y = 0; y < job.height; ++y) {
        const bool leftToRight = (y & 1) == 0;
        const ptrdiff_t step = leftToRight ? 1 : -1;
        const uint8_t* p = job.rgb + static_cast<ptrdiff_t>(y) * job.rowStride +
                           (leftToRight ? 0 : (width - 1) * 3);
        uint8_t* dst =
            job.out + static_cast<ptrdiff_t>(y) * job.outRowStride + (leftToRight ? 0 : width - 1);
        const int32_t* a = cur + 3;  // this pixel's entry, as the row above left it
        int32_t* below = next + static_cast<ptrdiff_t>(width) * 3;  // next row, under this pixel
        int32_t c0 = a[0], c1 = a[1], c2 = a[2];                    // this pixel's accumulators
        below[0] = below[1] = below[2] = kBias;
        below[3] = below[4] = below[5] = 0;  // a margin: cleared so it cannot grow without bound

        for (int32_t j = 0; j < width; ++j, p += 3 * step, dst += step, a += 3, below -= 3) {
            int32_t t0, t1, t2;
            if (kFloydSteinberg) {
                t0 = ClampValue(p[0] + (c0 >> 4));
                t1 = ClampValue(p[1] + (c1 >> 4));
                t2 = ClampValue(p[2] + (c2 >> 4));
            } else {
                t0 = ClampValue(p[0] + (c0 >> 1));
                t1 = ClampValue(p[1] + (c1 >> 1));
                t2 = ClampValue(p[2] + (c2 >> 1));
            }
            const int32_t cell = CellOf(t0, t1, t2);
            if (!job.known[cell]) {
                const int32_t k = Nearest(job.pairs01, job.pairs2, job.colourCount, t0, t1, t2);
                job.cache[cell] = static_cast<uint32_t>(k) << 24 |
                                  uint32_t{job.planes[2][k]} << 16 |
                                  uint32_t{job.planes[1][k]} << 8 | job.planes[0][k];
                job.known[cell] = 1;
            }
            const uint32_t entry = job.cache[cell];
            *dst = static_cast<uint8_t>(entry >> 24);

            const int32_t e0 = std::clamp(t0 - static_cast<int32_t>(entry & 0xFF), -limit, limit);
            const int32_t e1 =
                std::clamp(t1 - static_cast<int32_t>((entry >> 8) & 0xFF), -limit, limit);
            const int32_t e2 =
                std::clamp(t2 - static_cast<int32_t>((entry >> 16) & 0xFF), -limit, limit);
            if (kFloydSteinberg) {
                c0 = a[3] + 7 * e0, c1 = a[4] + 7 * e1, c2 = a[5] + 7 * e2;  // ahead
                below[3] += 3 * e0, below[4] += 3 * e1, below[5] += 3 * e2;  // behind
                below[0] += 5 * e0, below[1] += 5 * e1, below[2] += 5 * e2;  // below
                below[-3] = e0 + kBias, below[-2] = e1 + kBias, below[-1] = e2 + kBias;
            } else {
                c0 = a[3] + e0, c1 = a[4] + e1, c2 = a[5] + e2;
                below[0] = e0, below[1] = e1, below[2] = e2;
            }
        }
        std::swap(cur, next);
    }
}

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

    std::vector<uint8_t> known;
    std::vector<uint32_t> cache;
    std::vector<int32_t> rows;
    try {
        known.assign(kCacheCells, 0);
        cache.resize(kCacheCells);
        // The row serving the first picture row starts with no error (only the rounding bias);
        // the other is assigned as it is filled.
        rows.assign(2 * (static_cast<size_t>(width) + 2) * 3, mode != 0 ? 8 : 0);
    } catch (const std::bad_alloc&) {
        is5_SetLastError(IS5_ERR_MEMORY);
        return 0;
    }
    alignas(16) int16_t pairs01[2 * kPaletteEntries];
    alignas(16) int16_t pairs2[2 * kPaletteEntries];
    FillPairs(planes, colourCount, pairs01, pairs2);

    const DitherJob job{rgb,          width,        height,       rowStride,  out,
                        outRowStride, colourCount,  errorLimit,   planes,     pairs01,
                        pairs2,       known.data(), cache.data(), rows.data()};
    if (errorLimit == 0) {
        MapRows(job);
    } else if (mode != 0) {
        DitherRows<true>(job);
    } else {
        DitherRows<false>(job);
    }
    is5_SetLastError(IS5_ERR_NONE);
    return 1;
}

CNearestColours::CNearestColours() : m_cells(kCacheCells, -1) {}

void CNearestColours::SetPalette(const uint8_t* palette, int32_t colourCount) {
    colourCount = std::clamp(colourCount, 0, kPaletteEntries);
    bool same = colourCount == m_nColours;
    for (int32_t k = 0; k < colourCount; ++k) {
        const uint8_t rgb[3] = {palette[k * 4 + 2], palette[k * 4 + 1], palette[k * 4]};
        for (int ch = 0; ch < 3; ++ch) {
            same = same && m_planes[ch][k] == rgb[ch];
            m_planes[ch][k] = rgb[ch];
        }
    }
    if (same) return;
    m_nColours = colourCount;
    FillPairs(m_planes, colourCount, m_pairs01, m_pairs2);
    std::fill(m_cells.begin(), m_cells.end(), -1);
}

int64_t CNearestColours::Map(const uint8_t* rgb, int32_t width, int32_t height, int32_t rowStride,
                             uint8_t* out, int32_t outRowStride) {
    int64_t error = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* p = rgb + static_cast<ptrdiff_t>(y) * rowStride;
        uint8_t* dst = out + static_cast<ptrdiff_t>(y) * outRowStride;
        for (int32_t x = 0; x < width; ++x, p += 3) {
            const int32_t cell = CellOf(p[0], p[1], p[2]);
            int32_t k = m_cells[cell];
            if (k < 0) {
                k = Nearest(m_pairs01, m_pairs2, m_nColours, CellCentre(p[0]), CellCentre(p[1]),
                            CellCentre(p[2]));
                m_cells[cell] = static_cast<int16_t>(k);
            }
            dst[x] = static_cast<uint8_t>(k);
            const int32_t d0 = p[0] - m_planes[0][k], d1 = p[1] - m_planes[1][k],
                          d2 = p[2] - m_planes[2][k];
            error += d0 * d0 + d1 * d1 + d2 * d2;
        }
    }
    return error;
}
