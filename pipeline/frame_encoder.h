// Encodes a list of JPEG (or PPM) frame files into one GIF file: each frame is decoded, reduced
// to 256 colours (a palette of its own, or dithered onto the fixed palette, which is the global
// colour table) and appended with its delay. With the imaging kit's workers, upcoming
// frames are prepared in parallel and appended strictly in list order; the file is the same
// byte for byte as the one written on the calling thread alone.
//
// The entry points are declared here; the work is split by job: frame_source (decoding and
// reducing a frame), ordered_work (the kit's workers, results used in order), gif_output (the
// file and appending to it), whole_frames (the normal output), smaller_frames ("Smaller file"),
// estimate_bytes (a GIF's bytes from a few pairs of frames) and size_budget (the size chosen
// for a budget).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "converter/commands.h"
#include "pipeline/run_result.h"
#include "platform/cancel_token.h"

class IFrameEncodeObserver {
  public:
    virtual ~IFrameEncodeObserver() = default;
    // "Super High Quality Color Matching" for the next frame handed out.
    virtual bool ColorMatching() = 0;
    // Called on the calling thread after each appended frame, for progress; false stops the
    // encoding (Cancelled), though cancelling is the token's job.
    [[nodiscard]] virtual bool OnFrameAppended(int framesWritten) = 0;
};

// "Smaller file": after the first frame, each frame stores only the rectangle that differs from
// what a viewer shows, unchanged pixels transparent. Lossless shows every frame exactly as the
// normal output does; Lossy also keeps colours a viewer can hardly tell apart, reuses the
// previous frame's palette while it still fits and maps colours without dithering, so still
// parts stay still.
enum class SmallerLevel { Off, Lossless, Lossy };

// The default encoding's quality, 1 (smallest) to 100 (as close to the frames as GIF allows).
constexpr int kDefaultQuality = 90;
constexpr int kLowestQuality = 1;
constexpr int kHighestQuality = 100;

struct FrameEncodeSettings {
    int width = 0;  // the GIF's logical screen and every frame's size in it
    int height = 0;
    // The size every frame file must have, when it is another than the GIF's: the frames are
    // then resampled. 0: width and height.
    int frameWidth = 0;
    int frameHeight = 0;
    int delay = 10;             // hundredths of a second, for every frame frameDelays leaves out
    bool loop = true;           // write the looping extension (repeat forever)
    bool useKitWorkers = true;  // prepare frames on the kit's workers when it has more than one
    SmallerLevel smaller = SmallerLevel::Off;
    // The size budget, when above 0: the budget's choice of a size aims below it, and a GIF of
    // more bytes does not take the output's name (BudgetUnreachable).
    int64_t maxBytes = 0;
    // With maxBytes: stop (BudgetUnreachable, bytes = the size foreseen for all the frames) as
    // soon as the frames written so far take more than maxBytes.
    bool stopWhenOver = false;
    // Each frame's own delay: frame k's is (*frameDelays)[k], in hundredths of a second; the
    // frames it does not reach take `delay`. Shared, so that the copies of the settings made
    // for every frame stay cheap.
    std::shared_ptr<const std::vector<int32_t>> frameDelays;
    // With colour matching and no smaller level: the default encoding (palettes fitted to the
    // clip and kept while they fit, steady pixels kept, identical frames merged) at `quality`;
    // with `classic`, a palette of its own for every frame, as the design has it.
    bool classic = false;
    int quality = kDefaultQuality;
};

// The delay frame `frame` (from 0) of the GIF is appended with: every encoder takes it from
// here when it appends a frame (a frame merged into the one before adds its own to that one's).
[[nodiscard]] int32_t FrameDelayOf(const FrameEncodeSettings& s, size_t frame);

// Every entry point below that can take long ends with Cancelled soon after `cancel` is
// cancelled, from any thread: it is looked at before each frame is decoded and reduced (on a
// worker or here), before each frame is appended, before the file takes its name, and in the
// estimates and the budget's choice before each size and each pair of frames.

// Writes the GIF as a new file in the folder of outputPath, which takes that name only once
// every frame is appended and the file is complete. Whatever else ends the encoding (a stop, a
// cancel, a frame or the output failing, a full disk), nothing is left behind and a file
// already there is untouched. Every frame's size is checked from its header before it is
// decoded.
[[nodiscard]] RunResult EncodeFramesToGif(const std::string& outputPath,
                                          const std::vector<std::string>& framePaths,
                                          const FrameEncodeSettings& settings,
                                          IFrameEncodeObserver& observer,
                                          const CCancelToken& cancel);

// Two frames in a row of a run, for estimates, and for the default encoding the frames that
// follow them in that run: it keeps a pixel while its picture stays within the clip's noise, so
// the change from a run's first frame understates the later ones, which pay for the drift kept.
struct FramePair {
    std::string first;
    std::string second;
    std::vector<std::string> after;
};

// The bytes of a GIF of `frameCount` frames at `settings` (size, delay, smaller level; frames
// of another size are resampled as the encoder does), estimated from a few pairs of frames
// spread over the run: the first frame is stored whole, and each one after it as large as a
// pair's second frame comes out (the change from the first, with a smaller level; whole
// otherwise; for the default encoding, the mean change of the frames after the pair in its run,
// where it has them). False, with the failure in `failed`, when a frame cannot be read
// (FrameFailed) or the token is cancelled (Cancelled).
[[nodiscard]] bool EstimateGifBytes(const std::vector<FramePair>& pairs, int frameCount,
                                    const FrameEncodeSettings& settings, bool colorMatching,
                                    const CCancelToken& cancel, int64_t& bytes, RunResult& failed);

// The sizes the size budget estimates at, for frames of width x height: from that size down
// to the smallest (64 pixels wide), each about half the area of the one before, in the
// frames' proportions and even numbers.
[[nodiscard]] std::vector<FrameSize> BudgetSampleSizes(int width, int height);

// Sample pairs of frames made at one of those sizes.
struct SizedSamples {
    FrameSize size;
    std::vector<FramePair> pairs;
};

// The size budget's choice, before any frame of the run is made: from sample pairs at every
// size BudgetSampleSizes(settings.width, settings.height) gives, the largest size, keeping the
// proportions and even numbers, whose GIF of `frameCount` frames is estimated to fit
// settings.maxBytes in the "Smaller file" mode (sizes between those are estimated on the next
// larger samples, resampled). The same choice as EncodeFramesWithinBudget's, on samples instead
// of the run's frames. Completed with the size in width and height and the bytes estimated
// there (a normal GIF's, where EncodeFramesWithinBudget would make one); BudgetUnreachable,
// with the reason and the smallest size's estimate, when even that size would not fit;
// FrameFailed when a sample cannot be read.
[[nodiscard]] RunResult ChooseBudgetSize(const std::vector<SizedSamples>& samples, int frameCount,
                                         const FrameEncodeSettings& settings, bool colorMatching,
                                         const CCancelToken& cancel);

// Whether a GIF of `frameCount` frames at settings' size (the frames' own) is within
// settings.maxBytes whatever the frames show, in any mode: at most about 1.51 bytes a pixel
// and a full colour table a frame. A budget that large needs no choice: the GIF asked for is
// made as without it (the size budget's encoding, its choice and the estimates all check).
[[nodiscard]] bool BudgetFitsAnyFrames(const FrameEncodeSettings& settings, int frameCount);

// The size budget: makes the GIF at the largest size, at most the frames' size, keeping the
// proportions and even numbers, whose file is at most settings.maxBytes, in the "Smaller file"
// mode (lossless unless settings ask for lossy; with no level asked for, a normal file
// estimated to fit at the frames' size is made as without a budget). The size is chosen from a
// few pairs of the frames (or, with sizeChosen, it is the frames' size, which ChooseBudgetSize
// chose); one encoding follows, which stops early once its frames take more than the budget,
// and smaller tries only if it does not fit (RetrySettings: the smaller-file mode after a
// normal GIF, then a size aimed with what the try measured, then the smallest), each stopping
// once past the budget too, so no encoding that does not fit runs to its end. The file never
// exceeds the budget: a budget that even the smallest size (64 pixels wide) is estimated not to
// meet is refused before the encoding (BudgetUnreachable, with the reason), and so is one whose
// tries reach the smallest size without fitting. The first frame is decoded before anything
// else, so a frame that cannot be ends the run as early as in the other modes; a budget that
// no GIF of the frames can exceed (BudgetFitsAnyFrames) makes the GIF asked for at once. The
// result gives the size made.
[[nodiscard]] RunResult EncodeFramesWithinBudget(const std::string& outputPath,
                                                 const std::vector<std::string>& framePaths,
                                                 const FrameEncodeSettings& settings,
                                                 IFrameEncodeObserver& observer,
                                                 const CCancelToken& cancel,
                                                 bool sizeChosen = false);

// The size a frame's header gives, read without decoding the frame; false with the reason, as
// RunResult gives it, when the frame cannot be opened or its header cannot be read.
[[nodiscard]] bool ReadFrameSize(const std::string& path, int& width, int& height,
                                 std::string& reason);

// Reduces a decoded frame (rows of 3 * width bytes, red first) to width * height indices, as
// the encoder does: onto a palette of its own, written to `palette` (1024 bytes), with colour
// matching; otherwise dithered onto the fixed palette. False, with the reason, when the
// reduction fails; the indices are then not to be used.
[[nodiscard]] bool ReduceFrameColours(const uint8_t* rgb, int width, int height, bool colorMatching,
                                      uint8_t* indices, uint8_t* palette, std::string& reason);
