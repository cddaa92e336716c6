#include "pipeline/estimate.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

#include "converter/commands.h"
#include "converter/redirect.h"
#include "pipeline/edits.h"
#include "pipeline/estimate_bytes.h"
#include "pipeline/frame_encoder.h"
#include "pipeline/progress.h"
#include "pipeline/quality_frames.h"
#include "pipeline/work_folder.h"
#include "platform/guid.h"

namespace {

SizeEstimate Failure(std::string reason) {
    SizeEstimate estimate;
    estimate.m_strReason = std::move(reason);
    return estimate;
}

// Whether the run makes the default encoding, whose samples are longer runs.
bool SamplesForQuality(const ConversionSettings& settings) {
    return UsesQualityEncoding(SampleEncodeSettings(settings),
                               settings.m_bHighQualityColorMatching);
}

// The sizes the samples are made at: the run's, and with a size budget the ones it chooses from.
std::vector<FrameSize> SampleSizes(const ConversionSettings& settings) {
    return BudgetChoosesSize(settings)
               ? BudgetSampleSizes(settings.m_nOutputWidth, settings.m_nOutputHeight)
               : std::vector<FrameSize>{{settings.m_nOutputWidth, settings.m_nOutputHeight}};
}

}  // namespace

int32_t RunFrameCount(const ConversionSettings& settings) {
    return PlayedFrames(settings, settings.m_nKeptFrames > 0 ? settings.m_nKeptFrames : -1);
}

bool BudgetChoosesSize(const ConversionSettings& settings) {
    return settings.m_nMaxBytes > 0 &&
           !BudgetFitsAnyFrames(SampleEncodeSettings(settings), RunFrameCount(settings));
}

ConverterCommand BuildSamplesCommand(const std::string& converterPath, const SourceInfo& source,
                                     const ConversionSettings& settings,
                                     const std::string& folder) {
    const int32_t duration = settings.m_nEndTenths - settings.m_nStartTenths;
    const int32_t frames = StretchFrameCount(duration, settings.m_nGrabFps);
    const int32_t runLength = SampleRunLength(settings);
    const auto samples = std::clamp<int32_t>(
        frames / runLength, 1,
        static_cast<int32_t>(SamplesForQuality(settings) ? kQualitySampleRuns : kSamplePairs));
    // Each run starts in the middle of an equal part of the stretch.
    SampleRuns runs;
    runs.count = runLength;
    runs.stretchStartTenths = settings.m_nStartTenths;
    runs.stretchTenths = duration;
    for (int32_t i = 0; i < samples; ++i) {
        runs.startTenths.push_back(
            settings.m_nStartTenths +
            static_cast<int32_t>((int64_t{2 * i + 1} * duration) / (2 * int64_t{samples})));
    }
    return BuildSampleCommand(converterPath, source.Input(), source.m_strFormat,
                              settings.m_nGrabFps, settings.m_bHighQualityDetail, runs,
                              SampleSizes(settings), folder, SampleEdits(settings, folder));
}

PictureEdits SampleEdits(const ConversionSettings& settings, const std::string& folder) {
    return EditsOf(settings, SampleSizes(settings), folder);
}

int SampleRunLength(const ConversionSettings& settings) {
    if (!SamplesForQuality(settings)) return SampleRuns{}.count;
    // Enough frames in a row for kQualitySampleRun of them played.
    const PlayTiming asked = AskedTiming(settings);
    int32_t length = kQualitySampleRun;
    while (PlayedFrameCount(length, asked) < kQualitySampleRun) ++length;
    return length;
}

std::vector<FramePair> SamplePairsIn(const std::string& folder, FrameSize size,
                                     const ConversionSettings& settings) {
    const int runLength = SampleRunLength(settings);
    // A bounced GIF retraces its frames, cheaply where its steady pixels still show them: its
    // runs bounce too, at the last frame they have (a run cut short by the stretch's end turns
    // there).
    const PlayDirection direction = settings.m_direction == PlayDirection::Bounce
                                        ? PlayDirection::Bounce
                                        : PlayDirection::Forward;
    std::vector<FramePair> pairs;
    struct stat info {};
    for (size_t k = 0; k < kSamplePairs; ++k) {
        const int first = static_cast<int>(k) * runLength;
        auto path = [&](int32_t frame) { return SampleFramePath(folder, size, first + frame); };
        int32_t found = 0;
        while (found < runLength && ::stat(path(found + 1).c_str(), &info) == 0) ++found;
        // The default encoding's runs as the GIF plays them (frames come faster than a GIF
        // shows them leave some out), every frame of a classic pair.
        std::vector<int32_t> taken(static_cast<size_t>(found));
        if (SamplesForQuality(settings)) {
            taken = PlayOrder(found, AskedTiming(settings), direction);
        } else {
            std::iota(taken.begin(), taken.end(), 1);
        }
        if (taken.size() < 2) continue;
        FramePair pair{path(taken[0]), path(taken[1]), {}};
        for (size_t n = 2; n < taken.size(); ++n) pair.after.push_back(path(taken[n]));
        pairs.push_back(std::move(pair));
    }
    return pairs;
}

FrameEncodeSettings SampleEncodeSettings(const ConversionSettings& settings) {
    FrameEncodeSettings encode;
    encode.width = settings.m_nOutputWidth;
    encode.height = settings.m_nOutputHeight;
    encode.delay = FrameDelayAt(RunTiming(settings), 0);
    encode.loop = settings.m_bLoop;
    encode.smaller = settings.m_smaller;
    encode.maxBytes = settings.m_nMaxBytes;
    encode.quality = settings.m_nQuality;
    encode.classic = settings.m_bClassic;
    encode.useKitWorkers = false;  // an estimate must not hold the workers a run may need
    return encode;
}

RunResult ChooseBudgetSizeFromSamples(const std::string& folder, const ConversionSettings& settings,
                                      const CCancelToken& cancel) {
    std::vector<SizedSamples> samples;
    for (const FrameSize size : SampleSizes(settings)) {
        samples.push_back({size, SamplePairsIn(folder, size, settings)});
    }
    return ChooseBudgetSize(samples, RunFrameCount(settings), SampleEncodeSettings(settings),
                            settings.m_bHighQualityColorMatching, cancel);
}

SizeEstimate EstimateGifSize(const std::string& converterPath, const std::string& tempFolder,
                             const SourceInfo& source, const ConversionSettings& settings,
                             const CCancelToken& cancel) {
    // The frames the GIF plays: the estimate and the budget count what the GIF holds.
    const int32_t frames = RunFrameCount(settings);
    if (source.m_strPath.empty() || frames < 1 || settings.m_nOutputWidth < 2 ||
        settings.m_nOutputHeight < 2 || settings.m_nOutputWidth > kMaxGifSide ||
        settings.m_nOutputHeight > kMaxGifSide) {
        return Failure("the settings make no GIF");
    }
    std::string guid;
    std::unique_ptr<CWorkFolder> work;
    if (!NewGuidText(guid) || !(work = CreateWorkFolder(tempFolder, guid))) {
        return Failure("no work folder");
    }
    const std::string folder = work->Paths().m_strWorkFolder;

    // The samples are taken as the run takes its frames: the same seek, rate filter, size and
    // JPEG quality; pairs of frames in a row show what "Smaller file" stores between frames.
    // A size budget needs them at the sizes it chooses from.
    const FrameSize size{settings.m_nOutputWidth, settings.m_nOutputHeight};
    std::string reason;
    if (!WriteCaptionFiles(SampleEdits(settings, folder), reason)) return Failure(reason);
    const ConverterRun run =
        RunConverter(BuildSamplesCommand(converterPath, source, settings, folder),
                     RedirectMode::Discard, cancel);
    if (run.m_bCancelled) return Failure("stopped");
    if (!run.m_bStarted) return Failure("the converter cannot be started");
    // Samples of a converter that failed or was killed may stop anywhere: as for a run's
    // extraction, they are no estimate.
    if (run.m_nExitStatus != 0) return Failure(ConverterEndText(run.m_nExitStatus, folder));

    SizeEstimate estimate;
    estimate.m_nFrames = frames;
    estimate.m_nWidth = size.width;
    estimate.m_nHeight = size.height;
    estimate.m_nMaxBytes = settings.m_nMaxBytes;
    if (BudgetChoosesSize(settings)) {
        const RunResult choice = ChooseBudgetSizeFromSamples(folder, settings, cancel);
        if (choice.status == RunStatus::Cancelled) return Failure("stopped");
        if (choice.status == RunStatus::FrameFailed) return Failure(choice.reason);
        estimate.m_bOk = true;
        estimate.m_bOverBudget = choice.status == RunStatus::BudgetUnreachable;
        estimate.m_nBytes = choice.bytes;
        estimate.m_nWidth = choice.width;
        estimate.m_nHeight = choice.height;
        if (choice.quality > 0 && choice.quality < settings.m_nQuality) {
            estimate.m_nQuality = choice.quality;
        }
        return estimate;
    }
    const std::vector<FramePair> pairs = SamplePairsIn(folder, size, settings);
    if (pairs.empty()) return Failure("no frame could be extracted");
    RunResult failed;
    if (!EstimateGifBytes(pairs, frames, SampleEncodeSettings(settings),
                          settings.m_bHighQualityColorMatching, cancel, estimate.m_nBytes,
                          failed)) {
        return Failure(failed.status == RunStatus::Cancelled ? "stopped" : failed.reason);
    }
    estimate.m_bOk = true;
    return estimate;
}

std::string EstimateLabel(int64_t bytes) { return "Estimated size: about " + FileSizeText(bytes); }

std::string EstimateLabel(const SizeEstimate& estimate) {
    const std::string size =
        std::to_string(estimate.m_nWidth) + "x" + std::to_string(estimate.m_nHeight);
    if (estimate.m_bOverBudget) {
        return "Estimated size: over " + FileSizeText(estimate.m_nMaxBytes) + " even at " + size;
    }
    if (estimate.m_nMaxBytes <= 0) return EstimateLabel(estimate.m_nBytes);
    const std::string quality =
        estimate.m_nQuality > 0 ? ", quality " + std::to_string(estimate.m_nQuality) : "";
    return EstimateLabel(estimate.m_nBytes) + " at " + size + quality + " (at most " +
           FileSizeText(estimate.m_nMaxBytes) + ")";
}

CBackgroundEstimate::CBackgroundEstimate(std::string converterPath, std::string tempFolder,
                                         std::function<void(uint64_t, const SizeEstimate&)> onDone)
    : m_strConverterPath(std::move(converterPath)),
      m_strTempFolder(std::move(tempFolder)),
      m_onDone(std::move(onDone)) {}

void CBackgroundEstimate::Stop() {
    m_job.Cancel();
    m_job.Wait();
    m_bBusy = false;
}

void CBackgroundEstimate::Start(const SourceInfo& source, const ConversionSettings& settings) {
    Stop();
    m_bBusy = true;
    const uint64_t request = ++m_nRequest;
    const bool started = m_job.Start([this, source, settings, request](const CCancelToken& cancel) {
        const SizeEstimate estimate =
            EstimateGifSize(m_strConverterPath, m_strTempFolder, source, settings, cancel);
        if (!cancel.Cancelled()) m_onDone(request, estimate);
    });
    if (!started) m_bBusy = false;
}

bool CBackgroundEstimate::Accept(uint64_t request) {
    if (request != m_nRequest || !m_bBusy) return false;
    m_job.Wait();
    m_bBusy = false;
    return true;
}
