#include "imaging/steady_pixels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "imaging/wide_loops.h"

namespace {

// Every kNoiseColumnStep-th pixel of every kNoiseRowStep-th row is enough for the noise.
constexpr int32_t kNoiseRowStep = 2;
constexpr int32_t kNoiseColumnStep = 4;
// The quarter of a normal distribution's absolute values nearest zero ends at 0.3186 sigma.
constexpr double kQuarterOfSigma = 0.3186;
// Residues (below) are counted up to this many 8ths of a level.
constexpr int32_t kMostResidue = 8 * 255;
// The noise is at most this many times what the residues say: a codec's grain is smoother
// than white noise, so its residues read it lower, but not by this much; a difference that
// they read far lower is what moved, not noise.
constexpr double kMotionMargin = 2;

// The standard deviation of a normal distribution of which `histogram` (of absolute values,
// `perLevel` bins a level) holds samples, from the quarter of them nearest zero, read between
// the bins as if each held values half a bin either side of it (the bin of 0 only the half
// above): what moves hardly counts.
double QuarterSigma(const int64_t* histogram, size_t bins, double perLevel) {
    const int64_t total = std::accumulate(histogram, histogram + bins, int64_t{0});
    if (total == 0) return 0;
    const double quarter = double(total) / 4.0;
    double below = 0;
    for (size_t bin = 0; bin < bins; ++bin) {
        const double here = double(histogram[bin]);
        if (here > 0 && below + here >= quarter) {
            const double from = bin == 0 ? 0.0 : double(bin) - 0.5;
            const double span = bin == 0 ? 0.5 : 1.0;
            return (from + span * (quarter - below) / here) / perLevel / kQuarterOfSigma;
        }
        below += here;
    }
    return double(bins) / perLevel / kQuarterOfSigma;
}

// kMeanInverses from 2 frames on, which fit 16 bits: held as such, a mean's multiply
// vectorises as the high half of a 16-bit one.
constexpr std::array<uint16_t, kMostMeaned + 1> kShortInverses = [] {
    std::array<uint16_t, kMostMeaned + 1> inverses{};
    for (size_t n = 2; n <= kMostMeaned; ++n) inverses[n] = static_cast<uint16_t>(kMeanInverses[n]);
    return inverses;
}();

// Whether the kMeanRun * 3 bytes at `values` are all zero.
bool AllZero(const uint8_t* values) {
    std::array<uint64_t, 3> words{};
    std::memcpy(words.data(), values, sizeof(words));
    return (words[0] | words[1] | words[2]) == 0;
}

// Whether a run's `count` values (whole pixels) moved from `was` to `is` by more than
// meanTolerance on average in a channel, over the values that moved by at most ownChange.
bool RunMoved(const uint8_t* was, const uint8_t* is, size_t count, int32_t meanTolerance,
              int32_t ownChange) {
    std::array<int32_t, 3> moved{}, taken{};
    for (size_t i = 0; i + 2 < count; i += 3) {
        for (size_t c = 0; c < 3; ++c) {
            const int32_t by = is[i + c] - was[i + c];
            const int32_t take = std::abs(by) <= ownChange ? 1 : 0;
            moved[c] += take * by;
            taken[c] += take;
        }
    }
    for (size_t c = 0; c < 3; ++c) {
        if (std::abs(moved[c]) > meanTolerance * taken[c]) return true;
    }
    return false;
}

}  // namespace

IS5_WIDE_LOOPS Is5FrameNoise is5_FrameNoise(const uint8_t* a, const uint8_t* b, int32_t width,
                                            int32_t height) {
    // Each sampled difference, and the same less the mean of its 8 neighbours' in 8ths of a
    // level: grain differs from pixel to pixel, while content that moves (a pan, a wave
    // sliding, a fade) changes a whole neighbourhood alike, and hardly counts in the second.
    // Counted channel by channel, [bin * 3 + channel], so that a count need not wait for the
    // last one, which is often in the same bin.
    std::array<int64_t, 256 * 3> channelDifferences{};
    std::vector<int64_t> channelResidues((static_cast<size_t>(kMostResidue) + 1) * 3, 0);
    const size_t rowValues = static_cast<size_t>(width) * 3;
    // The differences of the rows above, at and below a sampled one, and the residues of its
    // values, for whole rows (vectorised) before they are sampled.
    std::vector<int16_t> lines(rowValues * 3, 0);
    std::vector<int16_t> rowResidues(rowValues, 0);
    int16_t* above = lines.data();
    int16_t* at = lines.data() + rowValues;
    int16_t* under = lines.data() + 2 * rowValues;
    int32_t underRow = -1;  // the row `under` holds
    auto differenceRow = [&](int32_t y, int16_t* to) {
        const uint8_t* p = a + static_cast<size_t>(y) * rowValues;
        const uint8_t* q = b + static_cast<size_t>(y) * rowValues;
        for (size_t i = 0; i < rowValues; ++i) to[i] = static_cast<int16_t>(q[i] - p[i]);
    };
    for (int32_t y = 0; y < height; y += kNoiseRowStep) {
        const bool inside = y > 0 && y + 1 < height;
        differenceRow(y, at);
        if (inside) {
            // The row below the last sampled one is the row above this one.
            if (underRow == y - 1) {
                std::swap(above, under);
            } else {
                differenceRow(y - 1, above);
            }
            differenceRow(y + 1, under);
            underRow = y + 1;
            for (size_t i = 3; i + 3 < rowValues; ++i) {
                const auto around =
                    static_cast<int16_t>(above[i - 3] + above[i] + above[i + 3] + at[i - 3] +
                                         at[i + 3] + under[i - 3] + under[i] + under[i + 3]);
                const auto residue = static_cast<int16_t>(8 * at[i] - around);
                rowResidues[i] = std::min(static_cast<int16_t>(residue < 0 ? -residue : residue),
                                          static_cast<int16_t>(kMostResidue));
            }
        }
        for (int32_t x = 0; x < width; x += kNoiseColumnStep) {
            const bool neighboured = inside && x > 0 && x + 1 < width;
            for (size_t c = 0; c < 3; ++c) {
                const size_t i = static_cast<size_t>(x) * 3 + c;
                ++channelDifferences[static_cast<size_t>(std::abs(at[i])) * 3 + c];
                if (neighboured) ++channelResidues[static_cast<size_t>(rowResidues[i]) * 3 + c];
            }
        }
    }
    std::array<int64_t, 256> differences{};
    for (size_t bin = 0; bin < differences.size(); ++bin) {
        differences[bin] = channelDifferences[bin * 3] + channelDifferences[bin * 3 + 1] +
                           channelDifferences[bin * 3 + 2];
    }
    std::vector<int64_t> residues(static_cast<size_t>(kMostResidue) + 1);
    for (size_t bin = 0; bin < residues.size(); ++bin) {
        residues[bin] =
            channelResidues[bin * 3] + channelResidues[bin * 3 + 1] + channelResidues[bin * 3 + 2];
    }
    const double grain = QuarterSigma(differences.data(), differences.size(), 1.0);
    // Where a quarter of the differences are 0, nothing moved them all: the residues' finer
    // bins would read the noise lower for that alone.
    const int64_t sampled = std::accumulate(differences.begin(), differences.end(), int64_t{0});
    if (differences[0] * 4 >= sampled) return {grain, false};
    // A white noise's residue has 9 / 8 of its variance.
    const double residue = QuarterSigma(residues.data(), residues.size(), 8.0) / std::sqrt(9.0 / 8);
    const double most = kMotionMargin * residue;
    return {std::min(grain, most), grain > most};
}

Is5Drift is5_Drift(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height) {
    Is5Drift drift;
    if (width < 3 || height < 3) return drift;
    const size_t rowValues = static_cast<size_t>(width) * 3;
    // Each pixel's difference summed over its channels and the rows above, at and below it,
    // then over the columns beside it: 27 values, of which half a level each is 13.5.
    constexpr int32_t kHalfLevelOf27 = 13;
    constexpr int32_t kTwoLevelsOf27 = 54;
    std::vector<int32_t> columns(static_cast<size_t>(width));
    int64_t moved = 0, withinTwo = 0, seen = 0;
    for (int32_t y = 1; y + 1 < height; y += 2) {
        std::fill(columns.begin(), columns.end(), 0);
        for (int32_t dy = -1; dy <= 1; ++dy) {
            const uint8_t* p = a + static_cast<size_t>(y + dy) * rowValues;
            const uint8_t* q = b + static_cast<size_t>(y + dy) * rowValues;
            for (int32_t x = 0; x < width; ++x, p += 3, q += 3) {
                columns[static_cast<size_t>(x)] += (q[0] - p[0]) + (q[1] - p[1]) + (q[2] - p[2]);
            }
        }
        for (int32_t x = 1; x + 1 < width; ++x) {
            const int32_t sum = columns[static_cast<size_t>(x) - 1] +
                                columns[static_cast<size_t>(x)] +
                                columns[static_cast<size_t>(x) + 1];
            const int32_t by = std::abs(sum);
            moved += by > kHalfLevelOf27;
            withinTwo += by > kHalfLevelOf27 && by <= kTwoLevelsOf27;
        }
        seen += width - 2;
    }
    drift.pixels = seen > 0 ? double(moved) / double(seen) : 0;
    drift.drifted = seen > 0 ? double(withinTwo) / double(seen) : 0;
    // Whole blocks: the sum of a block's 768 values against a fifth of a level and two levels
    // each.
    constexpr int32_t kBlock = 16;
    constexpr int64_t kFifthOfBlock = kBlock * kBlock * 3 / 5;
    constexpr int64_t kTwoLevelsOfBlock = kBlock * kBlock * 3 * 2;
    const int32_t across = width / kBlock, down = height / kBlock;
    int64_t blocksDrifted = 0;
    for (int32_t by = 0; by < down; ++by) {
        for (int32_t bx = 0; bx < across; ++bx) {
            int64_t sum = 0;
            for (int32_t y = by * kBlock; y < (by + 1) * kBlock; ++y) {
                const size_t at =
                    static_cast<size_t>(y) * rowValues + static_cast<size_t>(bx) * kBlock * 3;
                for (size_t i = at; i < at + kBlock * 3; ++i) sum += b[i] - a[i];
            }
            blocksDrifted += std::abs(sum) > kFifthOfBlock && std::abs(sum) <= kTwoLevelsOfBlock;
        }
    }
    drift.blocks = across * down > 0 ? double(blocksDrifted) / double(across * down) : 0;
    return drift;
}

IS5_WIDE_LOOPS int64_t is5_ChangedPixels(const uint8_t* rgb, const uint8_t* anchor, int32_t width,
                                         int32_t height, double meanTolerance,
                                         int32_t pixelTolerance, int32_t ownChange,
                                         uint8_t* changed) {
    const size_t rowValues = static_cast<size_t>(width) * 3;
    // Sums of the differences over three columns, for the rows above, at and below the pixel;
    // the row's differences with a zero pixel at either end; whether each value of the rows at
    // and below the pixel is off by more than the pixel tolerance, taken with the sums.
    std::vector<int16_t> sums(rowValues * 3, 0);
    std::vector<int16_t> differences(rowValues + 6, 0);
    std::vector<uint8_t> offs(rowValues * 2, 0);
    std::vector<uint8_t> moves(rowValues);
    const auto limit16 =
        static_cast<int16_t>(std::clamp<long>(std::lround(meanTolerance * 9), -1, 32767));
    const auto pixel16 = static_cast<int16_t>(std::clamp(pixelTolerance, -1, 32767));
    // A value within the pixel tolerance is the mean's to find, however far off it is.
    const auto own16 =
        static_cast<int16_t>(std::clamp(std::max(ownChange, pixelTolerance), -1, 32767));
    auto rowSums = [&](int32_t y, int16_t* out, uint8_t* off) {
        if (y < 0 || y >= height) {
            std::fill(out, out + rowValues, 0);
            return;
        }
        const uint8_t* p = rgb + static_cast<size_t>(y) * rowValues;
        const uint8_t* q = anchor + static_cast<size_t>(y) * rowValues;
        int16_t* d = differences.data();
        for (size_t i = 0; i < rowValues; ++i) {
            const auto difference = static_cast<int16_t>(p[i] - q[i]);
            const auto apart = static_cast<int16_t>(difference < 0 ? -difference : difference);
            d[i + 3] = apart > own16 ? int16_t{0} : difference;
            off[i] = static_cast<uint8_t>(apart > pixel16);
        }
        for (size_t i = 0; i < rowValues; ++i) {
            out[i] = static_cast<int16_t>(d[i] + d[i + 3] + d[i + 6]);
        }
    };
    int16_t* above = sums.data();
    int16_t* at = sums.data() + rowValues;
    int16_t* under = sums.data() + 2 * rowValues;
    uint8_t* offAt = offs.data();
    uint8_t* offUnder = offs.data() + rowValues;
    rowSums(-1, above, offUnder);
    rowSums(0, at, offAt);
    int64_t count = 0;
    for (int32_t y = 0; y < height; ++y) {
        rowSums(y + 1, under, offUnder);
        uint8_t* out = changed + static_cast<size_t>(y) * width;
        // Each value's test on its own (vectorised), then each pixel's.
        for (size_t i = 0; i < rowValues; ++i) {
            const auto total = static_cast<int16_t>(above[i] + at[i] + under[i]);
            const auto totalAbs = static_cast<int16_t>(total < 0 ? -total : total);
            moves[i] = static_cast<uint8_t>(offAt[i] | (totalAbs > limit16));
        }
        for (int32_t x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(x) * 3;
            const auto moved = static_cast<uint8_t>(moves[i] | moves[i + 1] | moves[i + 2]);
            out[x] = moved;
            count += moved;
        }
        std::swap(above, at);
        std::swap(at, under);
        std::swap(offAt, offUnder);
    }
    return count;
}

IS5_WIDE_LOOPS void is5_TemporalMean(const std::vector<const uint8_t*>& frames, size_t pixels,
                                     int32_t tolerance, int32_t meanTolerance, int32_t ownChange,
                                     uint8_t* out) {
    // In blocks that stay in the cache, every frame taken for every pixel without branches: a
    // pixel's frames count while they stay within the tolerance of the first. The tests work
    // value by value (vectorised), each value carrying its pixel's verdict, as masks of 0xff.
    constexpr size_t kBlock = 2048;
    constexpr size_t kValues = kBlock * 3;
    constexpr size_t kRunValues = kMeanRun * 3;
    // Stretches of whole pixels (64), each tested at once: all its values within the tolerance,
    // or all of one count.
    constexpr size_t kStretchValues = 192;
    // Each value's place in its pixel.
    static const std::array<uint8_t, kValues> channels = [] {
        std::array<uint8_t, kValues> c{};
        for (size_t i = 0; i < kValues; ++i) c[i] = static_cast<uint8_t>(i % 3);
        return c;
    }();
    std::array<uint16_t, kValues> sums{};
    // Whether each value is within the tolerance, with two values either side for the
    // neighbours its pixel is read from.
    std::array<uint8_t, kValues + 4> within{};
    std::array<uint8_t, kValues> taking{};
    std::array<uint8_t, kValues> counts{};
    // Whether each value is off by more than the mean tolerance.
    std::array<uint8_t, kValues> far{};
    static_assert(kBlock % kMeanRun == 0);
    constexpr size_t kBlockRuns = kBlock / kMeanRun;
    // The runs that moved, which no later frame is tested for.
    std::array<uint8_t, kBlockRuns> moved{};
    const auto runLevel = static_cast<uint8_t>(std::clamp(meanTolerance, 0, 255));
    const size_t taken = std::min(frames.size(), kMostMeaned);
    const auto limit = static_cast<uint8_t>(std::clamp(tolerance, 0, 255));
    for (size_t start = 0; start < pixels; start += kBlock) {
        const size_t n = std::min(kBlock, pixels - start);
        const size_t values = n * 3;
        const size_t runs = (n + kMeanRun - 1) / kMeanRun;
        const uint8_t* first = frames.front() + start * 3;
        for (size_t i = 0; i < values; ++i) sums[i] = first[i];
        std::fill_n(taking.begin(), values, static_cast<uint8_t>(tolerance >= 0 ? 0xff : 0));
        std::fill_n(counts.begin(), values, uint8_t{1});
        if (meanTolerance >= 0) std::fill_n(moved.begin(), runs, uint8_t{0});
        // While every pixel of the block takes every frame, a frame equal to the first (a still
        // part of a screen or a cartoon, copied by the codec) is taken without the tests.
        bool allTaking = tolerance >= 0;
        for (size_t f = 1; f < taken; ++f) {
            const uint8_t* q = frames[f] + start * 3;
            if (allTaking && std::memcmp(q, first, values) == 0) {
                for (size_t i = 0; i < values; ++i) {
                    sums[i] = static_cast<uint16_t>(sums[i] + q[i]);
                    ++counts[i];
                }
                continue;
            }
            uint8_t* w = within.data() + 2;
            for (size_t i = 0; i < values; ++i) {
                const uint8_t was = first[i], is = q[i];
                const auto apart = static_cast<uint8_t>(std::max(was, is) - std::min(was, is));
                w[i] = static_cast<uint8_t>(0 - static_cast<uint8_t>(apart <= limit));
                far[i] = static_cast<uint8_t>(0 - static_cast<uint8_t>(apart > runLevel));
            }
            // A run whose mean change is off takes neither this frame nor any later one.
            if (meanTolerance >= 0) {
                for (size_t r = 0; r < runs; ++r) {
                    if (moved[r]) continue;
                    const size_t from = r * kRunValues;
                    const size_t count = std::min(kRunValues, values - from);
                    // A run none of whose values is off by more than the mean tolerance is not
                    // off on average.
                    if (count == kRunValues && AllZero(&far[from])) continue;
                    if (!RunMoved(first + from, q + from, count, meanTolerance, ownChange)) {
                        continue;
                    }
                    moved[r] = 1;
                    std::fill_n(&taking[from], count, uint8_t{0});
                }
            }
            uint8_t any = 0, every = 0xff;
            // Value i takes the frame, or not (a mask of 0xff or 0).
            auto takeFrame = [&](size_t i, uint8_t take) {
                taking[i] = take;
                any |= take;
                every &= take;
                counts[i] = static_cast<uint8_t>(counts[i] - static_cast<int8_t>(take));
                sums[i] = static_cast<uint16_t>(sums[i] + (q[i] & take));
            };
            // A stretch whose values are all within the tolerance (a still part under its
            // noise) takes the frame where it took the one before: its pixels need not be read.
            for (size_t from = 0; from < values; from += kStretchValues) {
                const size_t end = std::min(values, from + kStretchValues);
                uint8_t allWithin = 0xff;
                for (size_t i = from; i < end; ++i) allWithin &= w[i];
                if (allWithin != 0) {
                    for (size_t i = from; i < end; ++i) takeFrame(i, taking[i]);
                    continue;
                }
                for (size_t i = from; i < end; ++i) {
                    // The pixel's three values, read from where this one sits in it.
                    const uint8_t c = channels[i];
                    const auto atFirst = static_cast<uint8_t>(0 - (c == 0));
                    const auto atSecond = static_cast<uint8_t>(0 - (c == 1));
                    const auto atThird = static_cast<uint8_t>(0 - (c == 2));
                    const auto pixelWithin =
                        static_cast<uint8_t>((atFirst & w[i] & w[i + 1] & w[i + 2]) |
                                             (atSecond & w[i - 1] & w[i] & w[i + 1]) |
                                             (atThird & w[i - 2] & w[i - 1] & w[i]));
                    takeFrame(i, static_cast<uint8_t>(taking[i] & pixelWithin));
                }
            }
            if (!any) break;  // every pixel of the block moved: the later frames add nothing
            allTaking = allTaking && every != 0;
        }
        uint8_t* to = out + start * 3;
        for (size_t from = 0; from < values; from += kStretchValues) {
            const size_t end = std::min(values, from + kStretchValues);
            // A stretch of one count (pixels that all took the same frames) takes the
            // inverse's multiply, or is the first frame alone.
            const uint8_t count = counts[from];
            uint8_t same = 0xff;
            for (size_t i = from; i < end; ++i) {
                same &= static_cast<uint8_t>(0 - static_cast<uint8_t>(counts[i] == count));
            }
            if (same != 0 && count == 1) {
                std::copy(first + from, first + end, to + from);
                continue;
            }
            if (same != 0) {
                const uint16_t inverse = kShortInverses[count];
                const auto half = static_cast<uint16_t>(count / 2);
                for (size_t i = from; i < end; ++i) {
                    const auto rounded = static_cast<uint16_t>(sums[i] + half);
                    to[i] = static_cast<uint8_t>((uint32_t{rounded} * inverse) >> 16);
                }
                continue;
            }
            // A quotient of whole numbers below 2^24 is exact in floats, and one that is not
            // whole is at least 1 / count from the next whole: the floor is the integer
            // division's.
            for (size_t i = from; i < end; ++i) {
                const int32_t n = counts[i];
                const int32_t rounded = sums[i] + (n >> 1);  // rounds the mean to the nearest
                to[i] = static_cast<uint8_t>(
                    static_cast<int32_t>(static_cast<float>(rounded) / static_cast<float>(n)));
            }
        }
    }
}
