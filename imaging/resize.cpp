#include "imaging/resize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "imaging/last_error.h"

namespace {

// Weights are fixed point with kWeightBits fraction bits and sum to exactly 1 per output
// sample. The horizontal pass keeps kInterBits fraction bits per sample (255 << 8 fits in
// uint16_t), and the vertical sum of such samples times weights stays below 2^31.
constexpr int kWeightBits = 14;
constexpr int32_t kWeightOne = 1 << kWeightBits;
constexpr int kInterBits = 8;
constexpr int kHorizontalShift = kWeightBits - kInterBits;
constexpr int kVerticalShift = kWeightBits + kInterBits;

// The source samples one output sample along an axis is made of: `count` neighbours starting
// at `first`, with their weights at `offset` in the shared weight list.
struct Tap {
    int32_t first;
    int32_t count;
    size_t offset;
};

struct AxisFilter {
    std::vector<Tap> taps;
    std::vector<int32_t> weights;
};

// Tent filter weights for resampling `in` samples to `out` along one axis. The output sample
// i sits at source position (i + 0.5) * in / out - 0.5; the tent's radius is one source sample
// when enlarging and in / out samples when shrinking, so that every source sample counts.
// Positions outside the picture take the nearest edge sample.
AxisFilter MakeAxisFilter(int32_t in, int32_t out) {
    const double scale = static_cast<double>(in) / out;
    const double radius = std::max(scale, 1.0);
    AxisFilter filter;
    filter.taps.reserve(static_cast<size_t>(out));
    std::vector<double> raw;
    for (int32_t i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const int64_t lo = static_cast<int64_t>(std::floor(centre - radius)) + 1;
        const int64_t hi = static_cast<int64_t>(std::ceil(centre + radius)) - 1;
        const int32_t first = static_cast<int32_t>(std::clamp<int64_t>(lo, 0, in - 1));
        const int32_t last = static_cast<int32_t>(std::clamp<int64_t>(hi, 0, in - 1));
        const int32_t count = last - first + 1;
        raw.assign(static_cast<size_t>(count), 0.0);
        double sum = 0.0;
        for (int64_t j = lo; j <= hi; ++j) {
            const double w = 1.0 - std::abs(static_cast<double>(j) - centre) / radius;
            if (w <= 0.0) continue;
            const int64_t at = std::clamp<int64_t>(j, first, last);
            raw[static_cast<size_t>(at - first)] += w;
            sum += w;
        }
        // Rounded to fixed point through the running sum: every weight stays non-negative and
        // within one unit of its exact value, and together they make exactly one, so a flat
        // area stays exactly flat.
        const size_t offset = filter.weights.size();
        double running = 0.0;
        int32_t given = 0;
        for (const double w : raw) {
            running += w;
            const auto upTo = static_cast<int32_t>(std::lround(running / sum * kWeightOne));
            filter.weights.push_back(upTo - given);
            given = upTo;
        }
        filter.taps.push_back({first, count, offset});
    }
    return filter;
}

// One row through the horizontal filter, into samples with kInterBits fraction bits.
void FilterRow(const uint8_t* in, uint16_t* out, const AxisFilter& filter, int32_t channels,
               std::vector<int32_t>& acc) {
    for (const Tap& tap : filter.taps) {
        std::fill(acc.begin(), acc.end(), 0);
        const uint8_t* src = in + static_cast<size_t>(tap.first) * channels;
        const int32_t* w = &filter.weights[tap.offset];
        for (int32_t t = 0; t < tap.count; ++t) {
            for (int32_t c = 0; c < channels; ++c) acc[c] += src[c] * w[t];
            src += channels;
        }
        for (int32_t c = 0; c < channels; ++c) {
            *out++ =
                static_cast<uint16_t>((acc[c] + (1 << (kHorizontalShift - 1))) >> kHorizontalShift);
        }
    }
}

void Resample(const uint8_t* in, int32_t width, int32_t height, size_t rowStride, uint8_t* out,
              int32_t outWidth, int32_t outHeight, size_t outRowStride, int32_t channels) {
    const AxisFilter horizontal = MakeAxisFilter(width, outWidth);
    const AxisFilter vertical = MakeAxisFilter(height, outHeight);
    const size_t rowSamples = static_cast<size_t>(outWidth) * channels;

    std::vector<uint16_t> inter(rowSamples * height);
    std::vector<int32_t> pixelAcc(static_cast<size_t>(channels));
    for (int32_t y = 0; y < height; ++y) {
        FilterRow(in + y * rowStride, &inter[y * rowSamples], horizontal, channels, pixelAcc);
    }

    std::vector<int32_t> rowAcc(rowSamples);
    for (int32_t y = 0; y < outHeight; ++y) {
        const Tap& tap = vertical.taps[static_cast<size_t>(y)];
        std::fill(rowAcc.begin(), rowAcc.end(), 0);
        for (int32_t t = 0; t < tap.count; ++t) {
            const uint16_t* src = &inter[static_cast<size_t>(tap.first + t) * rowSamples];
            const int32_t w = vertical.weights[tap.offset + static_cast<size_t>(t)];
            for (size_t k = 0; k < rowSamples; ++k) rowAcc[k] += src[k] * w;
        }
        // The weights are non-negative and sum to one, so the rounded result is within 0..255.
        uint8_t* dst = out + y * outRowStride;
        for (size_t k = 0; k < rowSamples; ++k) {
            dst[k] =
                static_cast<uint8_t>((rowAcc[k] + (1 << (kVerticalShift - 1))) >> kVerticalShift);
        }
    }
}

// a * b * c fits in size_t (all positive).
bool ProductFits(size_t a, size_t b, size_t c) {
    constexpr size_t kMax = std::numeric_limits<size_t>::max();
    return a <= kMax / b && a * b <= kMax / c;
}

}  // namespace

int32_t is5_ResizeImage(const uint8_t* in, int32_t width, int32_t height, int32_t rowStride,
                        uint8_t* out, int32_t outWidth, int32_t outHeight, int32_t outRowStride,
                        int32_t channels, int32_t mode, uint32_t /*flags*/) {
    if (!in || !out || width <= 0 || height <= 0 || outWidth <= 0 || outHeight <= 0 ||
        channels <= 0 || mode != 1 ||
        static_cast<int64_t>(rowStride) < static_cast<int64_t>(width) * channels ||
        static_cast<int64_t>(outRowStride) < static_cast<int64_t>(outWidth) * channels ||
        !ProductFits(static_cast<size_t>(outWidth), static_cast<size_t>(channels),
                     static_cast<size_t>(height))) {
        is5_SetLastError(IS5_ERR_BAD_PARAM);
        return 0;
    }

    if (width == outWidth && height == outHeight) {
        const size_t rowBytes = static_cast<size_t>(width) * channels;
        for (int32_t y = 0; y < height; ++y) {
            std::memcpy(out + static_cast<size_t>(y) * outRowStride,
                        in + static_cast<size_t>(y) * rowStride, rowBytes);
        }
        is5_SetLastError(IS5_ERR_NONE);
        return 1;
    }

    try {
        Resample(in, width, height, static_cast<size_t>(rowStride), out, outWidth, outHeight,
                 static_cast<size_t>(outRowStride), channels);
    } catch (const std::bad_alloc&) {
        is5_SetLastError(IS5_ERR_MEMORY);
        return 0;
    }
    is5_SetLastError(IS5_ERR_NONE);
    return 1;
}
