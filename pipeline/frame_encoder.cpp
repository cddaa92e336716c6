/*
 * Turns a list of frame files into a GIF, either directly at the given settings or at a size
 * searched for to meet a byte budget. The direct path picks one of three encoders and passes it
 * the output and the result, and calls Finish on the output only while the status is still
 * Succeeded. The budget path checks the first frame, samples pairs, lets the chooser call back
 * into the estimates, then repeats the direct path with new settings for as long as it reports
 * BudgetUnreachable and a retry is offered.
 */
#include "pipeline/frame_encoder.h"

#include <exception>
#include <string>

#include "imaging/kit.h"
#include "pipeline/estimate_bytes.h"
#include "pipeline/frame_source.h"
#include "pipeline/gif_output.h"
#include "pipeline/ordered_work.h"
#include "pipeline/quality_frames.h"
#include "pipeline/size_budget.h"
#include "pipeline/smaller_frames.h"
#include "pipeline/whole_frames.h"

// A missing or short list falls back to the common delay: with three delays given, frame 2 takes
// the third and frame 3 takes s.delay.
int32_t FrameDelayOf(const FrameEncodeSettings& s, size_t frame) {
    return s.frameDelays && frame < s.frameDelays->size() ? (*s.frameDelays)[frame] : s.delay;
}

RunResult EncodeFramesWithinBudget(const std::string& outputPath,
                                   const std::vector<std::string>& framePaths,
                                   const FrameEncodeSettings& settings,
                                   IFrameEncodeObserver& observer, const CCancelToken& cancel,
                                   bool sizeChosen) {
    const int frameCount = static_cast<int>(framePaths.size());
    if (BudgetFitsAnyFrames(settings, frameCount)) {
        return EncodeFramesToGif(outputPath, framePaths, settings, observer, cancel);
    }
    // An empty list must leave here, since framePaths[0] is read below; the encoder itself decides
    // what it results in.
    if (framePaths.empty()) {
        return EncodeFramesToGif(outputPath, framePaths,
                                 BudgetSettings(settings, observer.ColorMatching()), observer,
                                 cancel);
    }
    const bool colorMatching = observer.ColorMatching();
    // The first frame first, as every encoding reads it first.
    std::string error;
    // The pixels are dropped: this decode only makes an unreadable first frame end the run before
    // sampling starts.
    if (DecodeFrame(framePaths[0], BudgetSettings(settings, colorMatching), error).empty()) {
        return {RunStatus::FrameFailed, 0, framePaths[0], error};
    }
    const std::vector<FramePair> pairs =
        SamplePairs(framePaths, UsesQualityEncoding(settings, colorMatching));
    // With the size already chosen, nothing is decoded ahead, and an estimate that is still needed
    // decodes its frames itself.
    const DecodedFrames decoded =
        sizeChosen ? DecodedFrames{}
                   : DecodeOnce(pairs, BudgetSettings(settings, colorMatching), cancel);
    // The frames' own pairs, resampled to each size as the encoding does.
    auto estimate = [&](const FrameEncodeSettings& at, int64_t& bytes, RunResult& failed) {
        return EstimateBytes(pairs, frameCount, at, colorMatching, &decoded, cancel, bytes, failed);
    };
    auto picture = [&](const FrameEncodeSettings& at, double& psnr, RunResult& failed) {
        return EstimatePicture(pairs, at, &decoded, cancel, psnr, failed);
    };
    BudgetChoice choice;
    RunResult result =
        ChooseWithinBudget(settings, colorMatching, estimate, picture, sizeChosen, choice);
    if (result.status != RunStatus::Succeeded) return result;
    // The estimates may miss: smaller tries, the last at the smallest size, each stopped once
    // past the budget.
    constexpr int kTries = 4;
    FrameEncodeSettings next = choice.settings;
    // Only BudgetUnreachable leads to another try; success, a cancel or a failed frame returns at
    // once. The last-try flag turns true when tried is 3, so it shapes the settings of the fourth
    // encoding.
    for (int tried = 1;; ++tried) {
        result = EncodeFramesToGif(outputPath, framePaths, next, observer, cancel);
        if (result.status != RunStatus::BudgetUnreachable) return result;
        // A copy, because RetrySettings writes the new settings into next while it still needs
        // those of the try that result.bytes measured.
        const FrameEncodeSettings last = next;
        RunResult ended;
        if (!RetrySettings(choice, last, result.bytes, tried + 1 >= kTries, estimate, next,
                           ended)) {
            return ended;
        }
    }
}

RunResult EncodeFramesToGif(const std::string& outputPath,
                            const std::vector<std::string>& framePaths,
                            const FrameEncodeSettings& settings, IFrameEncodeObserver& observer,
                            const CCancelToken& cancel) {
    RunResult result;
    CGifOutput output;
    // The default encoding writes its file start once the first palette is fitted.
    const bool quality = UsesQualityEncoding(settings, observer.ColorMatching());
    if (!(quality ? output.Create(outputPath, result.reason)
                  : output.Open(outputPath, settings, result.reason))) {
        result.status = RunStatus::OutputFailed;
        return result;
    }
    const int32_t workers = settings.useKitWorkers ? is5_WorkerCount() : 0;
    const size_t lookAhead = LookAhead(workers, FrameBytesInFlight(settings));
    // Exceptions stop here, so callers see a failed encoding as a RunResult.
    try {
        if (quality) {
            EncodeQuality(output, framePaths, settings, observer, lookAhead, cancel, result);
        } else if (settings.smaller != SmallerLevel::Off) {
            EncodeSmaller(output, framePaths, settings, observer, lookAhead, cancel, result);
        } else {
            EncodeWholeFrames(output, framePaths, settings, observer, lookAhead, cancel, result);
        }
    } catch (const std::exception& e) {
        // A worker's task that threw: the file is dropped like any failed one.
        result.status = RunStatus::OutputFailed;
        result.reason = std::string("could not be made: ") + e.what();
    }
    // Cancelled while the frames were made, or after the last one: the file takes no name.
    if (result.status == RunStatus::Succeeded && cancel.Cancelled()) {
        result.status = RunStatus::Cancelled;
    }
    // Finish gets the result itself because the budget is checked once more here, and a file over
    // maxBytes has to change the outcome.
    if (result.status == RunStatus::Succeeded) output.Finish(settings.maxBytes, result);
    result.width = settings.width;
    result.height = settings.height;
    // 0 tells the caller that the quality setting played no part in this GIF.
    result.quality = quality ? settings.quality : 0;
    return result;
}
