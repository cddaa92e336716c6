// "Smaller file": after the first frame, each frame stores only what changed from what a viewer
// shows. The change is worked out in order on one thread (with the lossy level's kept palettes
// and its choice of tolerance), and compressed on any thread, choosing for each unchanged pixel
// the transparent entry or its own colour, whichever the compression finds cheaper.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/dither.h"
#include "imaging/frame_diff.h"
#include "imaging/palette.h"
#include "imaging/read_image.h"
#include "pipeline/frame_encoder.h"
#include "pipeline/frame_source.h"
#include "pipeline/gif_output.h"
#include "platform/cancel_token.h"

// `decoded`, when given, is the frame at `path` as decoded before. Lossy, the frame keeps its
// picture for the comparison with the canvas and, with ownPalette, gets a palette of its own;
// without, the palette is left to the frames in order, which keep the one before while it fits.
ReducedFrame ReduceSmallerFrame(const std::string& path, const FrameEncodeSettings& s,
                                bool colorMatching, const Is5Pixels* decoded = nullptr,
                                bool ownPalette = true);

// A "Smaller file" frame's change from the frames before it, worked out in order, ready to be
// compressed on any thread.
struct SmallerChange {
    Is5FrameDelta delta;
    std::array<uint8_t, kPaletteBytes> palette{};
    bool ownPalette = false;
    bool lossy = false;
    bool first = false;
    int delay = 0;
    Is5Pixels rgb;  // lossy: the picture, rows of 3 * width bytes
    int width = 0;
};

// The change's bytes: its rectangle, the unchanged pixels stored as the transparent entry or
// their own, whichever the compression finds cheaper; lossy, any pixel may also take a nearby
// colour. Lossless, the rectangle stored all opaque replaces that when it comes out smaller.
// False when the compression fails.
bool CompressChange(const SmallerChange& change, std::vector<uint8_t>& block);

// Works out the "Smaller file" changes in order, keeping what the viewer shows (the canvas).
// Lossless, the canvas is exactly the frames' pictures whichever way the pixels are stored.
// Lossy, it holds each changed pixel's own colour, which the stored colour is within
// kStandInDistance of, so a pixel taken as unchanged later is within that and kLossyTolerance
// of what is shown.
class CSmallerFrames {
  public:
    // The canvas is made with the first frame's change, once that frame has been decoded: a
    // first frame that cannot be costs no picture-sized memory.
    CSmallerFrames(const FrameEncodeSettings& s) : m_s(s) {}

    // The frame's change from the frames before it. False when memory cannot be had.
    bool Change(ReducedFrame& frame, SmallerChange& change);

    // The frame's bytes, worked out here. False when memory cannot be had.
    bool Next(ReducedFrame& frame, std::vector<uint8_t>& block) {
        SmallerChange change;
        return Change(frame, change) && CompressChange(change, block);
    }

    // From now on the viewer shows what it shows after `other`'s frames: the next change is
    // worked out against that.
    void ShowAs(const CSmallerFrames& other) { m_canvas = other.m_canvas; }

    // Lossy: whether the frames to come should bring a palette of their own. While frames
    // keep the palette before them, theirs would mostly go unused.
    bool WantsOwnPalette() const { return !m_bKept; }

  private:
    // Maps a lossy frame onto the palette the frames before it kept instead of one of its own
    // while that fits nearly as well as a palette of its own did when it was made: the same
    // colours then give the same entries, and unchanged parts stay unchanged. A frame that
    // does not fit gets its own, now if it came without. False when that fails (memory).
    bool ChoosePalette(ReducedFrame& frame);

    // Whether the palette kept, which the frame before did not keep, may fit the frame: false
    // when, on every kProbeRowStep-th row, it is plainly off (kProbeMissPercent of what would
    // fit), so that pictures whose colours keep changing do not map each frame twice.
    bool MayFit(const ReducedFrame& frame);

    const FrameEncodeSettings& m_s;
    std::vector<uint8_t> m_canvas;
    std::array<uint8_t, kPaletteBytes> m_palette{};
    CNearestColours m_nearest;      // onto m_palette, kept while frames reuse it
    std::vector<uint8_t> m_reused;  // the frame mapped onto m_palette
    int64_t m_nMadeError = 0;       // the error on m_palette of the frame it was made for
    size_t m_nFrame = 0;            // the frames worked out so far
    bool m_bKept = false;           // the frame before kept the palette before it
    bool m_bFirst = true;
};

// Appends every frame as its change to `output`: frames reduced on the kit's workers and
// changes compressed there, at most lookAhead ahead (0: all on the calling thread, the same
// bytes). Lossy, the frames are also made as the lossless level makes them: the file starts
// the way that takes fewer bytes over the first few frames (all of a short run), and then each
// frame takes the cheaper of its two changes (while the lossless one still comes near), so that
// a lossy file is not larger than the lossless one. With s.maxBytes and
// s.stopWhenOver, stops as BudgetUnreachable as soon as the frames written take more than the
// budget, with the size foreseen for all of them in result.bytes. Stops once the token is
// cancelled, looked at before each frame is reduced or compressed and before each is appended (the
// caller then ends as cancelled).
void EncodeSmaller(CGifOutput& output, const std::vector<std::string>& frames,
                   const FrameEncodeSettings& s, IFrameEncodeObserver& observer, size_t lookAhead,
                   const CCancelToken& cancel, RunResult& result);
