/*
 * Runs the stages in a fixed order: list the extracted frames, refuse fewer than two, offer the
 * selection if asked, read the list back, then encode. Each early return carries its own status,
 * and the ExtractionFailed ones a reason too. During encoding an observer turns the encoder's
 * callbacks into calls on the host, while cancelling travels separately through the token.
 */
#include "pipeline/assembly.h"

#include "pipeline/frame_encoder.h"
#include "pipeline/frame_list.h"
#include "pipeline/progress.h"

namespace {

// Moves the bar through its second half after each appended frame; the run's token stops the
// encoding before another frame, and before a finished GIF would take the destination's name.
class CAssemblyObserver : public IFrameEncodeObserver {
  public:
    CAssemblyObserver(IAssemblyHost& host, int totalFrames, int listedFrames)
        : m_host(host), m_nTotal(totalFrames), m_nListed(listedFrames) {}

    bool ColorMatching() override { return m_host.ColorMatching(); }

    bool OnFrameAppended(int framesWritten) override {
        m_host.SetProgress(EncodingPosition(framesWritten, m_nTotal));
        m_host.OnFrameEncoded(framesWritten, m_nListed);
        // Encoding is never stopped from here: cancelling goes through the token, which the
        // encoder is given beside this observer.
        return true;
    }

  private:
    IAssemblyHost& m_host;
    int m_nTotal;
    int m_nListed;
};

}  // namespace

RunResult AssembleGif(const AssemblyParams& params, IAssemblyHost& host,
                      const CCancelToken& cancel) {
    RunResult result;
    if (cancel.Cancelled()) {
        result.status = RunStatus::Cancelled;
        return result;
    }
    const FrameListWrite list = WriteFirstFrameList(params.framePattern, params.frameListPath);
    // Set before the failure test, so that a failed run also reports the count.
    result.totalFrames = list.m_nCount;
    if (list.m_failure) {
        result.status = RunStatus::ExtractionFailed;
        result.reason = list.m_failure->m_strText;
        return result;
    }
    if (result.totalFrames < 2) {
        result.status = RunStatus::ExtractionFailed;
        result.reason = result.totalFrames == 0
                            ? "The converter made no frame of the stretch."
                            : "The stretch gave only one frame, and a GIF needs two: choose a "
                              "longer stretch or more frames per second.";
        return result;
    }
    if (params.selectFrames && !host.SelectFrames(result.totalFrames)) {
        // A cancel also ends the choice.
        result.status = cancel.Cancelled() ? RunStatus::Cancelled : RunStatus::SelectionRefused;
        return result;
    }

    FrameEncodeSettings settings;
    settings.width = params.width;
    settings.height = params.height;
    settings.delay = params.delay;
    settings.loop = params.loop;
    settings.smaller = params.smaller;
    settings.maxBytes = params.maxBytes;
    // Read only after the selection, which may have rewritten the file: with 120 frames found and
    // 40 chosen, totalFrames stays 120 while frames holds 40.
    const std::optional<std::vector<std::string>> frames = ReadFrameList(params.frameListPath);
    if (!frames) {
        result.status = RunStatus::ExtractionFailed;
        result.reason = "The frame list cannot be read.";
        return result;
    }
    CAssemblyObserver observer(host, result.totalFrames, static_cast<int>(frames->size()));
    // Tells the host the listed count before the first frame is done.
    host.OnFrameEncoded(0, static_cast<int>(frames->size()));

    // Kept aside because the encoder's result replaces the whole of result, the count of found
    // frames included.
    const int totalFrames = result.totalFrames;
    result = params.maxBytes > 0
                 ? EncodeFramesWithinBudget(params.outputPath, *frames, settings, observer, cancel,
                                            params.budgetSizeChosen)
                 : EncodeFramesToGif(params.outputPath, *frames, settings, observer, cancel);
    result.totalFrames = totalFrames;
    return result;
}
