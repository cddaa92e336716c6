#include "imaging/steady_pixels.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace {

// Every kNoiseStep-th pixel of every kNoiseStep-th row is enough for the noise.
constexpr int32_t kNoiseStep = 2;
// The quarter of a normal distribution's absolute values nearest zero ends at 0.3186 sigma.
constexpr double kQuarterOfSigma = 0.3186;

}  // namespace

double is5_FrameNoise(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height) {
    std::array<int64_t, 256> histogram{};
    int64_t total = 0;
    for (int32_t y = 0; y < height; y += kNoiseStep) {
        const size_t row = static_cast<size_t>(y) * width * 3;
        for (int32_t x = 0; x < width; x += kNoiseStep) {
            for (int32_t c = 0; c < 3; ++c) {
                const size_t at = row + static_cast<size_t>(x) * 3 + c;
                ++histogram[std::abs(a[at] - b[at])];
                ++total;
            }
        }
    }
    if (total == 0) return 0;
    // The quarter point, read between the whole levels as if each held values half a level
    // either side of it (a level of 0 only the half above).
    const double quarter = double(total) / 4.0;
    double below = 0;
    for (int32_t level = 0; level < 256; ++level) {
        const double here = double(histogram[level]);
        if (here > 0 && below + here >= quarter) {
            const double from = level == 0 ? 0.0 : level - 0.5;
            const double span = level == 0 ? 0.5 : 1.0;
            return (from + span * (quarter - below) / here) / kQuarterOfSigma;
        }
        below += here;
    }
    return 255;
}

int64_t is5_ChangedPixels(const uint8_t* rgb, const uint8_t* anchor, int32_t width, int32_t height,
                          int32_t meanTolerance, int32_t pixelTolerance, uint8_t* changed) {
    const size_t rowValues = static_cast<size_t>(width) * 3;
    // Sums of the differences over three columns, for the rows above, at and below the pixel.
    std::vector<int32_t> sums(rowValues * 3, 0);
    auto rowSums = [&](int32_t y, int32_t* out) {
        if (y < 0 || y >= height) {
            std::fill(out, out + rowValues, 0);
            return;
        }
        const uint8_t* p = rgb + static_cast<size_t>(y) * rowValues;
        const uint8_t* q = anchor + static_cast<size_t>(y) * rowValues;
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t c = 0; c < 3; ++c) {
                int32_t sum = 0;
                for (int32_t dx = std::max(0, x - 1); dx <= std::min(width - 1, x + 1); ++dx) {
                    sum += p[dx * 3 + c] - q[dx * 3 + c];
                }
                out[x * 3 + c] = sum;
            }
        }
    };
    int32_t* above = sums.data();
    int32_t* at = sums.data() + rowValues;
    int32_t* under = sums.data() + 2 * rowValues;
    rowSums(-1, above);
    rowSums(0, at);
    const int32_t meanLimit = meanTolerance * 9;
    int64_t count = 0;
    for (int32_t y = 0; y < height; ++y) {
        rowSums(y + 1, under);
        const uint8_t* p = rgb + static_cast<size_t>(y) * rowValues;
        const uint8_t* q = anchor + static_cast<size_t>(y) * rowValues;
        uint8_t* out = changed + static_cast<size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            bool moved = false;
            for (int32_t c = 0; c < 3 && !moved; ++c) {
                const size_t i = static_cast<size_t>(x) * 3 + c;
                moved = std::abs(p[i] - q[i]) > pixelTolerance ||
                        std::abs(above[i] + at[i] + under[i]) > meanLimit;
            }
            out[x] = moved ? 1 : 0;
            count += moved ? 1 : 0;
        }
        std::swap(above, at);
        std::swap(at, under);
    }
    return count;
}

void is5_TemporalMean(const std::vector<const uint8_t*>& frames, size_t pixels, int32_t tolerance,
                      uint8_t* out) {
    const uint8_t* first = frames.front();
    for (size_t i = 0; i < pixels * 3; i += 3) {
        int32_t sum[3] = {first[i], first[i + 1], first[i + 2]};
        int32_t count = 1;
        for (size_t f = 1; f < frames.size(); ++f) {
            const uint8_t* q = frames[f] + i;
            if (std::abs(q[0] - first[i]) > tolerance ||
                std::abs(q[1] - first[i + 1]) > tolerance ||
                std::abs(q[2] - first[i + 2]) > tolerance) {
                break;
            }
            for (int32_t c = 0; c < 3; ++c) sum[c] += q[c];
            ++count;
        }
        for (int32_t c = 0; c < 3; ++c)
            out[i + c] = static_cast<uint8_t>((sum[c] + count / 2) / count);
    }
}
