#include "imaging/frame_diff.h"

#include <algorithm>
#include <array>
#include <new>

#include "imaging/last_error.h"
#include "imaging/palette.h"

namespace {

// Unchanged pixels in a row become transparent only in runs at least this long.
constexpr int32_t kMinTransparentRun = 4;

int32_t Distance2(const uint8_t* a, const uint8_t* b) {
    const int32_t d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// The palette entry as red, green, blue.
std::array<uint8_t, 3> EntryColour(const uint8_t* palette, uint8_t index) {
    const uint8_t* e = palette + index * 4;
    return {e[2], e[1], e[0]};
}

}  // namespace

void is5_PaintRect(const uint8_t* indices, const uint8_t* palette, int32_t width, int32_t left,
                   int32_t top, int32_t rectWidth, int32_t rectHeight, uint8_t* canvas) {
    for (int32_t y = top; y < top + rectHeight; ++y) {
        for (int32_t x = left; x < left + rectWidth; ++x) {
            const size_t at = static_cast<size_t>(y) * width + x;
            const std::array<uint8_t, 3> shown = EntryColour(palette, indices[at]);
            std::copy(shown.begin(), shown.end(), canvas + at * 3);
        }
    }
}

int32_t is5_DiffFrame(const uint8_t* indices, const uint8_t* palette, const uint8_t* rgb,
                      int32_t width, int32_t height, int32_t tolerance, bool whole, uint8_t* canvas,
                      Is5FrameDelta& delta) {
    try {
        const size_t pixels = static_cast<size_t>(width) * height;
        // Kept per thread: a fresh buffer for every frame costs page faults at this size.
        thread_local std::vector<uint8_t> changed;
        changed.assign(pixels, 1);
        int32_t left = width, top = height, right = -1, bottom = -1;
        const int32_t tolerance2 = tolerance * tolerance;
        uint8_t colours[kPaletteEntries][3];
        for (int32_t i = 0; i < kPaletteEntries; ++i) {
            const std::array<uint8_t, 3> colour = EntryColour(palette, static_cast<uint8_t>(i));
            std::copy(colour.begin(), colour.end(), colours[i]);
        }
        for (int32_t y = 0; y < height; ++y) {
            const size_t start = static_cast<size_t>(y) * width;
            uint8_t* row = changed.data() + start;
            if (!whole) {
                const uint8_t* seen = canvas + start * 3;
                if (rgb == nullptr) {
                    for (int32_t x = 0; x < width; ++x) {
                        row[x] = Distance2(colours[indices[start + x]], seen + x * 3) != 0;
                    }
                } else {
                    const uint8_t* truth = rgb + start * 3;
                    for (int32_t x = 0; x < width; ++x) {
                        const int32_t kept = Distance2(truth + x * 3, seen + x * 3);
                        row[x] = kept > tolerance2 &&
                                 kept > Distance2(truth + x * 3, colours[indices[start + x]]);
                    }
                }
            }
            int32_t first = 0, last = width - 1;
            while (first < width && !row[first]) ++first;
            if (first == width) continue;
            while (!row[last]) --last;
            left = std::min(left, first);
            right = std::max(right, last);
            top = std::min(top, y);
            bottom = y;
        }
        if (right < 0) left = right = top = bottom = 0;
        delta.left = left;
        delta.top = top;
        delta.width = right - left + 1;
        delta.height = bottom - top + 1;

        // Short runs of unchanged pixels keep their own entries: a lone transparent pixel amid
        // changed ones breaks the strings the compression has learned and costs more than it
        // saves.
        for (int32_t y = top; y <= bottom; ++y) {
            uint8_t* row = changed.data() + static_cast<size_t>(y) * width;
            int32_t x = left;
            while (x <= right) {
                int32_t end = x;
                while (end <= right && !row[end]) ++end;
                if (end - x < kMinTransparentRun && !(x == left && end > right)) {
                    std::fill(row + x, row + end, 2);
                }
                x = std::max(end, x + 1);
            }
        }

        std::array<bool, kPaletteEntries> usedByChange{};
        std::array<int64_t, kPaletteEntries> usedUnchanged{};
        for (int32_t y = top; y <= bottom; ++y) {
            for (int32_t x = left; x <= right; ++x) {
                const size_t at = static_cast<size_t>(y) * width + x;
                if (changed[at]) {
                    usedByChange[indices[at]] = true;  // changed, or kept in a short run
                } else {
                    ++usedUnchanged[indices[at]];
                }
            }
        }
        delta.transparentIndex = -1;
        if (!whole) {
            for (int32_t i = 0; i < kPaletteEntries; ++i) {
                if (!usedByChange[i] &&
                    (delta.transparentIndex < 0 ||
                     usedUnchanged[i] > usedUnchanged[delta.transparentIndex])) {
                    delta.transparentIndex = i;
                }
            }
        }

        delta.indices.resize(static_cast<size_t>(delta.width) * delta.height);
        delta.alternatives.resize(delta.indices.size());
        uint8_t* out = delta.indices.data();
        uint8_t* alternative = delta.alternatives.data();
        for (int32_t y = top; y <= bottom; ++y) {
            for (int32_t x = left; x <= right; ++x) {
                const size_t at = static_cast<size_t>(y) * width + x;
                const bool store = changed[at] || delta.transparentIndex < 0;
                *alternative++ = indices[at];
                *out++ = store ? indices[at] : static_cast<uint8_t>(delta.transparentIndex);
                if (store) {
                    const std::array<uint8_t, 3> shown = EntryColour(palette, indices[at]);
                    std::copy(shown.begin(), shown.end(), canvas + at * 3);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        is5_SetLastError(IS5_ERR_MEMORY);
        return 0;
    }
    is5_SetLastError(IS5_ERR_NONE);
    return 1;
}
