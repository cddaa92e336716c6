// Encodes a list of JPEG (or PPM) frame files into one GIF file: each frame is decoded, reduced
// to 256 colours (a palette of its own, or dithered onto the fixed palette, which is the global
// colour table) and appended with the same delay. With the imaging kit's workers, upcoming
// frames are prepared in parallel and appended strictly in list order; the file is the same
// byte for byte as the one written on the calling thread alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IFrameEncodeObserver {
  public:
    virtual ~IFrameEncodeObserver() = default;
    // "Super High Quality Color Matching" for the next frame handed out.
    virtual bool ColorMatching() = 0;
    // Called on the calling thread after each appended frame; false stops the encoding.
    virtual bool OnFrameAppended(int framesWritten) = 0;
};

// "Smaller file": after the first frame, each frame stores only the rectangle that differs from
// what a viewer shows, unchanged pixels transparent. Lossless shows every frame exactly as the
// normal output does; Lossy also keeps colours a viewer can hardly tell apart, reuses the
// previous frame's palette while it still fits and maps colours without dithering, so still
// parts stay still.
enum class SmallerLevel { Off, Lossless, Lossy };

struct FrameEncodeSettings {
    int width = 0;  // every frame must have this size; it is also the logical screen
    int height = 0;
    int delay = 10;             // hundredths of a second
    bool loop = true;           // write the looping extension (repeat forever)
    bool useKitWorkers = true;  // prepare frames on the kit's workers when it has more than one
    SmallerLevel smaller = SmallerLevel::Off;
};

enum class FrameEncodeStatus {
    Completed,     // every frame appended, and the file saved under its name
    Stopped,       // the observer asked to stop
    OutputFailed,  // the output file could not be created, written or saved
    FrameFailed,   // a frame could not be read or reduced, or has another size
};

struct FrameEncodeResult {
    FrameEncodeStatus status = FrameEncodeStatus::Completed;
    int framesWritten = 0;    // frames appended before the end; kept only when Completed
    std::string failedFrame;  // with FrameFailed: the frame's path
    std::string reason;       // with FrameFailed or OutputFailed: what went wrong, for people
};

// Writes the GIF as a new file in the folder of outputPath, which takes that name only once
// every frame is appended and the file is complete. Whatever else ends the encoding (a stop, a
// frame or the output failing, a full disk), nothing is left behind and a file already there
// is untouched. Every frame's size is checked from its header before it is decoded.
[[nodiscard]] FrameEncodeResult EncodeFramesToGif(const std::string& outputPath,
                                                  const std::vector<std::string>& framePaths,
                                                  const FrameEncodeSettings& settings,
                                                  IFrameEncodeObserver& observer);

// The size a frame's header gives, read without decoding the frame; false with the reason, as
// FrameEncodeResult gives it, when the frame cannot be opened or its header cannot be read.
[[nodiscard]] bool ReadFrameSize(const std::string& path, int& width, int& height,
                                 std::string& reason);

// Reduces a decoded frame (rows of 3 * width bytes, red first) to width * height indices, as
// the encoder does: onto a palette of its own, written to `palette` (1024 bytes), with colour
// matching; otherwise dithered onto the fixed palette. False, with the reason, when the
// reduction fails; the indices are then not to be used.
[[nodiscard]] bool ReduceFrameColours(const uint8_t* rgb, int width, int height, bool colorMatching,
                                      uint8_t* indices, uint8_t* palette, std::string& reason);
