#include "imaging/frame_diff.h"

#include <algorithm>
#include <array>
#include <new>

#include "imaging/last_error.h"
#include "imaging/palette.h"

namespace {

// Unchanged pixels in a row become transparent only in runs at least this long.
constexpr int32_t kMinTransparentRun = 4;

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
                      Is5FrameDelta& delta, int32_t closeTolerance, int64_t maxShownError) {
    try {
        const size_t pixels = static_cast<size_t>(width) * height;
        // Kept per thread: a fresh buffer for every frame costs page faults at this size.
        // Bit 0 of a pixel: changed at `tolerance`; bit 1: changed at `closeTolerance`.
        thread_local std::vector<uint8_t> t_changed;
        t_changed.resize(pixels);
        uint8_t* const changed = t_changed.data();  // not the thread's slot in every loop
        uint8_t colours[kPaletteEntries][3];
        for (int32_t i = 0; i < kPaletteEntries; ++i) {
            const std::array<uint8_t, 3> colour = EntryColour(palette, static_cast<uint8_t>(i));
            std::copy(colour.begin(), colour.end(), colours[i]);
        }
        const int32_t tolerance2 = tolerance * tolerance;
        const int32_t close2 = closeTolerance * closeTolerance;
        int64_t shownError = 0;  // of what is shown after the frame, at `tolerance`
        if (whole) {
            std::fill(changed, changed + pixels, 3);
        } else if (rgb == nullptr) {
            for (size_t at = 0; at < pixels; ++at) {
                changed[at] = Distance2(colours[indices[at]], canvas + at * 3) != 0 ? 3 : 0;
            }
        } else {
            // A pixel this near what is shown is unchanged at either tolerance, whatever its
            // entry: most of a still picture is settled without looking its entry up.
            const int32_t settled = std::min(tolerance2, close2);
            for (size_t at = 0; at < pixels; ++at) {
                const uint8_t* truth = rgb + at * 3;
                const int32_t kept = Distance2(truth, canvas + at * 3);
                if (kept <= settled) {
                    changed[at] = 0;
                    shownError += kept;
                    continue;
                }
                const int32_t own = Distance2(truth, colours[indices[at]]);
                const bool nearer = kept > own;
                const bool wide = nearer && kept > tolerance2;
                changed[at] = static_cast<uint8_t>(wide | (nearer && kept > close2) << 1);
                shownError += wide ? own : kept;
            }
        }
        const uint8_t bit = maxShownError >= 0 && shownError > maxShownError ? 2 : 1;

        int32_t left = width, top = height, right = -1, bottom = -1;
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = changed + static_cast<size_t>(y) * width;
            int32_t first = 0, last = width - 1;
            while (first < width && !(row[first] & bit)) ++first;
            if (first == width) continue;
            while (!(row[last] & bit)) --last;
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

        std::array<bool, kPaletteEntries> usedByChange{};
        std::array<int64_t, kPaletteEntries> usedUnchanged{};
        for (int32_t y = top; y <= bottom; ++y) {
            uint8_t* row = changed + static_cast<size_t>(y) * width;
            const uint8_t* rowIndices = indices + static_cast<size_t>(y) * width;
            // Short runs of unchanged pixels keep their own entries: a lone transparent pixel
            // amid changed ones breaks the strings the compression has learned and costs more
            // than it saves. The entries of the others are counted a run of one entry at a
            // time: a count in memory increased pixel after pixel waits for itself.
            int32_t x = left;
            while (x <= right) {
                if (row[x] & bit) {
                    usedByChange[rowIndices[x]] = true;
                    ++x;
                    continue;
                }
                int32_t end = x;
                while (end <= right && !(row[end] & bit)) ++end;
                if (end - x < kMinTransparentRun && !(x == left && end > right)) {
                    for (; x < end; ++x) {
                        row[x] = bit;
                        usedByChange[rowIndices[x]] = true;
                    }
                    continue;
                }
                while (x < end) {
                    const uint8_t entry = rowIndices[x];
                    const int32_t from = x;
                    while (x < end && rowIndices[x] == entry) ++x;
                    usedUnchanged[entry] += x - from;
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
        const bool allStored = delta.transparentIndex < 0;
        const uint8_t transparent = static_cast<uint8_t>(delta.transparentIndex);
        for (int32_t y = top; y <= bottom; ++y) {
            const size_t start = static_cast<size_t>(y) * width;
            const uint8_t* row = changed + start;
            const uint8_t* rowIndices = indices + start;
            uint8_t* shown = canvas + start * 3;
            std::copy(rowIndices + left, rowIndices + right + 1, alternative);
            alternative += delta.width;
            for (int32_t x = left; x <= right; ++x) {
                const bool store = (row[x] & bit) || allStored;
                *out++ = store ? rowIndices[x] : transparent;
                if (store)
                    std::copy(colours[rowIndices[x]], colours[rowIndices[x]] + 3, shown + x * 3);
            }
        }
    } catch (const std::bad_alloc&) {
        is5_SetLastError(IS5_ERR_MEMORY);
        return 0;
    }
    is5_SetLastError(IS5_ERR_NONE);
    return 1;
}
