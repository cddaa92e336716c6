#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "imaging/io.h"
#include "imaging/kit.h"
#include "imaging/read_image.h"
#include "pipeline/frame_encoder.h"

namespace {

constexpr int kLargestGifSide = 65535;

struct EncodeArgs {
    std::string output;
    std::vector<std::string> frames;
    int playFps = 10;
    bool loop = true;
    bool fixedPalette = false;
    int threads = 0;  // all cores
};

class CQuietObserver : public IFrameEncodeObserver {
  public:
    explicit CQuietObserver(bool colorMatching) : m_bColorMatching(colorMatching) {}
    bool ColorMatching() override { return m_bColorMatching; }
    bool OnFrameAppended(int) override { return true; }

  private:
    bool m_bColorMatching;
};

// Reads the first frame's size: it sets the GIF's logical screen.
bool FirstFrameSize(const std::string& path, int& width, int& height, std::string& reason) {
    std::unique_ptr<CISIO> source = is5_OpenFileSource(path);
    if (!source) {
        reason = "cannot be opened";
        return false;
    }
    int32_t w = 0, h = 0;
    const bool read = !is5_ReadImage(source.get(), &w, &h, 0, 0).empty();
    is5_CloseSource(std::move(source));
    if (!read) {
        reason = "cannot be decoded";
        return false;
    }
    if (w > kLargestGifSide || h > kLargestGifSide) {
        reason = "is larger than a GIF can hold (65535 pixels a side)";
        return false;
    }
    width = w;
    height = h;
    return true;
}

}  // namespace

int RunEncode(const std::vector<std::string>& args) {
    EncodeArgs a;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            a.frames.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(UsageText(), stdout);
            return kExitOk;
        } else if (arg == "-o" || arg == "--output") {
            if (!hasValue) return UsageError(arg + " needs a file name");
            a.output = args[++i];
        } else if (arg == "--play-fps") {
            if (!hasValue || !ParseNumberArg(args[++i], 1, 20, a.playFps)) {
                return UsageError("--play-fps takes a whole number from 1 to 20");
            }
        } else if (arg == "--threads") {
            if (!hasValue || !ParseThreadsArg(args[++i], a.threads)) {
                return UsageError("--threads takes a whole number from 1 to 1024");
            }
        } else if (arg == "--no-loop") {
            a.loop = false;
        } else if (arg == "--fixed-palette") {
            a.fixedPalette = true;
        } else {
            return UsageError("unknown option '" + arg + "'");
        }
    }
    if (a.output.empty()) return UsageError("no output file (-o OUTPUT.gif)");
    if (a.frames.empty()) return UsageError("no frames to encode");

    FrameEncodeSettings settings;
    std::string reason;
    if (!FirstFrameSize(a.frames[0], settings.width, settings.height, reason)) {
        PrintError(a.frames[0] + ": " + reason);
        return kExitFailed;
    }
    settings.delay = 100 / a.playFps;
    settings.loop = a.loop;

    is5_Initialize(a.threads);
    CQuietObserver observer(!a.fixedPalette);
    const FrameEncodeResult result = EncodeFramesToGif(a.output, a.frames, settings, observer);
    is5_Shutdown();

    switch (result.status) {
        case FrameEncodeStatus::Completed:
        case FrameEncodeStatus::Stopped:
            return kExitOk;
        case FrameEncodeStatus::OutputFailed:
            PrintError(a.output + ": " + result.reason);
            return kExitFailed;
        case FrameEncodeStatus::FrameFailed:
            PrintError(result.failedFrame + ": " + result.reason + "; " + a.output + " holds the " +
                       std::to_string(result.framesWritten) + " frame(s) before it");
            return kExitFailed;
    }
    return kExitFailed;
}
