#include "imaging/palette_map.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

#include "imaging/palette.h"

namespace {

constexpr int32_t kCellBits = 4;
constexpr int32_t kCellSide = 1 << (8 - kCellBits);
constexpr int32_t kCellsPerChannel = 1 << kCellBits;
// An error carried further than this (per channel) is noise, not a colour.
constexpr int32_t kMostCarried = 48;

// Each channel's weight in the distance between colours: red, green, blue.
constexpr std::array<int32_t, 3> kWeight = {4, 6, 3};

int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Squared distance from v to the range [low, high] of one channel, and to its far end.
int32_t NearSquare(int32_t v, int32_t low, int32_t high) {
    const int32_t d = v < low ? low - v : (v > high ? v - high : 0);
    return d * d;
}
int32_t FarSquare(int32_t v, int32_t low, int32_t high) {
    const int32_t d = std::max(std::abs(v - low), std::abs(v - high));
    return d * d;
}

// Whether any of the row's `width` marks is set (without branches, so that it vectorises).
bool AnyMarked(const uint8_t* row, int32_t width) {
    uint8_t any = 0;
    for (int32_t x = 0; x < width; ++x) any |= row[x];
    return any != 0;
}

}  // namespace

void CPaletteMap::SetPalette(const uint8_t* palette, int32_t count) {
    m_nCount = std::clamp(count, 1, kPaletteEntries);
    m_rgb.resize(static_cast<size_t>(m_nCount) * 3);
    for (int32_t k = 0; k < m_nCount; ++k) {
        m_rgb[k * 3] = palette[k * 4 + 2];
        m_rgb[k * 3 + 1] = palette[k * 4 + 1];
        m_rgb[k * 3 + 2] = palette[k * 4];
    }
    m_cells.assign(kCellsPerChannel * kCellsPerChannel * kCellsPerChannel, Cell{});
    m_candidates.clear();
    m_known.assign(size_t{1} << kKnownBits, 0);
}

const CPaletteMap::Cell& CPaletteMap::CellOf(int32_t r, int32_t g, int32_t b) {
    const int32_t cr = r >> (8 - kCellBits), cg = g >> (8 - kCellBits), cb = b >> (8 - kCellBits);
    Cell& cell = m_cells[(cr * kCellsPerChannel + cg) * kCellsPerChannel + cb];
    if (cell.start >= 0) return cell;
    // An entry can be nearest to a colour of the cell only if its distance to the cell is
    // within the smallest distance any entry has to the cell's farthest corner.
    const int32_t low[3] = {cr * kCellSide, cg * kCellSide, cb * kCellSide};
    int32_t bound = INT32_MAX;
    for (int32_t k = 0; k < m_nCount; ++k) {
        int32_t far = 0;
        for (int32_t c = 0; c < 3; ++c)
            far += kWeight[c] * FarSquare(m_rgb[k * 3 + c], low[c], low[c] + kCellSide - 1);
        bound = std::min(bound, far);
    }
    // Nearest to the cell first, so that a search can stop at the first entry farther from
    // the cell than the best found is from the colour.
    std::vector<std::pair<int32_t, int32_t>> near;
    for (int32_t k = 0; k < m_nCount; ++k) {
        int32_t distance = 0;
        for (int32_t c = 0; c < 3; ++c) {
            distance += kWeight[c] * NearSquare(m_rgb[k * 3 + c], low[c], low[c] + kCellSide - 1);
        }
        if (distance <= bound) near.emplace_back(distance, k);
    }
    std::sort(near.begin(), near.end());
    cell.start = static_cast<int32_t>(m_candidates.size());
    cell.count = static_cast<int32_t>(near.size());
    for (const auto& [distance, k] : near) m_candidates.push_back({distance, k});
    return cell;
}

int32_t CPaletteMap::Nearest(int32_t r, int32_t g, int32_t b) {
    // Colours repeat: the answers of the last ones met are kept, one per hash slot.
    const uint32_t colour = (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
    uint64_t& known = m_known[(colour * 2654435761u) >> (32 - kKnownBits)];
    if ((known >> 8) == uint64_t{colour} + 1) return static_cast<int32_t>(known & 0xff);
    const Cell& cell = CellOf(r, g, b);
    const Candidate* candidate = m_candidates.data() + cell.start;
    int32_t best = candidate[0].entry;
    int32_t bestDistance = INT32_MAX;
    for (int32_t i = 0; i < cell.count && candidate[i].cellDistance <= bestDistance; ++i) {
        const int32_t k = candidate[i].entry;
        const uint8_t* e = &m_rgb[k * 3];
        const int32_t dr = r - e[0], dg = g - e[1], db = b - e[2];
        const int32_t distance = kWeight[0] * dr * dr + kWeight[1] * dg * dg + kWeight[2] * db * db;
        if (distance < bestDistance || (distance == bestDistance && k < best)) {
            bestDistance = distance;
            best = k;
        }
    }
    known = ((uint64_t{colour} + 1) << 8) | uint64_t(best);
    return best;
}

double CPaletteMap::MeanError(const uint8_t* rgb, int32_t width, int32_t height,
                              const uint8_t* mask, int32_t step, int64_t& measured) {
    int64_t sum = 0;
    measured = 0;
    step = std::max(1, step);
    for (int32_t y = 0; y < height; y += step) {
        const uint8_t* row = rgb + static_cast<size_t>(y) * width * 3;
        const uint8_t* m = mask ? mask + static_cast<size_t>(y) * width : nullptr;
        for (int32_t x = 0; x < width; x += step) {
            if (m && !m[x]) continue;
            const uint8_t* p = row + static_cast<size_t>(x) * 3;
            sum += Distance2(p, Colour(Nearest(p[0], p[1], p[2])));
            ++measured;
        }
    }
    return measured > 0 ? double(sum) / double(measured) : 0.0;
}

std::vector<CPaletteMap::NearestSum> CPaletteMap::NearestSums(const uint8_t* rgb, int32_t width,
                                                              int32_t height, int32_t step) {
    std::vector<NearestSum> sums(static_cast<size_t>(m_nCount), NearestSum{});
    for (int32_t y = 0; y < height; y += std::max(1, step)) {
        const uint8_t* p = rgb + static_cast<size_t>(y) * width * 3;
        for (int32_t x = 0; x < width; ++x, p += 3) {
            NearestSum& sum = sums[static_cast<size_t>(Nearest(p[0], p[1], p[2]))];
            sum[0] += p[0];
            sum[1] += p[1];
            sum[2] += p[2];
            ++sum[3];
        }
    }
    return sums;
}

int32_t CPaletteMap::MergeNear(const uint8_t* rgb, int32_t width, int32_t height,
                               int32_t mostDistance, int32_t mostBrightness, uint8_t* palette) {
    std::vector<uint8_t> colours = m_rgb;
    auto brightness = [&](int32_t k) {
        const uint8_t* c = &colours[static_cast<size_t>(k) * 3];
        return 299 * c[0] + 587 * c[1] + 114 * c[2];
    };
    // The pairs near enough, their distances worked out again as entries merge.
    struct Pair {
        int32_t a, b, distance;
    };
    auto measure = [&](Pair& pair) {
        const bool near =
            pair.a != pair.b && std::abs(brightness(pair.a) - brightness(pair.b)) <= mostBrightness;
        pair.distance = near ? Distance2(&colours[static_cast<size_t>(pair.a) * 3],
                                         &colours[static_cast<size_t>(pair.b) * 3])
                             : INT32_MAX;
    };
    std::vector<Pair> pairs;
    for (int32_t a = 0; a < m_nCount; ++a) {
        for (int32_t b = a + 1; b < m_nCount; ++b) {
            Pair pair{a, b, 0};
            measure(pair);
            if (pair.distance <= mostDistance) pairs.push_back(pair);
        }
    }
    // A palette none of whose entries are near enough stays as it is.
    if (pairs.empty()) return m_nCount;
    std::vector<NearestSum> sums = NearestSums(rgb, width, height, 1);
    std::vector<bool> merged(static_cast<size_t>(m_nCount), false);
    for (;;) {
        const auto closest =
            std::min_element(pairs.begin(), pairs.end(),
                             [](const Pair& x, const Pair& y) { return x.distance < y.distance; });
        if (closest == pairs.end() || closest->distance > mostDistance) break;
        const int32_t a = closest->a, b = closest->b;
        NearestSum& into = sums[static_cast<size_t>(a)];
        const NearestSum& from = sums[static_cast<size_t>(b)];
        for (size_t c = 0; c < 4; ++c) into[c] += from[c];
        if (into[3] > 0) {
            for (size_t c = 0; c < 3; ++c) {
                colours[static_cast<size_t>(a) * 3 + c] =
                    static_cast<uint8_t>((into[c] + into[3] / 2) / into[3]);
            }
        }
        merged[static_cast<size_t>(b)] = true;
        // b's pairs become a's and are measured again with them; a pair of a with itself (b's
        // with a, or one of two that became the same) is never taken.
        for (Pair& pair : pairs) {
            if (pair.a == b) pair.a = a;
            if (pair.b == b) pair.b = a;
            if (pair.a == a || pair.b == a) measure(pair);
        }
    }
    int32_t kept = 0;
    for (int32_t k = 0; k < m_nCount; ++k) {
        if (merged[static_cast<size_t>(k)]) continue;
        for (int32_t c = 0; c < 3; ++c) palette[kept * 4 + 2 - c] = colours[k * 3 + c];
        palette[kept * 4 + 3] = 0;
        ++kept;
    }
    std::fill(palette + static_cast<size_t>(kept) * 4, palette + kPaletteBytes, uint8_t{0});
    SetPalette(palette, kept);
    return kept;
}

void CPaletteMap::Refine(const uint8_t* rgb, int32_t width, int32_t height, int32_t step,
                         uint8_t* palette) {
    const std::vector<NearestSum> sums = NearestSums(rgb, width, height, step);
    for (int32_t k = 0; k < m_nCount; ++k) {
        const NearestSum& sum = sums[static_cast<size_t>(k)];
        if (sum[3] == 0) continue;
        for (int32_t c = 0; c < 3; ++c) {
            palette[k * 4 + 2 - c] = static_cast<uint8_t>((sum[c] + sum[3] / 2) / sum[3]);
        }
    }
    SetPalette(palette, m_nCount);
}

void CPaletteMap::Dither(const uint8_t* rgb, int32_t width, int32_t height, const uint8_t* paint,
                         const uint8_t* strength, int32_t matchDistance, uint8_t* out) {
    // Two rows of carried errors, 16 times the colour, with a spare pixel at either end.
    std::vector<int32_t> rows(static_cast<size_t>(width + 2) * 3 * 2, 0);
    int32_t* here = rows.data();
    int32_t* below = rows.data() + static_cast<size_t>(width + 2) * 3;
    const size_t rowValues = static_cast<size_t>(width + 2) * 3;
    // Whether each row of errors is known to be all zero, so that it need not be cleared.
    bool hereClear = true;
    bool belowClear = true;
    for (int32_t y = 0; y < height; ++y) {
        const bool rightward = (y % 2) == 0;
        const int32_t dir = rightward ? 1 : -1;
        if (!belowClear) std::fill(below, below + rowValues, 0);
        belowClear = true;
        // A row with nothing to paint carries nothing on (what was carried into it is dropped
        // with its pixels' own errors): it is passed over, the row after it starting clear.
        const uint8_t* paintRow = paint + static_cast<size_t>(y) * width;
        if (!AnyMarked(paintRow, width)) {
            std::swap(here, below);
            std::swap(hereClear, belowClear);
            continue;
        }
        hereClear = false;
        belowClear = false;
        for (int32_t i = 0; i < width; ++i) {
            const int32_t x = rightward ? i : width - 1 - i;
            const size_t at = static_cast<size_t>(y) * width + x;
            int32_t* carried = here + (x + 1) * 3;
            if (!paint[at]) continue;  // its error is dropped: an unpainted pixel shows its own
            const uint8_t* p = rgb + at * 3;
            const int32_t nearest = Nearest(p[0], p[1], p[2]);
            const uint8_t* n = Colour(nearest);
            if (std::abs(p[0] - n[0]) <= matchDistance && std::abs(p[1] - n[1]) <= matchDistance &&
                std::abs(p[2] - n[2]) <= matchDistance) {
                out[at] = static_cast<uint8_t>(nearest);
                continue;
            }
            int32_t want[3];
            for (int32_t c = 0; c < 3; ++c) {
                want[c] = Clamp255(p[c] + std::clamp(carried[c] / 16, -kMostCarried, kMostCarried));
            }
            const int32_t k = want[0] == p[0] && want[1] == p[1] && want[2] == p[2]
                                  ? nearest
                                  : Nearest(want[0], want[1], want[2]);
            out[at] = static_cast<uint8_t>(k);
            const uint8_t* e = Colour(k);
            const int32_t s = strength[at];
            if (s == 0) continue;
            for (int32_t c = 0; c < 3; ++c) {
                const int32_t error = (want[c] - e[c]) * s / 16;  // 16ths of the colour, scaled
                // 7/16 ahead, 3/16 behind below, 5/16 below, 1/16 ahead below (of 16ths * 16).
                here[(x + 1 + dir) * 3 + c] += error * 7 / 16;
                below[(x + 1 - dir) * 3 + c] += error * 3 / 16;
                below[(x + 1) * 3 + c] += error * 5 / 16;
                below[(x + 1 + dir) * 3 + c] += error / 16;
            }
        }
        std::swap(here, below);
    }
}

void is5_DitherStrengths(const uint8_t* rgb, int32_t width, int32_t height, int32_t base,
                         const uint8_t* paint, uint8_t* strengths) {
    base = std::clamp(base, 0, 255);
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> contrast(rowBytes);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* paintRow = paint + static_cast<size_t>(y) * width;
        if (!AnyMarked(paintRow, width)) continue;
        const uint8_t* row = rgb + static_cast<size_t>(y) * rowBytes;
        is5_RowContrast(row, y > 0 ? row - rowBytes : row, y + 1 < height ? row + rowBytes : row,
                        rowBytes, contrast.data());
        uint8_t* out = strengths + static_cast<size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            if (!paintRow[x]) continue;
            const uint8_t* c = contrast.data() + 3 * x;
            const int32_t most = std::max({c[0], c[1], c[2]});
            // Full strength up to 16 levels of contrast, a quarter from 64 on.
            const int32_t scale = most <= 16 ? 256 : std::max(64, 256 - (most - 16) * 4);
            out[x] = static_cast<uint8_t>(base * scale / 256);
        }
    }
}
