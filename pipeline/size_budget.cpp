#include "pipeline/size_budget.h"

#include <algorithm>

#include "pipeline/estimate_bytes.h"
#include "pipeline/frame_source.h"
#include "pipeline/quality_frames.h"
#include "pipeline/settings.h"

namespace {

// The size budget's smallest size.
constexpr int kSmallestBudgetWidth = 64;
// The share of the budget the size is chosen for, and for a try after one that came out too
// large: the estimate from a few frames is rough, and the file must not exceed the budget.
constexpr int64_t kAimPercent = 92;
constexpr int64_t kRetryAimPercent = 85;
// The qualities a budget may lower the default encoding to, instead of the picture's size:
// every kBudgetQualityStep down to kLowestBudgetQuality.
constexpr int kBudgetQualityStep = 10;
constexpr int kLowestBudgetQuality = 10;
// The most a GIF frame of P pixels can take: its graphic control extension (8 bytes), image
// descriptor (10), a full local colour table (768), the code size (1) and the compressed data,
// at most one 12-bit code a pixel plus the clear codes (one for at least 3838 codes) and the
// first clear and end codes, in sub-blocks of 254 bytes each with its length and a terminator:
// 1.5 * 1.0003 * 255 / 254 < 1.5 + 1 / 128 bytes a pixel, and under 20 bytes besides.
constexpr int64_t kFrameBytesBound = 8 + 10 + 768 + 1 + 20;
// Header and logical screen (13), global colour table (768), looping extension (19), trailer.
constexpr int64_t kFileBytesBound = 13 + 768 + 19 + 1;

// The BudgetUnreachable result for the settings `s` and the bytes they were found to take
// ("would take about" for an estimate or a file foreseen from its first frames).
RunResult Unreachable(const FrameEncodeSettings& s, int64_t bytes) {
    return {RunStatus::BudgetUnreachable,
            0,
            "",
            BudgetRefusal(s, bytes, "would take about"),
            bytes,
            s.width,
            s.height};
}

// AtArea, but never below the budget's smallest size: an area between the smallest's and the
// next can round to a size smaller than the smallest (whose own area rounds down again).
FrameEncodeSettings AtAreaAboveSmallest(const FrameEncodeSettings& s, double area) {
    const FrameEncodeSettings smallest = BudgetSizes(s).back();
    const FrameEncodeSettings at = AtArea(s, area);
    return AreaOf(at) < AreaOf(smallest) ? smallest : at;
}

// Chooses the size for the budget's aim into `choice`, from estimates at the budget's sizes
// and between them; false with `result` set when even the smallest size does not fit the
// budget (BudgetUnreachable) or an estimate fails. The smallest size is taken whenever its
// estimate is within the budget, though not within the aim: the encoding then finds out.
bool ChooseSize(const FrameEncodeSettings& s, const BudgetEstimate& estimate, BudgetChoice& choice,
                RunResult& result) {
    const int64_t aim = s.maxBytes * kAimPercent / 100;
    const std::vector<FrameEncodeSettings> candidates = BudgetSizes(s);
    int64_t bytes = 0;
    // Each size is estimated once; a size chosen between two may be one of them.
    auto fits = [&](const FrameEncodeSettings& at) -> std::optional<bool> {
        if (const std::optional<int64_t> known = choice.sizes.At(AreaOf(at))) {
            bytes = *known;
        } else {
            if (!estimate(at, bytes, result)) return std::nullopt;
            choice.sizes.Add(AreaOf(at), bytes);
        }
        return bytes <= aim;
    };
    FrameEncodeSettings chosen = candidates.front();
    const std::optional<bool> largest = fits(chosen);
    if (!largest) return false;
    if (!*largest && candidates.size() > 1) {
        const std::optional<bool> smallest = fits(candidates.back());
        if (!smallest) return false;
        if (bytes > s.maxBytes) {
            result = Unreachable(candidates.back(), bytes);
            return false;
        }
        if (!*smallest) {
            choice.settings = candidates.back();
            choice.bytes = bytes;
            return true;
        }
        for (size_t i = 1; i + 1 < candidates.size(); ++i) {
            const std::optional<bool> fit = fits(candidates[i]);
            if (!fit) return false;
            if (*fit) break;
        }
        // A size between the estimated ones is chosen for the share of the budget aimed at.
        // Resampled by an uneven ratio, a picture can take more bytes than the sizes around it
        // suggest (sharp text most of all): the choice is estimated too, and when it misses
        // the aim, the size is chosen again with that estimate among the others (and at
        // least 3% smaller), whose own estimate is the one given.
        chosen = AtAreaAboveSmallest(s, choice.sizes.AreaFor(aim));
        const std::optional<bool> fit = fits(chosen);
        if (!fit) return false;
        if (!*fit) {
            chosen =
                AtAreaAboveSmallest(s, std::min(choice.sizes.AreaFor(aim), AreaOf(chosen) * 0.97));
            if (!fits(chosen)) return false;
        }
    } else if (!*largest && bytes > s.maxBytes) {
        // The frames are no larger than the smallest size.
        result = Unreachable(chosen, bytes);
        return false;
    }
    choice.settings = chosen;
    choice.bytes = bytes;
    return true;
}

// The default encoding at the frames' own size and the highest lower quality estimated to fit,
// instead of the smaller size chosen at the quality asked, when `picture` finds that it keeps
// more of the picture scaled back to the frames' size; false with `failed` when an estimate
// fails.
bool PreferLowerQuality(BudgetChoice& choice, const BudgetEstimate& estimate,
                        const BudgetPicture& picture, RunResult& failed) {
    const FrameEncodeSettings shrunk = choice.settings;
    FrameEncodeSettings full = shrunk;
    full.width = shrunk.frameWidth;
    full.height = shrunk.frameHeight;
    const int64_t aim = shrunk.maxBytes * kAimPercent / 100;
    // Bytes never grow as the quality drops: the highest quality that fits is found by halving
    // the steps below the quality asked (hi: none fits).
    const int steps = (shrunk.quality - kLowestBudgetQuality) / kBudgetQualityStep;
    int lo = 1, hi = steps + 1;
    int64_t fitting = 0;
    while (lo < hi) {
        const int middle = (lo + hi) / 2;
        full.quality = shrunk.quality - middle * kBudgetQualityStep;
        int64_t bytes = 0;
        if (!estimate(full, bytes, failed)) return false;
        if (bytes <= aim) {
            hi = middle;
            fitting = bytes;
        } else {
            lo = middle + 1;
        }
    }
    if (lo > steps) return true;
    full.quality = shrunk.quality - lo * kBudgetQualityStep;
    double shrunkPsnr = 0, fullPsnr = 0;
    if (!picture(shrunk, shrunkPsnr, failed) || !picture(full, fullPsnr, failed)) return false;
    if (fullPsnr > shrunkPsnr) {
        choice.settings = full;
        choice.bytes = fitting;
    }
    return true;
}

// With no smaller level `asked` for, makes the choice a normal GIF when it is at the frames'
// size and a normal GIF is estimated to fit there; false with `failed` when the estimate fails.
bool PreferNormal(SmallerLevel asked, const BudgetEstimate& estimate, BudgetChoice& choice,
                  RunResult& failed) {
    const FrameEncodeSettings& chosen = choice.settings;
    // The default encoding is the normal GIF already.
    if (asked != SmallerLevel::Off || chosen.smaller == SmallerLevel::Off ||
        chosen.width != chosen.frameWidth || chosen.height != chosen.frameHeight) {
        return true;
    }
    FrameEncodeSettings normal = chosen;
    normal.smaller = SmallerLevel::Off;
    int64_t normalBytes = 0;
    if (!estimate(normal, normalBytes, failed)) return false;
    if (normalBytes <= chosen.maxBytes * kAimPercent / 100) {
        choice.settings = normal;
        choice.bytes = normalBytes;
    }
    return true;
}

}  // namespace

FrameEncodeSettings AtArea(FrameEncodeSettings s, double area) {
    // The frames' own size, odd sides and all, when it is asked for: a size that fits is kept,
    // not resampled to even numbers.
    if (area >= double(s.frameWidth) * s.frameHeight) {
        s.width = s.frameWidth;
        s.height = s.frameHeight;
        return s;
    }
    const double scale = std::sqrt(area / (double(s.frameWidth) * s.frameHeight));
    // A side the scale makes whole (64 of 640 at a tenth) stays whole, whatever the rounding
    // of the square root: the smallest size is never 62 pixels wide.
    auto even = [scale](int side) {
        return std::min(side, std::max(2, static_cast<int>(side * scale / 2 + 1e-6) * 2));
    };
    s.width = even(s.frameWidth);
    s.height = even(s.frameHeight);
    return s;
}

double AreaOf(const FrameEncodeSettings& s) { return double(s.width) * s.height; }

std::string BudgetRefusal(const FrameEncodeSettings& s, int64_t bytes, const char* how) {
    // Bytes, where the rounded sizes would read the same ("92 kB, more than the 92 kB").
    const bool exact = FileSizeText(bytes) == FileSizeText(s.maxBytes);
    return "even at " + SizeText(s.width, s.height) + " the GIF " + how + " " +
           (exact ? std::to_string(bytes) + " bytes" : FileSizeText(bytes)) + ", more than the " +
           (exact ? std::to_string(s.maxBytes) + " bytes" : FileSizeText(s.maxBytes)) + " allowed";
}

bool BudgetFitsAnyFrames(const FrameEncodeSettings& settings, int frameCount) {
    const int width = settings.frameWidth > 0 ? settings.frameWidth : settings.width;
    const int height = settings.frameHeight > 0 ? settings.frameHeight : settings.height;
    if (settings.maxBytes <= 0 || frameCount < 0 || width != settings.width ||
        height != settings.height) {
        return false;
    }
    const int64_t pixels = int64_t{width} * height;
    const int64_t frame = kFrameBytesBound + pixels * 3 / 2 + pixels / 128;
    // Compared by division: a frame count times a huge frame must not overflow.
    return frameCount == 0 || frame <= (settings.maxBytes - kFileBytesBound) / frameCount;
}

FrameEncodeSettings BudgetSettings(FrameEncodeSettings s, bool colorMatching) {
    if (s.frameWidth == 0) s.frameWidth = s.width;
    if (s.frameHeight == 0) s.frameHeight = s.height;
    if (s.smaller == SmallerLevel::Off && !UsesQualityEncoding(s, colorMatching)) {
        s.smaller = SmallerLevel::Lossless;
    }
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

RunResult ChooseWithinBudget(const FrameEncodeSettings& settings, bool colorMatching,
                             const BudgetEstimate& estimate, const BudgetPicture& picture,
                             bool sizeChosen, BudgetChoice& choice) {
    RunResult result;
    choice.colorMatching = colorMatching;
    choice.settings = BudgetSettings(settings, colorMatching);
    if (!sizeChosen && !ChooseSize(choice.settings, estimate, choice, result)) return result;
    const bool quality = UsesQualityEncoding(choice.settings, colorMatching);
    if (!sizeChosen && quality && picture && choice.settings.width < choice.settings.frameWidth &&
        !PreferLowerQuality(choice, estimate, picture, result)) {
        return result;
    }
    if (!PreferNormal(settings.smaller, estimate, choice, result)) return result;
    result.width = choice.settings.width;
    result.height = choice.settings.height;
    result.bytes = choice.bytes;
    result.quality = quality ? choice.settings.quality : 0;
    return result;
}

bool RetrySettings(BudgetChoice& choice, const FrameEncodeSettings& tried, int64_t madeBytes,
                   bool toSmallest, const BudgetEstimate& estimate, FrameEncodeSettings& retry,
                   RunResult& result) {
    retry = BudgetSettings(tried, choice.colorMatching);
    // A normal GIF that came out too large: the same size in the smaller-file mode, which the
    // choice had found to fit there. The default encoding is tried smaller, at its quality.
    if (tried.smaller == SmallerLevel::Off && !UsesQualityEncoding(tried, choice.colorMatching)) {
        return true;
    }
    const FrameEncodeSettings smallest = BudgetSizes(tried).back();
    if (AreaOf(tried) <= AreaOf(smallest)) {
        result = Unreachable(tried, madeBytes);
        return false;
    }
    // The smaller-file mode's estimates, where they were made (the size tried was one of them
    // unless it was chosen before).
    auto measured = [&](const FrameEncodeSettings& at, int64_t& bytes) {
        if (const std::optional<int64_t> known = choice.sizes.At(AreaOf(at))) {
            bytes = *known;
            return true;
        }
        if (!estimate(at, bytes, result)) return false;
        choice.sizes.Add(AreaOf(at), bytes);
        return true;
    };
    int64_t estimated = 0, smallestBytes = 0;
    if (!measured(tried, estimated) || !measured(smallest, smallestBytes)) return false;
    // The estimates, scaled by how far the one of the size tried was from its file. When they
    // say that no size but the smallest could fit, the smallest finds out: its try is the
    // cheapest, and it alone may refuse the budget.
    const double scale = std::max(1.0, double(madeBytes) / double(std::max<int64_t>(1, estimated)));
    const int64_t aim = tried.maxBytes * kRetryAimPercent / 100;
    const double area = toSmallest || double(smallestBytes) * scale > double(aim)
                            ? AreaOf(smallest)
                            : choice.sizes.AreaFor(aim, scale);
    retry = AtAreaAboveSmallest(retry, std::min(area, AreaOf(tried) * 0.9));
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
                           const FrameEncodeSettings& settings, bool colorMatching,
                           const CCancelToken& cancel) {
    // A size's estimate from the samples the converter made at that size or, between the sizes
    // it made them at, from the nearest larger ones, resampled as the encoder resamples frames.
    auto estimate = [&](const FrameEncodeSettings& at, int64_t& bytes, RunResult& failed) {
        const SizedSamples* from = nullptr;
        for (const SizedSamples& made : samples) {
            if (made.pairs.empty() || made.size.width < at.width || made.size.height < at.height) {
                continue;
            }
            if (!from || made.size.width < from->size.width) from = &made;
        }
        if (!from) {
            failed = {RunStatus::FrameFailed, 0, "", "no sample frames at that size"};
            return false;
        }
        FrameEncodeSettings resampled = at;
        resampled.frameWidth = from->size.width;
        resampled.frameHeight = from->size.height;
        return EstimateBytes(from->pairs, frameCount, resampled, colorMatching, nullptr, cancel,
                             bytes, failed);
    };
    // The picture kept, against the samples at the largest size: the frames' own.
    auto picture = [&](const FrameEncodeSettings& at, double& psnr, RunResult& failed) {
        const SizedSamples* largest = nullptr;
        for (const SizedSamples& made : samples) {
            if (!made.pairs.empty() && (!largest || made.size.width > largest->size.width)) {
                largest = &made;
            }
        }
        if (!largest) {
            failed = {RunStatus::FrameFailed, 0, "", "no sample frames at that size"};
            return false;
        }
        FrameEncodeSettings resampled = at;
        resampled.frameWidth = largest->size.width;
        resampled.frameHeight = largest->size.height;
        return EstimatePicture(largest->pairs, resampled, nullptr, cancel, psnr, failed);
    };
    // A budget no GIF of these frames can exceed: the GIF asked for, estimated as without one.
    if (BudgetFitsAnyFrames(settings, frameCount)) {
        RunResult result;
        result.width = settings.width;
        result.height = settings.height;
        // A failed estimate sets the result's status and reason.
        (void)estimate(settings, result.bytes, result);
        return result;
    }
    BudgetChoice choice;
    return ChooseWithinBudget(settings, colorMatching, estimate, picture, false, choice);
}
