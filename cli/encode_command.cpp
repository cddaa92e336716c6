#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/cli.h"
#include "cli/interrupt.h"
#include "imaging/kit.h"
#include "pipeline/frame_encoder.h"
#include "pipeline/output_file.h"
#include "pipeline/play_timing.h"
#include "pipeline/settings.h"

namespace {

// The first frame sets the size of every frame, and nothing but its header vouches for that
// size: a few bytes of JPEG can claim 30000x30000 and take gigabytes and minutes to decode.
// 50 megapixels is more than an 8K video frame (33 megapixels) and keeps a frame's working
// memory (3 bytes of colour and 1 of index a pixel, 200 MB) within an ordinary machine's means.
constexpr int64_t kMaxFrameMegapixels = 50;

// The colour choice for every frame. Ctrl-C, SIGTERM and SIGHUP cancel the token the encoding
// looks at inside its loops.
class CColourObserver : public IFrameEncodeObserver {
  public:
    explicit CColourObserver(bool colorMatching) : m_bColorMatching(colorMatching) {}
    bool ColorMatching() override { return m_bColorMatching; }
    bool OnFrameAppended(int) override { return true; }

  private:
    bool m_bColorMatching;
};

// The first frame's size, from its header: it sets the GIF's logical screen and the size every
// frame must have.
bool FirstFrameSize(const std::string& path, int& width, int& height, std::string& reason) {
    int w = 0, h = 0;
    if (!ReadFrameSize(path, w, h, reason)) return false;
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    if (w > kMaxGifSide || h > kMaxGifSide) {
        reason = "is " + size + ", larger than a GIF can hold (65535 pixels a side)";
        return false;
    }
    if (int64_t{w} * h > kMaxFrameMegapixels * 1000 * 1000) {
        reason = "is " + size + ", more than the " + std::to_string(kMaxFrameMegapixels) +
                 " megapixels a frame may have";
        return false;
    }
    width = w;
    height = h;
    return true;
}

}  // namespace

void StartImagingWorkers(int threads) {
    if (is5_Initialize(threads) != 1) {
        PrintError("warning: no worker thread could be started; encoding on one thread");
    }
}

int RunEncode(const std::vector<std::string>& args) {
    const ParsedArgs<EncodeArgs> parsed = ParseEncodeArgs(args);
    if (const auto end = EndWithoutRun(parsed.m_bHelp, parsed.m_strError)) return *end;
    const EncodeArgs& a = parsed.m_args;

    if (const std::optional<std::string> problem = CheckOutputPath(a.output, a.frames)) {
        PrintError(*problem);
        return kExitUsage;
    }
    FrameEncodeSettings settings;
    std::string reason;
    if (!FirstFrameSize(a.frames[0], settings.width, settings.height, reason)) {
        PrintError(a.frames[0] + ": " + reason);
        return kExitFailed;
    }
    settings.frameDelays = std::make_shared<const std::vector<int32_t>>(
        FrameDelays(TimingAt(a.playFps), a.frames.size()));
    settings.loop = a.loop;
    const EncodingChoice choice = FoldedChoice(a.quality, a.smaller, a.colorMatching);
    settings.smaller = choice.smaller;
    settings.quality = choice.quality;
    settings.classic = choice.classic;
    settings.maxBytes = a.maxBytes;

    InstallInterruptHandler();
    StartImagingWorkers(a.threads);
    CColourObserver observer(a.colorMatching);
    const CCancelToken& cancel = InterruptToken();
    const RunResult result =
        a.maxBytes > 0 ? EncodeFramesWithinBudget(a.output, a.frames, settings, observer, cancel)
                       : EncodeFramesToGif(a.output, a.frames, settings, observer, cancel);
    is5_Shutdown();
    if (a.maxBytes > 0 && result.status == RunStatus::Succeeded) {
        ReportBudgetSize(result.width, result.height, result.quality, result.bytes);
    }

    // Frames given by name: a failure names the file, in the terse form scripts read.
    if (result.status == RunStatus::FrameFailed) {
        PrintError(result.failedFrame + ": " + result.reason + "; " + a.output +
                   " was not written");
    } else if (result.status == RunStatus::OutputFailed) {
        PrintError(a.output + ": " + result.reason);
    } else if (const std::optional<UserMessage> message =
                   RunMessage(result, a.output, a.maxBytes)) {
        PrintError(message->m_strText);
    }
    return ExitStatusFor(result.status);
}
