#include "pipeline/frame_encoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "imaging/dither.h"
#include "imaging/frame_diff.h"
#include "imaging/gif_writer.h"
#include "imaging/io.h"
#include "imaging/kit.h"
#include "imaging/last_error.h"
#include "imaging/palette.h"
#include "imaging/quantize.h"
#include "imaging/read_image.h"
#include "imaging/resize.h"
#include "pipeline/output_file.h"
#include "pipeline/settings.h"

namespace {

// The frame settings every frame of the program's GIFs shares.
constexpr int32_t kDisposalLeaveInPlace = 1;
constexpr int32_t kMode = 1;  // Floyd-Steinberg
constexpr int32_t kErrorLimit = 20;
// Frames prepared ahead per worker: enough to keep every worker busy while the calling thread
// writes, few enough that memory stays small whatever the number of frames.
constexpr size_t kLookAheadPerWorker = 2;

struct ReducedFrame {
    std::string error;  // empty on success
    std::vector<uint8_t> indices;
    std::array<uint8_t, kPaletteBytes> palette{};
    bool ownPalette = false;
    Is5Pixels rgb;  // the decoded picture, kept only where it is compared with the canvas
    // Lossy: the picture's squared colour error on the palette it is mapped onto.
    int64_t mappingError = 0;
};

// Frames decoded once at the frames' size, by path, for estimates at several sizes.
using DecodedFrames = std::map<std::string, Is5Pixels>;

std::string SizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

constexpr char kOutOfMemory[] = "needs more memory than there is";

// Why a frame could not be opened or read, from the imaging operations' code.
std::string ReadFailure(int32_t code) {
    switch (code) {
        case IS5_ERR_OPEN:
            return "cannot be opened";
        case IS5_ERR_NOT_FILE:
            return "is not a regular file";
        case IS5_ERR_MEMORY:
            return kOutOfMemory;
        case IS5_ERR_UNSUPPORTED:
            return "is not a JPEG or binary PPM picture";
        default:
            return "cannot be decoded";
    }
}

std::string WithErrorText(const std::string& text, int error) {
    return error == 0 ? text : text + " (" + std::system_category().message(error) + ")";
}

// The picture of width x height resampled to the GIF's size (a copy when that is its size);
// empty with the reason when memory cannot be had.
Is5Pixels Resampled(const Is5Pixels& rgb, int width, int height, const FrameEncodeSettings& s,
                    std::string& error) {
    if (width == s.width && height == s.height) return rgb;
    Is5Pixels resized(static_cast<size_t>(s.width) * s.height * 3);
    if (is5_ResizeImage(rgb.data(), width, height, width * 3, resized.data(), s.width, s.height,
                        s.width * 3, 3, 1, 0) != 1) {
        error = kOutOfMemory;
        return {};
    }
    return resized;
}

// Decodes the frame at `path`, which must be the frames' size, and resamples it to the GIF's
// size where that is another; empty with the reason otherwise. With `decoded`, the frame as
// decoded before is resampled instead.
Is5Pixels DecodeFrame(const std::string& path, const FrameEncodeSettings& s, std::string& error,
                      const Is5Pixels* decoded = nullptr) {
    const int width = s.frameWidth > 0 ? s.frameWidth : s.width;
    const int height = s.frameHeight > 0 ? s.frameHeight : s.height;
    if (decoded) return Resampled(*decoded, width, height, s, error);
    std::unique_ptr<CISIO> source = is5_OpenFileSource(path);
    if (!source) {
        error = ReadFailure(is5_GetLastError());
        return {};
    }
    int32_t w = 0, h = 0;
    // A frame of another size is refused from its header, before any of it is decoded.
    Is5Pixels rgb = is5_ReadImageOfSize(source.get(), width, height, &w, &h);
    const int32_t readError = is5_GetLastError();
    const bool closed = is5_CloseSource(std::move(source)) == 1;
    if (readError == IS5_ERR_SIZE) {
        error = "is " + SizeText(w, h) + ", not " + SizeText(width, height);
    } else if (rgb.empty()) {
        error = ReadFailure(readError);
    } else if (!closed) {
        error = "cannot be read";
    }
    if (!error.empty()) return {};
    if (width == s.width && height == s.height) return rgb;
    return Resampled(rgb, width, height, s, error);
}

ReducedFrame ReduceFrame(const std::string& path, const FrameEncodeSettings& s, bool colorMatching,
                         const Is5Pixels* decoded = nullptr) {
    ReducedFrame frame;
    const int width = s.width, height = s.height;
    try {
        const Is5Pixels rgb = DecodeFrame(path, s, frame.error, decoded);
        if (rgb.empty()) return frame;
        frame.indices.resize(static_cast<size_t>(width) * height);
        frame.ownPalette = colorMatching;
        // A frame whose reduction failed carries the reason in frame.error and is never appended.
        if (!ReduceFrameColours(rgb.data(), width, height, colorMatching, frame.indices.data(),
                                frame.palette.data(), frame.error)) {
            frame.indices.clear();
        }
    } catch (const std::bad_alloc&) {
        frame.error = kOutOfMemory;
    }
    return frame;
}

// The writer's arguments for one reduced frame.
struct FrameCall {
    const uint8_t* palette;
    uint32_t flags;
};

FrameCall CallFor(bool ownPalette, const uint8_t* palette) {
    return ownPalette ? FrameCall{palette, IS5_GIF_LOCAL_PALETTE} : FrameCall{nullptr, 0};
}

FrameCall CallFor(const ReducedFrame& frame) {
    return CallFor(frame.ownPalette, frame.palette.data());
}

// A frame prepared on a worker: its GIF bytes, or why it failed.
struct EncodedFrame {
    std::string error;
    std::vector<uint8_t> block;
};

EncodedFrame PrepareFrame(const std::string& path, const FrameEncodeSettings& s,
                          bool colorMatching) {
    EncodedFrame encoded;
    const int width = s.width, height = s.height, delay = s.delay;
    const ReducedFrame frame = ReduceFrame(path, s, colorMatching);
    encoded.error = frame.error;
    if (!frame.error.empty()) return encoded;
    const FrameCall call = CallFor(frame);
    try {
        if (!is5_EncodeGIFFrame(encoded.block, frame.indices.data(), width, height, width, 0, 0,
                                delay, -1, 8, call.palette, kDisposalLeaveInPlace, call.flags)) {
            encoded.error = "cannot be compressed";
        }
    } catch (const std::bad_alloc&) {
        encoded.error = kOutOfMemory;
    }
    return encoded;
}

// The GIF being written: a new file that takes its name only when Finish() succeeds, and is
// discarded with the object otherwise.
class CGifOutput {
  public:
    bool Open(const std::string& path, const FrameEncodeSettings& settings, std::string& reason) {
        if (!m_file.Create(path, reason)) return false;
        m_dest = is5_OpenDescriptorDest(m_file.Descriptor(), path);
        if (!m_dest) {
            reason = WithErrorText("cannot be created", errno);
            return false;
        }
        m_gif = is5_InitWriteMultiframedGIF(m_dest.get(), settings.width, settings.height, 8,
                                            kFixedPalette.data(), 0, -1, 0, settings.loop ? 0 : -1);
        if (!m_gif) {
            reason = WriteFailure();
            return false;
        }
        return true;
    }

    // Trailer, close, and the file put in place under its name unless it has more than
    // maxBytes (when maxBytes is above 0); the result says how it went and the file's size.
    void Finish(int64_t maxBytes, RunResult& result) {
        const bool trailer = is5_DestroyMultiGIF(std::move(m_gif)) == 1;
        struct stat written {};
        if (!m_dest->Close() || !trailer) {
            result.reason = WriteFailure();
        } else if (fstat(m_file.Descriptor(), &written) != 0) {
            result.reason = WithErrorText("cannot be measured", errno);
        } else {
            result.bytes = written.st_size;
            if (maxBytes > 0 && result.bytes > maxBytes) {
                result.status = RunStatus::BudgetUnreachable;
                result.reason = "would take " + std::to_string(result.bytes) +
                                " bytes, more than the " + std::to_string(maxBytes) + " allowed";
                return;
            }
            if (m_file.Commit(result.reason)) return;
        }
        result.status = RunStatus::OutputFailed;
    }

    std::string WriteFailure() const {
        return WithErrorText("cannot be written", m_dest ? m_dest->ErrorNumber() : 0);
    }

    Is5Gif* Gif() { return m_gif.get(); }

  private:
    // Destroyed last: what the destination still holds goes into the file it then discards.
    COutputFile m_file;
    std::unique_ptr<CISIO> m_dest;
    Is5GifHandle m_gif;
};

void EncodeOnCallingThread(CGifOutput& output, const std::vector<std::string>& frames,
                           const FrameEncodeSettings& s, IFrameEncodeObserver& observer,
                           RunResult& result) {
    for (const std::string& path : frames) {
        const ReducedFrame frame = ReduceFrame(path, s, observer.ColorMatching());
        if (!frame.error.empty()) {
            result = {RunStatus::FrameFailed, result.framesWritten, path, frame.error};
            return;
        }
        const FrameCall call = CallFor(frame);
        if (!is5_AddGIFFrame(output.Gif(), frame.indices.data(), s.width, s.height, s.width, 0, 0,
                             s.delay, -1, 8, call.palette, kDisposalLeaveInPlace, call.flags)) {
            result.status = RunStatus::OutputFailed;
            result.reason = output.WriteFailure();
            return;
        }
        if (!observer.OnFrameAppended(++result.framesWritten)) {
            result.status = RunStatus::Cancelled;
            return;
        }
    }
}

// The result of work() (or the exception it threw), done on one of the kit's workers when
// `onWorkers` (or here, when the kit has stopped), skipped once `abandoned` is set.
template <typename T, typename Work>
std::future<T> HandOut(Work work, const std::shared_ptr<std::atomic<bool>>& abandoned,
                       bool onWorkers) {
    return is5_RunForResult(
        [abandoned, work = std::move(work)] { return *abandoned ? T{} : work(); }, onWorkers);
}

// Runs make(i)'s work for items 0 .. count - 1 on the kit's workers, at most lookAhead ahead, and
// hands each result to use(i, result) on the calling thread, strictly in order, until use()
// gives false. make(i) itself runs on the calling thread, when the item is handed out. With
// lookAhead 0, everything runs on the calling thread.
template <typename T, typename Make, typename Use>
void RunInOrder(size_t count, size_t lookAhead, const Make& make, const Use& use) {
    if (lookAhead == 0) {
        for (size_t i = 0; i < count; ++i) {
            if (!use(i, make(i)())) return;
        }
        return;
    }
    // Work handed out but not yet used is dropped once the run ends early.
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    std::deque<std::future<T>> pending;
    size_t next = 0;
    auto handOut = [&] { pending.push_back(HandOut<T>(make(next++), abandoned, true)); };
    while (next < count && pending.size() < lookAhead) handOut();
    size_t used = 0;
    while (!pending.empty()) {
        T item = pending.front().get();
        pending.pop_front();
        if (!use(used++, std::move(item))) break;
        if (next < count) handOut();
    }
    *abandoned = true;
    for (std::future<T>& f : pending) f.wait();
}

// Appends the frame at `path`, prepared as `frame`, and tells the observer; false, with the
// result set, when that fails or the observer asks to stop.
bool AppendEncoded(CGifOutput& output, const std::string& path, const EncodedFrame& frame,
                   IFrameEncodeObserver& observer, RunResult& result) {
    if (!frame.error.empty()) {
        result = {RunStatus::FrameFailed, result.framesWritten, path, frame.error};
        return false;
    }
    if (!is5_AddGIFFrameBlock(output.Gif(), frame.block)) {
        result.status = RunStatus::OutputFailed;
        result.reason = output.WriteFailure();
        return false;
    }
    if (!observer.OnFrameAppended(++result.framesWritten)) {
        result.status = RunStatus::Cancelled;
        return false;
    }
    return true;
}

void EncodeOnWorkers(CGifOutput& output, const std::vector<std::string>& frames,
                     const FrameEncodeSettings& s, IFrameEncodeObserver& observer, size_t lookAhead,
                     RunResult& result) {
    auto make = [&](size_t i) {
        return [path = frames[i], s, colour = observer.ColorMatching()] {
            return PrepareFrame(path, s, colour);
        };
    };
    auto use = [&](size_t i, const EncodedFrame& frame) {
        return AppendEncoded(output, frames[i], frame, observer, result);
    };
    RunInOrder<EncodedFrame>(frames.size(), lookAhead, make, use);
}

// The lossy level's palettes have 255 colours, so that the last entry is always free to be
// the transparent one.
constexpr int32_t kLossyColours = kPaletteEntries - 1;
// A pixel within this distance (in RGB) of what the viewer shows is kept: about 7 levels of
// each channel, hardly seen in a moving picture and above JPEG noise. A frame whose error
// against its picture would then be more than kLossyErrorPercent of the error of its
// palette is taken with kLossyCloseTolerance (about 4 levels) instead: with them the still
// clip of the benchmark keeps under half the normal size, and no clip loses 1.5 dB against
// the normal output.
constexpr int32_t kLossyTolerance = 13;
constexpr int32_t kLossyCloseTolerance = 8;
constexpr int64_t kLossyErrorPercent = 125;
// A pixel may be stored as one of the entries nearest its own (within kStandInDistance, in
// RGB) that is within kStandInError of its true colour, when that continues the compression's
// string: about 6 levels of each channel, where JPEG noise and anti-aliasing break strings
// that would otherwise repeat.
constexpr int32_t kStandInDistance = 24;
constexpr int32_t kStandInError = 10;
// A palette is kept while a frame's error on it is at most this much above the error of the
// frame it was made for.
constexpr int64_t kPaletteFitPercent = 115;

// Sum of the squared colour errors of the picture mapped onto the palette.
int64_t MappingError(const Is5Pixels& rgb, const std::vector<uint8_t>& indices,
                     const uint8_t* palette) {
    int64_t sum = 0;
    for (size_t i = 0; i < indices.size(); ++i) {
        const uint8_t* e = palette + indices[i] * 4;
        const uint8_t* p = &rgb[i * 3];
        const int32_t d0 = p[0] - e[2], d1 = p[1] - e[1], d2 = p[2] - e[0];
        sum += d0 * d0 + d1 * d1 + d2 * d2;
    }
    return sum;
}

// Gives a lossy frame (its picture decoded, width x height) a palette of its own, with the
// picture mapped onto it without dithering (which would make still parts flicker). False,
// with the reason, when that fails.
bool ReduceToOwnPalette(ReducedFrame& frame, int width, int height) {
    frame.indices.resize(static_cast<size_t>(width) * height);
    if (is5_QuantizeRGBTo8Bit(frame.rgb.data(), width, height, width * 3, frame.indices.data(),
                              width, kLossyColours, frame.palette.data(), kMode, 0, 0) != 1) {
        frame.error = "cannot be reduced to 256 colours";
        frame.indices.clear();
        return false;
    }
    frame.mappingError = MappingError(frame.rgb, frame.indices, frame.palette.data());
    return true;
}

// A lossy frame: the picture itself, for the comparison with the canvas, and with ownPalette,
// its own palette (ReduceToOwnPalette); without, the palette is left to the frames in order,
// which keep the one before while it fits.
ReducedFrame ReduceLossyFrame(const std::string& path, const FrameEncodeSettings& s,
                              const Is5Pixels* decoded, bool ownPalette) {
    ReducedFrame frame;
    try {
        frame.rgb = DecodeFrame(path, s, frame.error, decoded);
        if (frame.rgb.empty()) return frame;
        frame.ownPalette = true;
        if (ownPalette) ReduceToOwnPalette(frame, s.width, s.height);
    } catch (const std::bad_alloc&) {
        frame.error = kOutOfMemory;
    }
    return frame;
}

// `decoded`, when given, is the frame at `path` as decoded before; `ownPalette`: see
// ReduceLossyFrame.
ReducedFrame ReduceSmallerFrame(const std::string& path, const FrameEncodeSettings& s,
                                bool colorMatching, const Is5Pixels* decoded = nullptr,
                                bool ownPalette = true) {
    return s.smaller == SmallerLevel::Lossy ? ReduceLossyFrame(path, s, decoded, ownPalette)
                                            : ReduceFrame(path, s, colorMatching, decoded);
}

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

// The fewest bits a pixel of the change may be stored in: a local colour table of only that
// many entries and shorter codes. Lossy, a stand-in may be any entry: all 8.
uint32_t BitsFor(const SmallerChange& change) {
    if (change.lossy) return 8;
    const Is5FrameDelta& delta = change.delta;
    const uint8_t most =
        std::max(*std::max_element(delta.indices.begin(), delta.indices.end()),
                 *std::max_element(delta.alternatives.begin(), delta.alternatives.end()));
    uint32_t bits = 1;
    while ((1u << bits) <= most) ++bits;
    return bits;
}

// The change's bytes: its rectangle, the unchanged pixels stored as the transparent entry or
// their own, whichever the compression finds cheaper; lossy, any pixel may also take a nearby
// colour. Lossless, the rectangle stored all opaque replaces that when it comes out smaller.
// False when the compression fails.
bool CompressChange(const SmallerChange& change, std::vector<uint8_t>& block) {
    const Is5FrameDelta& delta = change.delta;
    const uint32_t bits = BitsFor(change);
    const FrameCall call = CallFor(change.ownPalette, change.palette.data());
    Is5StoreChoices choices;
    choices.alternatives = delta.alternatives.data();
    Is5StandIns standIns;
    std::vector<uint8_t> masks;
    if (change.lossy) {
        is5_FindStandIns(change.palette.data(), kLossyColours, kStandInDistance,
                         delta.transparentIndex, standIns);
        masks.resize(delta.indices.size());
        const size_t corner = (static_cast<size_t>(delta.top) * change.width + delta.left) * 3;
        // Masks for the changed pixels only: the transparent entry has no stand-ins, so the
        // unchanged ones are stored as it or their own colour, which keeps them cheap.
        is5_StandInMasks(delta.indices.data(), change.rgb.data() + corner, delta.width,
                         delta.height, change.width * 3, change.palette.data(), standIns,
                         kStandInError, masks.data());
        choices.standIns = &standIns;
        choices.standInMasks = masks.data();
    }
    if (!is5_EncodeGIFFrameChoosing(block, delta.indices.data(), delta.width, delta.height,
                                    delta.left, delta.top, change.delay, delta.transparentIndex,
                                    bits, call.palette, kDisposalLeaveInPlace, call.flags,
                                    choices)) {
        return false;
    }
    if (change.first || change.lossy) return true;
    // Where most of the rectangle changed, transparency only breaks up the strings the
    // compression would find.
    std::vector<uint8_t> opaque;
    if (!is5_EncodeGIFFrame(opaque, delta.alternatives.data(), delta.width, delta.height,
                            delta.width, delta.left, delta.top, change.delay, -1, bits,
                            call.palette, kDisposalLeaveInPlace, call.flags)) {
        return false;
    }
    if (opaque.size() < block.size()) block.swap(opaque);
    return true;
}

// Works out the "Smaller file" changes in order, keeping what the viewer shows (the canvas).
// Lossless, the canvas is exactly the frames' pictures whichever way the pixels are stored.
// Lossy, it holds each changed pixel's own colour, which the stored colour is within
// kStandInDistance of, so a pixel taken as unchanged later is within that and kLossyTolerance
// of what is shown.
class CSmallerFrames {
  public:
    CSmallerFrames(const FrameEncodeSettings& s)
        : m_s(s), m_canvas(static_cast<size_t>(s.width) * s.height * 3) {}

    // The frame's change from the frames before it. False when memory cannot be had.
    bool Change(ReducedFrame& frame, SmallerChange& change) {
        change.lossy = m_s.smaller == SmallerLevel::Lossy;
        if (change.lossy && !ChoosePalette(frame)) return false;
        const uint8_t* palette = frame.ownPalette ? frame.palette.data() : kFixedPalette.data();
        const uint8_t* rgb = frame.rgb.empty() ? nullptr : frame.rgb.data();
        change.first = std::exchange(m_bFirst, false);
        change.palette = frame.palette;
        change.ownPalette = frame.ownPalette;
        change.delay = m_s.delay;
        change.width = m_s.width;
        // Where the picture varies by little more than the tolerance (JPEG noise along flat
        // colours that change around it), keeping what is shown costs far more than it
        // saves: such a frame is taken with the smaller tolerance.
        if (is5_DiffFrame(frame.indices.data(), palette, rgb, m_s.width, m_s.height,
                          kLossyTolerance, change.first, m_canvas.data(), change.delta,
                          kLossyCloseTolerance,
                          frame.mappingError * kLossyErrorPercent / 100) != 1) {
            return false;
        }
        change.rgb = std::move(frame.rgb);
        return true;
    }

    // The frame's bytes, worked out here. False when memory cannot be had.
    bool Next(ReducedFrame& frame, std::vector<uint8_t>& block) {
        SmallerChange change;
        return Change(frame, change) && CompressChange(change, block);
    }

    // Lossy: whether the frames to come should bring a palette of their own. While frames
    // keep the palette before them, theirs would mostly go unused.
    bool WantsOwnPalette() const { return !m_bKept; }

  private:
    // Maps a lossy frame onto the palette the frames before it kept instead of one of its own
    // while that fits nearly as well as a palette of its own did when it was made: the same
    // colours then give the same entries, and unchanged parts stay unchanged. A frame that
    // does not fit gets its own, now if it came without. False when that fails (memory).
    bool ChoosePalette(ReducedFrame& frame) {
        bool kept = false;
        if (!m_bFirst) {
            m_nearest.SetPalette(m_palette.data(), kLossyColours);
            if (m_bKept || MayFit(frame)) {
                m_reused.resize(static_cast<size_t>(m_s.width) * m_s.height);
                const int64_t error = m_nearest.Map(frame.rgb.data(), m_s.width, m_s.height,
                                                    m_s.width * 3, m_reused.data(), m_s.width);
                if (error * 100 <= m_nMadeError * kPaletteFitPercent) {
                    frame.indices.swap(m_reused);
                    frame.palette = m_palette;
                    frame.mappingError = error;
                    kept = true;
                }
            }
        }
        if (!kept) {
            if (frame.indices.empty() && !ReduceToOwnPalette(frame, m_s.width, m_s.height)) {
                return false;
            }
            m_palette = frame.palette;
            m_nMadeError = frame.mappingError;
        }
        m_bKept = kept;
        return true;
    }

    // Whether the palette kept, which the frame before did not keep, may fit the frame: false
    // when, on every kProbeRowStep-th row, it is plainly off (kProbeMissPercent of what would
    // fit), so that pictures whose colours keep changing do not map each frame twice.
    bool MayFit(const ReducedFrame& frame) {
        const int32_t rows = (m_s.height + kProbeRowStep - 1) / kProbeRowStep;
        m_reused.resize(static_cast<size_t>(m_s.width) * rows);
        const int64_t probed =
            m_nearest.Map(frame.rgb.data(), m_s.width, rows, m_s.width * 3 * kProbeRowStep,
                          m_reused.data(), m_s.width);
        return probed * m_s.height * 100 <= m_nMadeError * rows * kProbeMissPercent;
    }

    static constexpr int32_t kProbeRowStep = 8;
    static constexpr int64_t kProbeMissPercent = 2 * kPaletteFitPercent;

    const FrameEncodeSettings& m_s;
    std::vector<uint8_t> m_canvas;
    std::array<uint8_t, kPaletteBytes> m_palette{};
    CNearestColours m_nearest;      // onto m_palette, kept while frames reuse it
    std::vector<uint8_t> m_reused;  // the frame mapped onto m_palette
    int64_t m_nMadeError = 0;       // the error on m_palette of the frame it was made for
    bool m_bKept = false;           // the frame before kept the palette before it
    bool m_bFirst = true;
};

// The bytes of the frames written so far, for a size budget.
class CWrittenBytes {
  public:
    void Add(size_t bytes) {
        if (m_nFrames++ == 0) m_nFirst = static_cast<int64_t>(bytes);
        m_nBytes += static_cast<int64_t>(bytes);
    }
    int64_t Bytes() const { return m_nBytes; }
    // The file's size foreseen when `total` frames follow as the changes so far did.
    int64_t Foreseen(int total) const {
        if (m_nFrames < 2) return m_nBytes;
        return m_nBytes + (m_nBytes - m_nFirst) * (total - m_nFrames) / (m_nFrames - 1);
    }

  private:
    int64_t m_nBytes = 0;
    int64_t m_nFirst = 0;
    int m_nFrames = 0;
};

void EncodeSmaller(CGifOutput& output, const std::vector<std::string>& frames,
                   const FrameEncodeSettings& s, IFrameEncodeObserver& observer, size_t lookAhead,
                   RunResult& result) {
    CSmallerFrames smaller(s);
    CWrittenBytes written;
    const int total = static_cast<int>(frames.size());
    // Changes being compressed on the workers, in order; the front one is written next.
    std::deque<std::future<EncodedFrame>> compressing;
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    auto writeFront = [&] {
        const EncodedFrame frame = compressing.front().get();
        compressing.pop_front();
        const std::string& path = frames[static_cast<size_t>(result.framesWritten)];
        if (!AppendEncoded(output, path, frame, observer, result)) return false;
        written.Add(frame.block.size());
        // Past the budget already: the rest cannot make it fit. bytes tells the second try
        // what the whole file would have taken.
        if (s.maxBytes > 0 && s.stopWhenOver && written.Bytes() > s.maxBytes) {
            result.status = RunStatus::BudgetUnreachable;
            result.bytes = written.Foreseen(total);
            result.reason = "would take about " + std::to_string(result.bytes) +
                            " bytes, more than the " + std::to_string(s.maxBytes) + " allowed";
            return false;
        }
        return true;
    };
    auto make = [&](size_t i) {
        return [path = frames[i], s, colour = observer.ColorMatching(),
                own = smaller.WantsOwnPalette()] {
            return ReduceSmallerFrame(path, s, colour, nullptr, own);
        };
    };
    auto use = [&](size_t i, ReducedFrame frame) {
        if (!frame.error.empty()) {
            while (!compressing.empty()) {
                if (!writeFront()) return false;
            }
            result = {RunStatus::FrameFailed, result.framesWritten, frames[i], frame.error};
            return false;
        }
        auto change = std::make_shared<SmallerChange>();
        try {
            if (!smaller.Change(frame, *change)) change.reset();
        } catch (const std::bad_alloc&) {
            change.reset();
        }
        auto compress = [change] {
            EncodedFrame encoded;
            try {
                if (!change || !CompressChange(*change, encoded.block))
                    encoded.error = kOutOfMemory;
            } catch (const std::bad_alloc&) {
                encoded.error = kOutOfMemory;
            }
            return encoded;
        };
        compressing.push_back(HandOut<EncodedFrame>(compress, abandoned, lookAhead > 0));
        while (compressing.size() > lookAhead) {
            if (!writeFront()) return false;
        }
        return true;
    };
    RunInOrder<ReducedFrame>(frames.size(), lookAhead, make, use);
    while (result.status == RunStatus::Succeeded && !compressing.empty()) {
        if (!writeFront()) break;
    }
    *abandoned = true;
    for (std::future<EncodedFrame>& f : compressing) f.wait();
}

// The size budget's smallest size, and how many pairs of frames its estimates sample.
constexpr int kSmallestBudgetWidth = 64;
constexpr size_t kSamplePairs = 5;
// The share of the budget the size is chosen for, and for the second try: the estimate from a
// few frames is rough, and the file must not exceed the budget.
constexpr int64_t kAimPercent = 92;
constexpr int64_t kRetryAimPercent = 85;
// Header, global colour table, looping extension and trailer.
constexpr int64_t kFileOverhead = 13 + 768 + 19 + 1;

// The settings at about `area` pixels, in the frames' proportions, even numbers, at most the
// frames' size.
FrameEncodeSettings AtArea(FrameEncodeSettings s, double area) {
    const double scale = std::min(1.0, std::sqrt(area / (double(s.frameWidth) * s.frameHeight)));
    auto even = [scale](int side) {
        return std::min(side, std::max(2, static_cast<int>(side * scale / 2) * 2));
    };
    s.width = even(s.frameWidth);
    s.height = even(s.frameHeight);
    return s;
}

double AreaOf(const FrameEncodeSettings& s) { return double(s.width) * s.height; }

// A GIF's bytes against its area in pixels: estimated at a few sizes, and between those
// taken as a power of the area (smaller pictures cost more bytes a pixel, so a straight line
// between two sizes would promise too much in between).
class CBytesBySize {
  public:
    void Add(double area, int64_t bytes) { m_points.push_back({area, double(bytes)}); }

    // The bytes estimated at exactly `area`, if they were.
    std::optional<int64_t> At(double area) const {
        for (const Point& p : m_points) {
            if (p.area == area) return static_cast<int64_t>(p.bytes);
        }
        return std::nullopt;
    }

    // The area whose bytes are about `target`, between the largest point under it and the
    // smallest over it, each estimate scaled by `scale`.
    double AreaFor(int64_t target, double scale = 1.0) const {
        const Point* under = nullptr;
        const Point* over = nullptr;
        for (const Point& p : m_points) {
            if (p.bytes * scale <= target) {
                if (!under || p.area > under->area) under = &p;
            } else if (!over || p.area < over->area) {
                over = &p;
            }
        }
        if (!under) return 0;
        if (!over || over->bytes <= under->bytes) return under->area;
        const double power =
            std::log(over->bytes / under->bytes) / std::log(over->area / under->area);
        return under->area * std::pow(target / (under->bytes * scale), 1.0 / power);
    }

  private:
    struct Point {
        double area;
        double bytes;
    };
    std::vector<Point> m_points;
};

std::string BudgetRefusal(const FrameEncodeSettings& s, int64_t bytes, int64_t maxBytes,
                          const char* how) {
    return "even at " + SizeText(s.width, s.height) + " the GIF " + how + " " +
           FileSizeText(bytes) + ", more than the " + FileSizeText(maxBytes) + " allowed";
}

// The budget's settings: the smaller-file mode (lossless unless lossy is asked for), the frames'
// own size as the largest.
FrameEncodeSettings BudgetSettings(FrameEncodeSettings s, int64_t maxBytes) {
    if (s.frameWidth == 0) s.frameWidth = s.width;
    if (s.frameHeight == 0) s.frameHeight = s.height;
    if (s.smaller == SmallerLevel::Off) s.smaller = SmallerLevel::Lossless;
    s.maxBytes = maxBytes;
    s.stopWhenOver = true;
    return s;
}

// The frames of the pairs decoded at the frames' size, on the kit's workers, for estimates at
// any size; none when they would take more than kMaxDecodedBytes, or a frame cannot be read
// (the estimate then decodes it itself and says why).
constexpr size_t kMaxDecodedBytes = size_t{128} << 20;
DecodedFrames DecodeOnce(const std::vector<FramePair>& pairs, FrameEncodeSettings s) {
    s.width = s.frameWidth;
    s.height = s.frameHeight;
    std::vector<std::string> paths;
    for (const FramePair& pair : pairs) paths.insert(paths.end(), {pair.first, pair.second});
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    DecodedFrames decoded;
    if (paths.size() * s.width * s.height * 3 > kMaxDecodedBytes) return decoded;
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::future<Is5Pixels>> pictures;
    pictures.reserve(paths.size());
    for (const std::string& path : paths) {
        pictures.push_back(HandOut<Is5Pixels>(
            [path, s] {
                std::string error;
                return DecodeFrame(path, s, error);
            },
            abandoned, s.useKitWorkers));
    }
    bool ok = true;
    for (size_t i = 0; i < paths.size(); ++i) {
        Is5Pixels picture = pictures[i].get();
        ok = ok && !picture.empty();
        if (ok) decoded.emplace(paths[i], std::move(picture));
    }
    if (!ok) decoded.clear();
    return decoded;
}

// A few pairs of frames spread evenly over the run.
std::vector<FramePair> SamplePairs(const std::vector<std::string>& frames) {
    std::vector<FramePair> pairs;
    const size_t count = std::min(kSamplePairs, frames.size() - 1);
    for (size_t k = 1; k <= count; ++k) {
        const size_t i = k * (frames.size() - 1) / count;
        pairs.push_back({frames[i - 1], frames[i]});
    }
    if (pairs.empty()) pairs.push_back({frames[0], frames[0]});
    return pairs;
}

// The sizes the budget estimates at, from the frames' size down to the smallest, each about
// half the area of the one before.
std::vector<FrameEncodeSettings> BudgetSizes(const FrameEncodeSettings& s) {
    const double smallest =
        double(kSmallestBudgetWidth) * kSmallestBudgetWidth * s.frameHeight / s.frameWidth;
    std::vector<FrameEncodeSettings> sizes{AtArea(s, AreaOf(s))};
    for (double area = AreaOf(s) / 2; area > smallest * 1.5; area /= 2) {
        sizes.push_back(AtArea(s, area));
    }
    sizes.push_back(AtArea(s, smallest));
    return sizes;
}

// Chooses the size into `chosen` from the estimates `estimate` makes at the budget's sizes
// (the largest first, then the smallest, then down from the largest until one fits), with
// `result` giving its size and estimated bytes. With `anySize`, `estimate` can estimate any
// size, and the size chosen between two of them is estimated itself too. False with `result`
// set otherwise: a frame failed (as `estimate` set it), or even the smallest size does not
// fit (BudgetUnreachable).
bool ChooseSize(const FrameEncodeSettings& s, int64_t maxBytes,
                const std::function<bool(const FrameEncodeSettings&, int64_t&)>& estimate,
                bool anySize, FrameEncodeSettings& chosen, CBytesBySize& sizes, RunResult& result) {
    const int64_t aim = maxBytes * kAimPercent / 100;
    const std::vector<FrameEncodeSettings> candidates = BudgetSizes(s);
    int64_t bytes = 0;
    auto fits = [&](const FrameEncodeSettings& at) -> std::optional<bool> {
        if (!estimate(at, bytes)) return std::nullopt;
        sizes.Add(AreaOf(at), bytes);
        return bytes <= aim;
    };
    chosen = candidates.front();
    const std::optional<bool> largest = fits(candidates.front());
    if (!largest) return false;
    if (!*largest) {
        const std::optional<bool> smallest = fits(candidates.back());
        if (!smallest) return false;
        if (!*smallest) {
            result = {RunStatus::BudgetUnreachable,
                      0,
                      "",
                      BudgetRefusal(candidates.back(), bytes, maxBytes, "would take about"),
                      bytes,
                      candidates.back().width,
                      candidates.back().height};
            return false;
        }
        for (size_t i = 1; i + 1 < candidates.size(); ++i) {
            const std::optional<bool> fit = fits(candidates[i]);
            if (!fit) return false;
            if (*fit) break;
        }
        // A size between the estimated ones is chosen for the share of the budget aimed at.
        chosen = AtArea(s, sizes.AreaFor(aim));
        bytes = aim;
        // Resampled by an uneven ratio, a picture can take more bytes than the sizes around it
        // suggest (sharp text most of all): the choice is estimated too, and when it misses
        // the aim, the size is chosen again with that estimate among the others (and at
        // least 3% smaller).
        if (anySize) {
            const std::optional<bool> fit = fits(chosen);
            if (!fit) return false;
            if (!*fit) {
                chosen = AtArea(s, std::min(sizes.AreaFor(aim), AreaOf(chosen) * 0.97));
                bytes = aim;
            }
        }
    }
    result.width = chosen.width;
    result.height = chosen.height;
    result.bytes = bytes;
    return true;
}

// EstimateGifBytes, with the frames of the pairs taken from `decoded` when it has them.
bool EstimateBytes(const std::vector<FramePair>& pairs, int frameCount,
                   const FrameEncodeSettings& settings, bool colorMatching,
                   const DecodedFrames* decoded, int64_t& bytes, RunResult& failed) {
    if (pairs.empty() || frameCount < 1) {
        failed = {RunStatus::FrameFailed, 0, "", "no frame to estimate from"};
        return false;
    }
    FrameEncodeSettings s = settings;
    // Without "Smaller file" every frame is stored whole, the way the first one is.
    const bool whole = s.smaller == SmallerLevel::Off;
    if (whole) s.smaller = SmallerLevel::Lossless;
    struct PairBytes {
        int64_t first = -1;
        int64_t second = -1;
        RunResult failed;
    };
    // Each pair on its own: on the kit's workers when the settings let the estimate use them.
    auto measure = [s, whole, colorMatching, decoded](const FramePair& pair) {
        PairBytes result;
        auto encoded = [&](CSmallerFrames& smaller, const std::string& path) -> int64_t {
            const Is5Pixels* picture = nullptr;
            if (decoded) {
                const auto found = decoded->find(path);
                if (found != decoded->end()) picture = &found->second;
            }
            ReducedFrame frame = ReduceSmallerFrame(path, s, colorMatching, picture);
            std::vector<uint8_t> block;
            try {
                if (frame.error.empty() && !smaller.Next(frame, block)) frame.error = kOutOfMemory;
            } catch (const std::bad_alloc&) {
                frame.error = kOutOfMemory;
            }
            if (!frame.error.empty()) {
                result.failed = {RunStatus::FrameFailed, 0, path, frame.error};
                return -1;
            }
            return static_cast<int64_t>(block.size());
        };
        CSmallerFrames smaller(s);
        result.first = encoded(smaller, pair.first);
        if (result.first < 0) return result;
        CSmallerFrames alone(s);
        result.second = encoded(whole ? alone : smaller, pair.second);
        return result;
    };
    const bool onWorkers = s.useKitWorkers && is5_WorkerCount() > 1;
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::future<PairBytes>> measured;
    measured.reserve(pairs.size());
    for (const FramePair& pair : pairs) {
        measured.push_back(
            HandOut<PairBytes>([measure, pair] { return measure(pair); }, abandoned, onWorkers));
    }
    // All have ended before a result or an exception is taken: they read `decoded`.
    for (std::future<PairBytes>& f : measured) f.wait();
    int64_t firsts = 0, seconds = 0;
    bool ok = true;
    for (std::future<PairBytes>& f : measured) {
        const PairBytes pair = f.get();
        if (ok && pair.second < 0) {
            failed = pair.failed;
            ok = false;
        }
        firsts += pair.first;
        seconds += pair.second;
    }
    if (!ok) return false;
    const auto n = static_cast<int64_t>(pairs.size());
    bytes = whole ? kFileOverhead + (firsts + seconds) * frameCount / (2 * n)
                  : kFileOverhead + firsts / n + seconds * (frameCount - 1) / n;
    return true;
}

// With no smaller level `asked` for, a normal GIF at the frames' size that is estimated to fit
// is made as without a budget: the same bytes, and sooner than in the smaller-file mode. Makes
// `chosen` normal when it fits, with its estimate in `bytes`; false when the estimate fails
// (as `estimate` says).
bool PreferNormal(SmallerLevel asked, int64_t maxBytes,
                  const std::function<bool(const FrameEncodeSettings&, int64_t&)>& estimate,
                  FrameEncodeSettings& chosen, int64_t& bytes) {
    if (asked != SmallerLevel::Off || chosen.width != chosen.frameWidth ||
        chosen.height != chosen.frameHeight) {
        return true;
    }
    FrameEncodeSettings normal = chosen;
    normal.smaller = SmallerLevel::Off;
    int64_t normalBytes = 0;
    if (!estimate(normal, normalBytes)) return false;
    if (normalBytes <= maxBytes * kAimPercent / 100) {
        chosen = normal;
        bytes = normalBytes;
    }
    return true;
}

}  // namespace

bool EstimateGifBytes(const std::vector<FramePair>& pairs, int frameCount,
                      const FrameEncodeSettings& settings, bool colorMatching, int64_t& bytes,
                      RunResult& failed) {
    return EstimateBytes(pairs, frameCount, settings, colorMatching, nullptr, bytes, failed);
}

std::vector<FrameSize> BudgetSampleSizes(int width, int height) {
    FrameEncodeSettings s;
    s.width = s.frameWidth = width;
    s.height = s.frameHeight = height;
    std::vector<FrameSize> sizes;
    for (const FrameEncodeSettings& at : BudgetSizes(s)) sizes.push_back({at.width, at.height});
    return sizes;
}

RunResult ChooseBudgetSize(const std::vector<SizedSamples>& samples, int frameCount,
                           const FrameEncodeSettings& settings, int64_t maxBytes,
                           bool colorMatching) {
    const FrameEncodeSettings s = BudgetSettings(settings, maxBytes);
    RunResult result;
    // Each size's estimate from the samples the converter made at that size.
    auto estimate = [&](const FrameEncodeSettings& at, int64_t& bytes) {
        const auto made = std::find_if(samples.begin(), samples.end(), [&](const SizedSamples& x) {
            return x.size.width == at.width && x.size.height == at.height && !x.pairs.empty();
        });
        if (made == samples.end()) {
            result = {RunStatus::FrameFailed, 0, "", "no sample frames at that size"};
            return false;
        }
        FrameEncodeSettings native = at;
        native.frameWidth = native.frameHeight = 0;
        return EstimateGifBytes(made->pairs, frameCount, native, colorMatching, bytes, result);
    };
    FrameEncodeSettings chosen;
    CBytesBySize sizes;
    if (ChooseSize(s, maxBytes, estimate, false, chosen, sizes, result)) {
        (void)PreferNormal(settings.smaller, maxBytes, estimate, chosen, result.bytes);
    }
    return result;
}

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
    } else if (workers > 1) {
        EncodeOnWorkers(output, framePaths, settings, observer, lookAhead, result);
    } else {
        EncodeOnCallingThread(output, framePaths, settings, observer, result);
    }
    if (result.status == RunStatus::Succeeded) output.Finish(settings.maxBytes, result);
    result.width = settings.width;
    result.height = settings.height;
    return result;
}

bool ReadFrameSize(const std::string& path, int& width, int& height, std::string& reason) {
    std::unique_ptr<CISIO> source = is5_OpenFileSource(path);
    if (!source) {
        reason = ReadFailure(is5_GetLastError());
        return false;
    }
    int32_t w = 0, h = 0;
    const bool read = is5_ReadImageSize(source.get(), &w, &h) == 1;
    const int32_t readError = is5_GetLastError();
    if (is5_CloseSource(std::move(source)) != 1 && read) {
        reason = "cannot be read";
        return false;
    }
    if (!read) {
        reason = ReadFailure(readError);
        return false;
    }
    width = w;
    height = h;
    return true;
}

bool ReduceFrameColours(const uint8_t* rgb, int width, int height, bool colorMatching,
                        uint8_t* indices, uint8_t* palette, std::string& reason) {
    const int32_t reduced =
        colorMatching
            ? is5_QuantizeRGBTo8Bit(rgb, width, height, width * 3, indices, width, kPaletteEntries,
                                    palette, kMode, kErrorLimit, 0)
            : is5_RGBTo8BitDithered(rgb, width, height, width * 3, indices, width, kPaletteEntries,
                                    kFixedPalette.data(), kMode, kErrorLimit, 0);
    if (reduced == 1) return true;
    reason =
        is5_GetLastError() == IS5_ERR_MEMORY ? kOutOfMemory : "cannot be reduced to 256 colours";
    return false;
}
