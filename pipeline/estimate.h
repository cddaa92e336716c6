// The size a GIF will have, estimated before it is made: a few pairs of frames in a row, spread
// over the stretch, are extracted the way the run extracts them (in one converter call),
// reduced and compressed with the run's encoder settings, and scaled to the number of frames
// the run will take. Without "Smaller file" every frame is compressed on its own, so the mean
// size of well spread frames carries over to the whole GIF; with it, the second frame of a
// pair stands for every frame after the first.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "converter/commands.h"
#include "converter/redirect.h"
#include "pipeline/frame_encoder.h"
#include "pipeline/probe.h"
#include "pipeline/settings.h"
#include "platform/cancel_token.h"
#include "platform/job_thread.h"

struct SizeEstimate {
    bool m_bOk = false;
    int64_t m_nBytes = 0;   // the GIF's estimated size
    int32_t m_nFrames = 0;  // frames the GIF plays
    // With a size budget: the size the GIF would be made at (the one asked, or smaller to fit),
    // or, when even the smallest size would not fit, that size (and m_bOverBudget).
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    int64_t m_nMaxBytes = 0;
    int32_t m_nQuality = 0;  // the default encoding's quality, when the budget lowered it
    bool m_bOverBudget = false;
    std::string m_strReason;  // without m_bOk: why there is no estimate
};

// The frames a run of `settings` writes: those the GIF plays (PlayedFrames) of the stretch's, or
// of the ones kept of them when those are known before the extraction. The estimate and the size
// budget count so.
[[nodiscard]] int32_t RunFrameCount(const ConversionSettings& settings);
// Whether a run of `settings` has a size budget that chooses its size from samples: one that
// a GIF of the run's frames at the size asked could exceed (BudgetFitsAnyFrames).
[[nodiscard]] bool BudgetChoosesSize(const ConversionSettings& settings);

// The converter call that writes the samples of the stretch into `folder`: a few runs of
// frames in a row (SampleRunLength), spread over it, at the run's rate and quality and at the run's
// size, or with a size budget at every size the budget chooses from. Its caption files
// (SampleEdits) are written before it runs.
ConverterCommand BuildSamplesCommand(const std::string& converterPath, const SourceInfo& source,
                                     const ConversionSettings& settings, const std::string& folder);
// What that call does to the samples' pictures: the run's crop, and its caption at each size.
[[nodiscard]] PictureEdits SampleEdits(const ConversionSettings& settings,
                                       const std::string& folder);
// The frames in a row of each of that command's sample runs: more for the default encoding,
// and more again where frames are left out.
[[nodiscard]] int SampleRunLength(const ConversionSettings& settings);
// The pairs that command wrote at `size` with `settings` (a pair the converter could not make
// is left out), each with the frames of its run after it that the GIF would play.
std::vector<FramePair> SamplePairsIn(const std::string& folder, FrameSize size,
                                     const ConversionSettings& settings);
// The encoder's settings for the run's frames (the quality switches aside).
FrameEncodeSettings SampleEncodeSettings(const ConversionSettings& settings);
// The size budget's choice (ChooseBudgetSize) from the samples that command wrote; Cancelled
// soon after the token is.
[[nodiscard]] RunResult ChooseBudgetSizeFromSamples(const std::string& folder,
                                                    const ConversionSettings& settings,
                                                    const CCancelToken& cancel);

// The estimate for converting `source` with `settings` (the stretch, size, grab and play
// rates, loop, smaller file, size budget and both quality switches). Runs the converter once in
// a work folder of its own under `tempFolder`, which is removed before it returns; blocks the
// calling thread. A cancel of `cancel` ends it early (the converter at once, the sums within a
// frame), with no estimate.
[[nodiscard]] SizeEstimate EstimateGifSize(const std::string& converterPath,
                                           const std::string& tempFolder, const SourceInfo& source,
                                           const ConversionSettings& settings,
                                           const CCancelToken& cancel);

// "Estimated size: about 3.4 MB" (kB below a megabyte; decimal units, as file managers show).
std::string EstimateLabel(int64_t bytes);
// The same for an estimate, with what a size budget does to it: "Estimated size: about 1.8 MB
// at 390x218 (at most 2.0 MB)", or "Estimated size: over 2.0 MB even at 64x36".
std::string EstimateLabel(const SizeEstimate& estimate);

// Makes one estimate at a time on a thread of its own; a new request stops the one running,
// whose result is dropped. `onDone` hears the request's number and its result on that thread;
// the driver hands them to its own thread and asks Accept whether the result is still wanted.
class CBackgroundEstimate {
  public:
    CBackgroundEstimate(std::string converterPath, std::string tempFolder,
                        std::function<void(uint64_t, const SizeEstimate&)> onDone);
    CBackgroundEstimate(const CBackgroundEstimate&) = delete;
    CBackgroundEstimate& operator=(const CBackgroundEstimate&) = delete;

    void Start(const SourceInfo& source, const ConversionSettings& settings);
    // Stops the estimate running: its converter is killed and its sums end within a frame.
    void Stop();
    [[nodiscard]] bool Busy() const { return m_bBusy; }
    // True when `request` is the latest one and not stopped: its result is to be shown, and
    // the estimate is no longer busy.
    [[nodiscard]] bool Accept(uint64_t request);

  private:
    std::string m_strConverterPath;
    std::string m_strTempFolder;
    std::function<void(uint64_t, const SizeEstimate&)> m_onDone;
    uint64_t m_nRequest = 0;
    bool m_bBusy = false;
    CJobThread m_job;  // last: it ends before what its job uses
};
