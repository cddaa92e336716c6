// The normal output: every frame stored whole, reduced to a palette of its own or dithered onto
// the fixed palette, and appended in list order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "imaging/read_image.h"
#include "pipeline/frame_encoder.h"
#include "pipeline/gif_output.h"
#include "platform/cancel_token.h"

// The frame at `path` (or `decoded`, the frame as decoded before) stored whole, as the normal
// output appends it as frame `index` (from 0): reduced and compressed on the calling thread; or
// why that failed.
EncodedFrame PrepareWholeFrame(const std::string& path, size_t index, const FrameEncodeSettings& s,
                               bool colorMatching, const Is5Pixels* decoded = nullptr);

// Appends every frame whole to `output`, prepared on the kit's workers at most lookAhead
// ahead (0: on the calling thread alone, the same bytes); `result` says how it ended. Stops
// once the token is cancelled, looked at before each frame is prepared and before each is
// appended (the caller then ends as cancelled). With s.maxBytes and s.stopWhenOver, stops as
// BudgetUnreachable as soon as the frames written take more than the budget (PastBudget).
void EncodeWholeFrames(CGifOutput& output, const std::vector<std::string>& frames,
                       const FrameEncodeSettings& s, IFrameEncodeObserver& observer,
                       size_t lookAhead, const CCancelToken& cancel, RunResult& result);
