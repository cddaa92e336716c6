#include "pipeline/frame_encoder.h"

#include <array>
#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <new>

#include "imaging/dither.h"
#include "imaging/gif_writer.h"
#include "imaging/io.h"
#include "imaging/kit.h"
#include "imaging/palette.h"
#include "imaging/quantize.h"
#include "imaging/read_image.h"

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
};

std::string SizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

constexpr char kOutOfMemory[] = "needs more memory than there is";

ReducedFrame ReduceFrame(const std::string& path, int width, int height, bool colorMatching) {
    ReducedFrame frame;
    try {
        std::unique_ptr<CISIO> source = is5_OpenFileSource(path);
        if (!source) {
            frame.error = "cannot be opened";
            return frame;
        }
        int32_t w = 0, h = 0;
        Is5Pixels rgb = is5_ReadImage(source.get(), &w, &h, 0, 0);
        is5_CloseSource(std::move(source));
        if (rgb.empty()) {
            frame.error = "cannot be decoded";
            return frame;
        }
        if (w != width || h != height) {
            frame.error = "is " + SizeText(w, h) + ", not " + SizeText(width, height);
            return frame;
        }
        frame.indices.resize(static_cast<size_t>(w) * h);
        frame.ownPalette = colorMatching;
        if (colorMatching) {
            is5_QuantizeRGBTo8Bit(rgb.data(), w, h, w * 3, frame.indices.data(), w, kPaletteEntries,
                                  frame.palette.data(), kMode, kErrorLimit, 0);
        } else {
            is5_RGBTo8BitDithered(rgb.data(), w, h, w * 3, frame.indices.data(), w, kPaletteEntries,
                                  kFixedPalette.data(), kMode, kErrorLimit, 0);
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

FrameCall CallFor(const ReducedFrame& frame) {
    return frame.ownPalette ? FrameCall{frame.palette.data(), IS5_GIF_LOCAL_PALETTE}
                            : FrameCall{nullptr, 0};
}

// A frame prepared on a worker: its GIF bytes, or why it failed.
struct EncodedFrame {
    std::string error;
    std::vector<uint8_t> block;
};

EncodedFrame PrepareFrame(const std::string& path, int width, int height, int delay,
                          bool colorMatching) {
    EncodedFrame encoded;
    const ReducedFrame frame = ReduceFrame(path, width, height, colorMatching);
    encoded.error = frame.error;
    if (!frame.error.empty()) return encoded;
    const FrameCall call = CallFor(frame);
    try {
        is5_EncodeGIFFrame(encoded.block, frame.indices.data(), width, height, width, 0, 0, delay,
                           -1, 8, call.palette, kDisposalLeaveInPlace, call.flags);
    } catch (const std::bad_alloc&) {
        encoded.error = kOutOfMemory;
    }
    return encoded;
}

class CGifOutput {
  public:
    bool Open(const std::string& path, const FrameEncodeSettings& settings, std::string& reason) {
        m_dest = is5_OpenFileDest(path, 0);
        if (!m_dest) {
            reason = "cannot be created";
            return false;
        }
        m_gif = is5_InitWriteMultiframedGIF(m_dest.get(), settings.width, settings.height, 8,
                                            kFixedPalette.data(), 0, -1, 0, settings.loop ? 0 : -1);
        if (!m_gif) {
            reason = "cannot be written";
            is5_CloseDest(std::move(m_dest));
            return false;
        }
        return true;
    }

    // Trailer and close; false when any of it could not be written.
    bool Close() {
        const bool trailer = is5_DestroyMultiGIF(std::move(m_gif)) == 1;
        return is5_CloseDest(std::move(m_dest)) == 1 && trailer;
    }

    Is5Gif* Gif() { return m_gif.get(); }

  private:
    std::unique_ptr<CISIO> m_dest;
    Is5GifHandle m_gif;
};

void EncodeOnCallingThread(CGifOutput& output, const std::vector<std::string>& frames,
                           const FrameEncodeSettings& s, IFrameEncodeObserver& observer,
                           FrameEncodeResult& result) {
    for (const std::string& path : frames) {
        const ReducedFrame frame = ReduceFrame(path, s.width, s.height, observer.ColorMatching());
        if (!frame.error.empty()) {
            result = {FrameEncodeStatus::FrameFailed, result.framesWritten, path, frame.error};
            return;
        }
        const FrameCall call = CallFor(frame);
        if (!is5_AddGIFFrame(output.Gif(), frame.indices.data(), s.width, s.height, s.width, 0, 0,
                             s.delay, -1, 8, call.palette, kDisposalLeaveInPlace, call.flags)) {
            result.status = FrameEncodeStatus::OutputFailed;
            result.reason = "cannot be written";
            return;
        }
        if (!observer.OnFrameAppended(++result.framesWritten)) {
            result.status = FrameEncodeStatus::Stopped;
            return;
        }
    }
}

void EncodeOnWorkers(CGifOutput& output, const std::vector<std::string>& frames,
                     const FrameEncodeSettings& s, IFrameEncodeObserver& observer, size_t lookAhead,
                     FrameEncodeResult& result) {
    // Work handed out but not yet appended is dropped once the encoding ends early.
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    std::deque<std::future<EncodedFrame>> pending;
    size_t next = 0;
    auto handOut = [&] {
        auto promise = std::make_shared<std::promise<EncodedFrame>>();
        pending.push_back(promise->get_future());
        auto task = [promise, abandoned, path = frames[next], w = s.width, h = s.height,
                     delay = s.delay, colour = observer.ColorMatching()] {
            promise->set_value(*abandoned ? EncodedFrame{"skipped", {}}
                                          : PrepareFrame(path, w, h, delay, colour));
        };
        ++next;
        if (!is5_RunAsync(task)) task();  // the kit stopped meanwhile: do it here
    };

    while (next < frames.size() && pending.size() < lookAhead) handOut();
    size_t appended = 0;
    while (!pending.empty()) {
        const EncodedFrame frame = pending.front().get();
        pending.pop_front();
        const std::string& path = frames[appended++];
        if (!frame.error.empty()) {
            result = {FrameEncodeStatus::FrameFailed, result.framesWritten, path, frame.error};
            break;
        }
        if (!is5_AddGIFFrameBlock(output.Gif(), frame.block)) {
            result.status = FrameEncodeStatus::OutputFailed;
            result.reason = "cannot be written";
            break;
        }
        if (!observer.OnFrameAppended(++result.framesWritten)) {
            result.status = FrameEncodeStatus::Stopped;
            break;
        }
        if (next < frames.size()) handOut();
    }
    *abandoned = true;
    for (std::future<EncodedFrame>& f : pending) f.wait();
}

}  // namespace

FrameEncodeResult EncodeFramesToGif(const std::string& outputPath,
                                    const std::vector<std::string>& framePaths,
                                    const FrameEncodeSettings& settings,
                                    IFrameEncodeObserver& observer) {
    FrameEncodeResult result;
    CGifOutput output;
    if (!output.Open(outputPath, settings, result.reason)) {
        result.status = FrameEncodeStatus::OutputFailed;
        return result;
    }
    const int32_t workers = settings.useKitWorkers ? is5_WorkerCount() : 0;
    if (workers > 1) {
        EncodeOnWorkers(output, framePaths, settings, observer,
                        static_cast<size_t>(workers) * kLookAheadPerWorker, result);
    } else {
        EncodeOnCallingThread(output, framePaths, settings, observer, result);
    }
    if (!output.Close() && result.status != FrameEncodeStatus::OutputFailed) {
        result.status = FrameEncodeStatus::OutputFailed;
        result.reason = "cannot be written";
    }
    return result;
}
