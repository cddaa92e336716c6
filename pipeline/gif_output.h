// The GIF file being written: created without a name in the destination's folder, frames
// appended in order, and put in place under its name only once it is complete (and within the
// size budget, when there is one).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/gif_writer.h"
#include "imaging/io.h"
#include "pipeline/frame_encoder.h"
#include "pipeline/frame_source.h"
#include "pipeline/output_file.h"
#include "platform/cancel_token.h"

// Every frame is left in place for the next one to be drawn over.
constexpr int32_t kDisposalLeaveInPlace = 1;

// The text with the system's words for `error` (an errno value) after it, when there is one.
std::string WithErrorText(const std::string& text, int error);

// The writer's arguments for one reduced frame.
struct FrameCall {
    const uint8_t* palette;
    uint32_t flags;
};

FrameCall CallFor(bool ownPalette, const uint8_t* palette);
FrameCall CallFor(const ReducedFrame& frame);

// A frame prepared on a worker: its GIF bytes, or why it failed.
struct EncodedFrame {
    std::string error;
    std::vector<uint8_t> block;
};

// The GIF being written: a new file that takes its name only when Finish() succeeds, and is
// discarded with the object otherwise.
class CGifOutput {
  public:
    bool Open(const std::string& path, const FrameEncodeSettings& settings, std::string& reason);

    // Trailer, close, and the file put in place under its name unless it has more than
    // maxBytes (when maxBytes is above 0); the result says how it went and the file's size.
    void Finish(int64_t maxBytes, RunResult& result);

    std::string WriteFailure() const;

    Is5Gif* Gif() { return m_gif.get(); }

  private:
    // Destroyed last: what the destination still holds goes into the file it then discards.
    COutputFile m_file;
    std::unique_ptr<CISIO> m_dest;
    Is5GifHandle m_gif;
};

// The bytes of the frames appended so far, for a size budget.
class CWrittenBytes {
  public:
    void Add(size_t bytes) {
        if (m_nFrames++ == 0) m_nFirst = static_cast<int64_t>(bytes);
        m_nBytes += static_cast<int64_t>(bytes);
    }
    int64_t Bytes() const { return m_nBytes; }
    // The file's size foreseen when `total` frames follow as the ones after the first did.
    int64_t Foreseen(int total) const {
        if (m_nFrames < 2) return m_nBytes;
        return m_nBytes + (m_nBytes - m_nFirst) * (total - m_nFrames) / (m_nFrames - 1);
    }

  private:
    int64_t m_nBytes = 0;
    int64_t m_nFirst = 0;
    int m_nFrames = 0;
};

// With s.maxBytes and s.stopWhenOver, whether the frames written already take more than the
// budget, so that the rest cannot make the file fit: then `result` is BudgetUnreachable, with
// the size foreseen for all `total` frames in its bytes, and the encoding is to stop.
bool PastBudget(const CWrittenBytes& written, const FrameEncodeSettings& s, int total,
                RunResult& result);

// Appends the frame at `path`, prepared as `frame`, and tells the observer; false, with the
// result set, when the token is cancelled (nothing is appended then), the frame or the output
// fails, or the observer asks to stop.
bool AppendEncoded(CGifOutput& output, const std::string& path, const EncodedFrame& frame,
                   IFrameEncodeObserver& observer, const CCancelToken& cancel, RunResult& result);
