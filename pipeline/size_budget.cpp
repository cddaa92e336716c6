#include "pipeline/size_budget.h"

#include <algorithm>

#include "pipeline/estimate_bytes.h"
#include "pipeline/frame_source.h"
#include "pipeline/settings.h"

namespace {

// The size budget's smallest size.
constexpr int kSmallestBudgetWidth = 64;
// The share of the budget the size is chosen for: the estimate from a few frames is rough, and
// the file must not exceed the budget.
constexpr int64_t kAimPercent = 92;

}  // namespace

FrameEncodeSettings AtArea(FrameEncodeSettings s, double area) {
    const double scale = std::min(1.0, std::sqrt(area / (double(s.frameWidth) * s.frameHeight)));
    auto even = [scale](int side) {
        return std::min(side, std::max(2, static_cast<int>(side * scale / 2) * 2));
    };
    s.width = even(s.frameWidth);
    s.height = even(s.frameHeight);
    return s;
}

double AreaOf(const FrameEncodeSettings& s) { return double(s.width) * s.height; }

std::string BudgetRefusal(const FrameEncodeSettings& s, int64_t bytes, int64_t maxBytes,
                          const char* how) {
    return "even at " + SizeText(s.width, s.height) + " the GIF " + how + " " +
           FileSizeText(bytes) + ", more than the " + FileSizeText(maxBytes) + " allowed";
}

FrameEncodeSettings BudgetSettings(FrameEncodeSettings s, int64_t maxBytes) {
    if (s.frameWidth == 0) s.frameWidth = s.width;
    if (s.frameHeight == 0) s.frameHeight = s.height;
    if (s.smaller == SmallerLevel::Off) s.smaller = SmallerLevel::Lossless;
    s.maxBytes = maxBytes;
    s.stopWhenOver = true;
    return s;
}

std::vector<FrameEncodeSettings> BudgetSizes(const FrameEncodeSettings& s) {
    const double smallest =
        double(kSmallestBudgetWidth) * kSmallestBudgetWidth * s.frameHeight / s.frameWidth;
    std::vector<FrameEncodeSettings> sizes{AtArea(s, AreaOf(s))};
    for (double area = AreaOf(s) / 2; area > smallest * 1.5; area /= 2) {
        sizes.push_back(AtArea(s, area));
    }
    sizes.push_back(AtArea(s, smallest));
    return sizes;
}

bool ChooseSize(const FrameEncodeSettings& s, int64_t maxBytes,
                const std::function<bool(const FrameEncodeSettings&, int64_t&)>& estimate,
                bool anySize, FrameEncodeSettings& chosen, CBytesBySize& sizes, RunResult& result) {
    const int64_t aim = maxBytes * kAimPercent / 100;
    const std::vector<FrameEncodeSettings> candidates = BudgetSizes(s);
    int64_t bytes = 0;
    auto fits = [&](const FrameEncodeSettings& at) -> std::optional<bool> {
        if (!estimate(at, bytes)) return std::nullopt;
        sizes.Add(AreaOf(at), bytes);
        return bytes <= aim;
    };
    chosen = candidates.front();
    const std::optional<bool> largest = fits(candidates.front());
    if (!largest) return false;
    if (!*largest) {
        const std::optional<bool> smallest = fits(candidates.back());
        if (!smallest) return false;
        if (!*smallest) {
            result = {RunStatus::BudgetUnreachable,
                      0,
                      "",
                      BudgetRefusal(candidates.back(), bytes, maxBytes, "would take about"),
                      bytes,
                      candidates.back().width,
                      candidates.back().height};
            return false;
        }
        for (size_t i = 1; i + 1 < candidates.size(); ++i) {
            const std::optional<bool> fit = fits(candidates[i]);
            if (!fit) return false;
            if (*fit) break;
        }
        // A size between the estimated ones is chosen for the share of the budget aimed at.
        chosen = AtArea(s, sizes.AreaFor(aim));
        bytes = aim;
        // Resampled by an uneven ratio, a picture can take more bytes than the sizes around it
        // suggest (sharp text most of all): the choice is estimated too, and when it misses
        // the aim, the size is chosen again with that estimate among the others (and at
        // least 3% smaller).
        if (anySize) {
            const std::optional<bool> fit = fits(chosen);
            if (!fit) return false;
            if (!*fit) {
                chosen = AtArea(s, std::min(sizes.AreaFor(aim), AreaOf(chosen) * 0.97));
                bytes = aim;
            }
        }
    }
    result.width = chosen.width;
    result.height = chosen.height;
    result.bytes = bytes;
    return true;
}

bool PreferNormal(SmallerLevel asked, int64_t maxBytes,
                  const std::function<bool(const FrameEncodeSettings&, int64_t&)>& estimate,
                  FrameEncodeSettings& chosen, int64_t& bytes) {
    if (asked != SmallerLevel::Off || chosen.width != chosen.frameWidth ||
        chosen.height != chosen.frameHeight) {
        return true;
    }
    FrameEncodeSettings normal = chosen;
    normal.smaller = SmallerLevel::Off;
    int64_t normalBytes = 0;
    if (!estimate(normal, normalBytes)) return false;
    if (normalBytes <= maxBytes * kAimPercent / 100) {
        chosen = normal;
        bytes = normalBytes;
    }
    return true;
}

std::vector<FrameSize> BudgetSampleSizes(int width, int height) {
    FrameEncodeSettings s;
    s.width = s.frameWidth = width;
    s.height = s.frameHeight = height;
    std::vector<FrameSize> sizes;
    for (const FrameEncodeSettings& at : BudgetSizes(s)) sizes.push_back({at.width, at.height});
    return sizes;
}

RunResult ChooseBudgetSize(const std::vector<SizedSamples>& samples, int frameCount,
                           const FrameEncodeSettings& settings, int64_t maxBytes,
                           bool colorMatching) {
    const FrameEncodeSettings s = BudgetSettings(settings, maxBytes);
    RunResult result;
    // Each size's estimate from the samples the converter made at that size.
    auto estimate = [&](const FrameEncodeSettings& at, int64_t& bytes) {
        const auto made = std::find_if(samples.begin(), samples.end(), [&](const SizedSamples& x) {
            return x.size.width == at.width && x.size.height == at.height && !x.pairs.empty();
        });
        if (made == samples.end()) {
            result = {RunStatus::FrameFailed, 0, "", "no sample frames at that size"};
            return false;
        }
        FrameEncodeSettings native = at;
        native.frameWidth = native.frameHeight = 0;
        return EstimateGifBytes(made->pairs, frameCount, native, colorMatching, bytes, result);
    };
    FrameEncodeSettings chosen;
    CBytesBySize sizes;
    if (ChooseSize(s, maxBytes, estimate, false, chosen, sizes, result)) {
        (void)PreferNormal(settings.smaller, maxBytes, estimate, chosen, result.bytes);
    }
    return result;
}
