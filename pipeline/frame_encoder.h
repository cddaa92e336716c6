// Encodes a list of JPEG (or PPM) frame files into one GIF file: each frame is decoded, reduced
// to 256 colours (a palette of its own, or dithered onto the fixed palette, which is the global
// colour table) and appended with the same delay. With the imaging kit's workers, upcoming
// frames are prepared in parallel and appended strictly in list order; the file is the same
// byte for byte as the one written on the calling thread alone.
#pragma once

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

struct FrameEncodeSettings {
    int width = 0;  // every frame must have this size; it is also the logical screen
    int height = 0;
    int delay = 10;             // hundredths of a second
    bool loop = true;           // write the looping extension (repeat forever)
    bool useKitWorkers = true;  // prepare frames on the kit's workers when it has more than one
};

enum class FrameEncodeStatus {
    Completed,     // every frame appended
    Stopped,       // the observer asked to stop
    OutputFailed,  // the output file could not be created or written
    FrameFailed,   // a frame could not be read, or has another size
};

struct FrameEncodeResult {
    FrameEncodeStatus status = FrameEncodeStatus::Completed;
    int framesWritten = 0;
    std::string failedFrame;  // with FrameFailed: the frame's path
    std::string reason;       // with FrameFailed or OutputFailed: what went wrong, for people
};

// Writes the GIF; whatever ends the encoding, the file is closed with its trailer and holds
// the frames appended so far.
FrameEncodeResult EncodeFramesToGif(const std::string& outputPath,
                                    const std::vector<std::string>& framePaths,
                                    const FrameEncodeSettings& settings,
                                    IFrameEncodeObserver& observer);
