/*
 * Writes every frame as a complete picture at offset 0,0, with no comparison to its neighbours.
 * One route reduces and appends each frame on the calling thread; the other compresses frames into
 * separate blocks, which are then appended and counted against the size budget. Both report
 * through the same RunResult.
 */
#include "pipeline/whole_frames.h"

#include <new>

#include "imaging/gif_writer.h"
#include "pipeline/frame_source.h"
#include "pipeline/ordered_work.h"

// Touches no output, so its failures travel in `encoded.error` and the block is usable only while
// that is empty. `index` serves only to find the frame's delay.
EncodedFrame PrepareWholeFrame(const std::string& path, size_t index, const FrameEncodeSettings& s,
                               bool colorMatching, const Is5Pixels* decoded) {
    EncodedFrame encoded;
    const int width = s.width, height = s.height, delay = FrameDelayOf(s, index);
    const ReducedFrame frame = ReduceFrame(path, s, colorMatching, decoded);
    encoded.error = frame.error;
    if (!frame.error.empty()) return encoded;
    const FrameCall call = CallFor(frame);
    try {
        if (!is5_EncodeGIFFrame(encoded.block, frame.indices.data(), width, height, width, 0, 0,
                                delay, -1, 8, call.palette, kDisposalLeaveInPlace, call.flags)) {
            encoded.error = "cannot be compressed";
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory while compressing becomes this frame's error instead of an
        // exception leaving the job.
        encoded.error = kOutOfMemory;
    }
    return encoded;
}

namespace {

void EncodeOnCallingThread(CGifOutput& output, const std::vector<std::string>& frames,
                           const FrameEncodeSettings& s, IFrameEncodeObserver& observer,
                           const CCancelToken& cancel, RunResult& result) {
    for (size_t i = 0; i < frames.size(); ++i) {
        const std::string& path = frames[i];
        if (cancel.Cancelled()) break;
        const ReducedFrame frame = ReduceFrame(path, s, observer.ColorMatching());
        if (!frame.error.empty()) {
            // Keeps the count reached so far: starting from 0, a failure at index 3 reports 3
            // frames written.
            result = {RunStatus::FrameFailed, result.framesWritten, path, frame.error};
            return;
        }
        // Looked at again because reducing takes time. Leaving here sets no status, so the caller
        // has to consult the token.
        if (cancel.Cancelled()) break;
        const FrameCall call = CallFor(frame);
        if (!is5_AddGIFFrame(output.Gif(), frame.indices.data(), s.width, s.height, s.width, 0, 0,
                             FrameDelayOf(s, i), -1, 8, call.palette, kDisposalLeaveInPlace,
                             call.flags)) {
            result.status = RunStatus::OutputFailed;
            result.reason = output.WriteFailure();
            return;
        }
        // The count goes up before the observer hears of it, so a refusal on the first frame still
        // leaves 1 written.
        if (!observer.OnFrameAppended(++result.framesWritten)) {
            result.status = RunStatus::Cancelled;
            return;
        }
    }
}

void EncodeOnWorkers(CGifOutput& output, const std::vector<std::string>& frames,
                     const FrameEncodeSettings& s, IFrameEncodeObserver& observer, size_t lookAhead,
                     const CCancelToken& cancel, RunResult& result) {
    auto make = [&](size_t i) {
        // Path, index and settings are copied into the job, and colour matching is read when the
        // job is made, not when it runs.
        return [path = frames[i], i, s, colour = observer.ColorMatching()] {
            return PrepareWholeFrame(path, i, s, colour);
        };
    };
    CWrittenBytes written;
    auto use = [&](size_t i, const EncodedFrame& frame) {
        if (!AppendEncoded(output, frames[i], frame, observer, cancel, result)) return false;
        written.Add(frame.block.size());
        // Counted only after a successful append; false ends the run.
        return !written.PastBudget(s, static_cast<int>(frames.size()), result);
    };
    RunInOrder<EncodedFrame>(frames.size(), lookAhead, make, use, cancel);
}

}  // namespace

void EncodeWholeFrames(CGifOutput& output, const std::vector<std::string>& frames,
                       const FrameEncodeSettings& s, IFrameEncodeObserver& observer,
                       size_t lookAhead, const CCancelToken& cancel, RunResult& result) {
    // A size budget's try stops once past the budget, which needs each frame's bytes.
    if (lookAhead > 0 || (s.maxBytes > 0 && s.stopWhenOver)) {
        EncodeOnWorkers(output, frames, s, observer, lookAhead, cancel, result);
    } else {
        EncodeOnCallingThread(output, frames, s, observer, cancel, result);
    }
}
