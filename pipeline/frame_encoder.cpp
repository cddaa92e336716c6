#include "pipeline/frame_encoder.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <future>
#include <memory>
#include <new>
#include <system_error>

#include "imaging/dither.h"
#include "imaging/gif_writer.h"
#include "imaging/io.h"
#include "imaging/kit.h"
#include "imaging/last_error.h"
#include "imaging/palette.h"
#include "imaging/quantize.h"
#include "imaging/read_image.h"
#include "pipeline/output_file.h"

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

ReducedFrame ReduceFrame(const std::string& path, int width, int height, bool colorMatching) {
    ReducedFrame frame;
    try {
        std::unique_ptr<CISIO> source = is5_OpenFileSource(path);
        if (!source) {
            frame.error = ReadFailure(is5_GetLastError());
            return frame;
        }
        int32_t w = 0, h = 0;
        // A frame of another size is refused from its header, before any of it is decoded.
        const Is5Pixels rgb = is5_ReadImageOfSize(source.get(), width, height, &w, &h);
        const int32_t readError = is5_GetLastError();
        const bool closed = is5_CloseSource(std::move(source)) == 1;
        if (readError == IS5_ERR_SIZE) {
            frame.error = "is " + SizeText(w, h) + ", not " + SizeText(width, height);
            return frame;
        }
        if (rgb.empty()) {
            frame.error = ReadFailure(readError);
            return frame;
        }
        if (!closed) {
            frame.error = "cannot be read";
            return frame;
        }
        frame.indices.resize(static_cast<size_t>(w) * h);
        frame.ownPalette = colorMatching;
        // A frame whose reduction failed carries the reason in frame.error and is never appended.
        if (!ReduceFrameColours(rgb.data(), w, h, colorMatching, frame.indices.data(),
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

    // Trailer, close, and the file put in place under its name; false with the reason when
    // any of it fails.
    bool Finish(std::string& reason) {
        const bool trailer = is5_DestroyMultiGIF(std::move(m_gif)) == 1;
        if (!m_dest->Close() || !trailer) {
            reason = WriteFailure();
            return false;
        }
        return m_file.Commit(reason);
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
            result.reason = output.WriteFailure();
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
            result.reason = output.WriteFailure();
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
    if (result.status == FrameEncodeStatus::Completed && !output.Finish(result.reason)) {
        result.status = FrameEncodeStatus::OutputFailed;
    }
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
