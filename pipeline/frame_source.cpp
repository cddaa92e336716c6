/*
 * Turns one frame file into the 256-colour indices a GIF stores. ReduceFrame runs the whole path:
 * DecodeFrame opens the file, checks the picture's size and resamples it where needed, then
 * ReduceFrameColours maps the pixels onto a palette of the frame's own or the shared fixed one. A
 * failure travels back as a short reason, mostly chosen from the imaging operations' last error
 * code, which therefore has to be fetched before another operation runs.
 */
#include "pipeline/frame_source.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "imaging/dither.h"
#include "imaging/io.h"
#include "imaging/last_error.h"
#include "imaging/quantize.h"
#include "imaging/resize.h"

namespace {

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

// The picture of width x height resampled to the GIF's size (a copy when that is its size);
// empty with the reason when memory cannot be had.
Is5Pixels Resampled(const Is5Pixels& rgb, int width, int height, const FrameEncodeSettings& s,
                    std::string& error) {
    if (width == s.width && height == s.height) return rgb;
    // Widened before the multiplication, so that a large width times height does not overflow int.
    Is5Pixels resized(static_cast<size_t>(s.width) * s.height * 3);
    if (is5_ResizeImage(rgb.data(), width, height, width * 3, resized.data(), s.width, s.height,
                        s.width * 3, 3, 1, 0) != 1) {
        error = kOutOfMemory;
        return {};
    }
    return resized;
}

}  // namespace

int64_t FrameBytesInFlight(const FrameEncodeSettings& s) {
    // The larger of each dimension counts, so frame sizes left at 0 fall back to the GIF's.
    const int64_t frame =
        int64_t{std::max(s.frameWidth, s.width)} * std::max(s.frameHeight, s.height);
    const int64_t gif = int64_t{s.width} * s.height;
    // For 640x360 frames and a GIF of that size: 691200 bytes decoded, nothing for resampling,
    // 576000 for indices and compressed bytes, 1267200 in all. Lossless doubles that to 2534400;
    // Lossy adds a second 691200 before doubling, 3916800.
    const int64_t whole = frame * 3 + (frame == gif ? 0 : gif * 3) + gif * 5 / 2;
    switch (s.smaller) {
        case SmallerLevel::Off:
            return whole;
        case SmallerLevel::Lossless:
            return 2 * whole;
        case SmallerLevel::Lossy:
            return 2 * (whole + gif * 3);
    }
    // Reached only when s.smaller holds none of the three levels; it then counts as Lossless.
    return 2 * whole;
}

std::string SizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// `error` must be empty on entry when a file is read: the check after the close takes any text in
// it for a failure and drops the picture.
Is5Pixels DecodeFrame(const std::string& path, const FrameEncodeSettings& s, std::string& error,
                      const Is5Pixels* decoded) {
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
    // Fetched before the source is closed, so that the code is still the one the read left.
    const int32_t readError = is5_GetLastError();
    const bool closed = is5_CloseSource(std::move(source)) == 1;
    if (readError == IS5_ERR_SIZE) {
        error = "is " + SizeText(w, h) + ", not " + SizeText(width, height);
    } else if (rgb.empty()) {
        // The read's own failure goes before a failed close, being the more exact reason.
        error = ReadFailure(readError);
    } else if (!closed) {
        error = "cannot be read";
    }
    if (!error.empty()) return {};
    // Returned from here because Resampled would make a second copy of the whole picture.
    if (width == s.width && height == s.height) return rgb;
    return Resampled(rgb, width, height, s, error);
}

ReducedFrame ReduceFrame(const std::string& path, const FrameEncodeSettings& s, bool colorMatching,
                         const Is5Pixels* decoded) {
    ReducedFrame frame;
    const int width = s.width, height = s.height;
    // Running out of memory while decoding or reducing becomes this frame's error instead of an
    // exception that leaves the function.
    try {
        const Is5Pixels rgb = DecodeFrame(path, s, frame.error, decoded);
        if (rgb.empty()) return frame;
        frame.indices.resize(static_cast<size_t>(width) * height);
        // Without colour matching the frame's palette stays all zeros, and this flag tells CallFor
        // not to pass it on.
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

bool ReadFrameSize(const std::string& path, int& width, int& height, std::string& reason) {
    std::unique_ptr<CISIO> source = is5_OpenFileSource(path);
    if (!source) {
        reason = ReadFailure(is5_GetLastError());
        return false;
    }
    int32_t w = 0, h = 0;
    const bool read = is5_ReadImageSize(source.get(), &w, &h) == 1;
    const int32_t readError = is5_GetLastError();
    // The close runs whether or not the size was read, but its failure is reported only after a
    // good read; otherwise the read's reason below stands. Width and height are set on success
    // alone.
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
    // Rows are packed without padding: width * 3 bytes of colour in, width indices out. `palette`
    // is filled only with colour matching; the other branch dithers onto kFixedPalette and leaves
    // it untouched.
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
