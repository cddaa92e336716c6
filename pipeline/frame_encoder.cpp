#include "pipeline/frame_encoder.h"

#include <algorithm>
#include <optional>

#include "imaging/kit.h"
#include "pipeline/estimate_bytes.h"
#include "pipeline/gif_output.h"
#include "pipeline/ordered_work.h"
#include "pipeline/size_budget.h"
#include "pipeline/smaller_frames.h"
#include "pipeline/whole_frames.h"

RunResult EncodeFramesWithinBudget(const std::string& outputPath,
                                   const std::vector<std::string>& framePaths,
                                   const FrameEncodeSettings& frameSettings, int64_t maxBytes,
                                   IFrameEncodeObserver& observer, bool sizeChosen) {
    const FrameEncodeSettings settings = BudgetSettings(frameSettings, maxBytes);
    RunResult result;
    if (framePaths.empty()) return EncodeFramesToGif(outputPath, framePaths, settings, observer);
    const std::vector<FramePair> pairs = SamplePairs(framePaths);
    const int frameCount = static_cast<int>(framePaths.size());
    const bool colorMatching = observer.ColorMatching();
    const DecodedFrames decoded = sizeChosen ? DecodedFrames{} : DecodeOnce(pairs, settings);
    // The frames' own pairs, resampled to each size as the encoding does.
    auto estimate = [&](const FrameEncodeSettings& at, int64_t& bytes) {
        return EstimateBytes(pairs, frameCount, at, colorMatching, &decoded, bytes, result);
    };
    FrameEncodeSettings chosen = settings;
    CBytesBySize sizes;
    if (!sizeChosen &&
        !ChooseSize(settings, maxBytes, estimate, !decoded.empty(), chosen, sizes, result)) {
        return result;
    }
    int64_t chosenBytes = 0;
    if (!PreferNormal(frameSettings.smaller, maxBytes, estimate, chosen, chosenBytes)) {
        return result;
    }
    result = EncodeFramesToGif(outputPath, framePaths, chosen, observer);
    if (result.status != RunStatus::BudgetUnreachable) return result;

    // The estimates missed: the second try aims lower, on estimates scaled by how far the
    // first one's (at its size) was from the file it made or foresaw.
    auto measured = [&](const FrameEncodeSettings& at, int64_t& bytes) {
        if (const std::optional<int64_t> known = sizes.At(AreaOf(at))) {
            bytes = *known;
            return true;
        }
        if (!estimate(at, bytes)) return false;
        sizes.Add(AreaOf(at), bytes);
        return true;
    };
    int64_t estimated = 0, smallestBytes = 0;
    const FrameEncodeSettings smallest = BudgetSizes(settings).back();
    if (!measured(chosen, estimated) || !measured(smallest, smallestBytes)) return result;
    const double scale = double(result.bytes) / double(std::max<int64_t>(1, estimated));
    const double area = sizes.AreaFor(maxBytes * kRetryAimPercent / 100, std::max(1.0, scale));
    FrameEncodeSettings retry =
        AtArea(settings, std::max(AreaOf(smallest), std::min(area, AreaOf(chosen) * 0.9)));
    // The second try is the last: it runs to the end, and only the finished file is judged.
    retry.stopWhenOver = false;
    result = EncodeFramesToGif(outputPath, framePaths, retry, observer);
    if (result.status == RunStatus::BudgetUnreachable) {
        result.reason = BudgetRefusal(retry, result.bytes, maxBytes, "takes");
    }
    return result;
}

RunResult EncodeFramesToGif(const std::string& outputPath,
                            const std::vector<std::string>& framePaths,
                            const FrameEncodeSettings& settings, IFrameEncodeObserver& observer) {
    RunResult result;
    CGifOutput output;
    if (!output.Open(outputPath, settings, result.reason)) {
        result.status = RunStatus::OutputFailed;
        return result;
    }
    const int32_t workers = settings.useKitWorkers ? is5_WorkerCount() : 0;
    const size_t lookAhead = workers > 1 ? static_cast<size_t>(workers) * kLookAheadPerWorker : 0;
    if (settings.smaller != SmallerLevel::Off) {
        EncodeSmaller(output, framePaths, settings, observer, lookAhead, result);
    } else {
        EncodeWholeFrames(output, framePaths, settings, observer, lookAhead, result);
    }
    if (result.status == RunStatus::Succeeded) output.Finish(settings.maxBytes, result);
    result.width = settings.width;
    result.height = settings.height;
    return result;
}
