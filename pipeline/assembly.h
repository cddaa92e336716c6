// GIF assembly: the last stage of a run. Lists the extracted frames, lets the driver offer the
// frame selection, then decodes, reduces and appends every listed frame to the output GIF,
// reporting progress from 50 to 100, and ends soon after its cancel token is cancelled. The
// conversion drives it through IAssemblyHost and removes the work folder afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/frame_encoder.h"
#include "pipeline/play_timing.h"
#include "platform/cancel_token.h"

class IAssemblyHost {
  public:
    virtual ~IAssemblyHost() = default;

    // Moves the progress bar (positions 50..100 during encoding).
    virtual void SetProgress(int position) = 0;
    // `written` of the `listed` frames to encode are in the GIF; told after every frame.
    virtual void OnFrameEncoded(int /*written*/, int /*listed*/) {}
    // Offers the frame selection for the frames listed, `order` (their numbers, from 1, in
    // the order they play) of the `found` extracted; returns when the user is done, the frame
    // list then naming the frames to encode. False ends the run (SelectionRefused, or Cancelled
    // when the token was cancelled meanwhile).
    [[nodiscard]] virtual bool SelectFrames(int found, const std::vector<int32_t>& order) = 0;
    // "Super High Quality Color Matching": asked anew for every frame.
    virtual bool ColorMatching() = 0;
};

struct AssemblyParams {
    std::string outputPath;
    std::string framePattern;   // work folder + "/output-%d.jpg"
    std::string frameListPath;  // work folder + "/framelist.txt"
    int width = 0;              // every frame must have this size
    int height = 0;
    // The rate the frames come at: those beyond the GIF's fastest are left out evenly.
    PlayTiming timing;
    PlayDirection direction = PlayDirection::Forward;
    bool loop = true;           // write the looping extension (repeat forever)
    bool selectFrames = false;  // offer the frame selection
    SmallerLevel smaller = SmallerLevel::Off;
    int64_t maxBytes = 0;           // the size budget; 0: none
    bool budgetSizeChosen = false;  // the frames were made at the size the budget chose
    int quality = kDefaultQuality;  // the default encoding's, unless classic
    bool classic = false;
};

// Runs the assembly on the calling thread, once the converter has ended; a token cancelled
// before it (during extraction) ends it at the start, before the output is touched. Frames are
// prepared on the imaging kit's workers when it has several.
[[nodiscard]] RunResult AssembleGif(const AssemblyParams& params, IAssemblyHost& host,
                                    const CCancelToken& cancel);
