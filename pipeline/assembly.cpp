#include "pipeline/assembly.h"

#include "pipeline/frame_encoder.h"
#include "pipeline/frame_list.h"
#include "pipeline/progress.h"

namespace {

// Moves the bar through its second half after each appended frame and notices a cancel.
class CAssemblyObserver : public IFrameEncodeObserver {
  public:
    CAssemblyObserver(IAssemblyHost& host, int totalFrames, int listedFrames)
        : m_host(host), m_nTotal(totalFrames), m_nListed(listedFrames) {}

    bool ColorMatching() override { return m_host.ColorMatching(); }

    bool OnFrameAppended(int framesWritten) override {
        if (m_host.IsCancelled()) return false;
        m_host.SetProgress(EncodingPosition(framesWritten, m_nTotal));
        m_host.OnFrameEncoded(framesWritten, m_nListed);
        m_host.PumpOneMessage();
        // A Cancel handled in the pump stops the run before another frame, and before a
        // finished GIF would take the destination's name.
        return !m_host.IsCancelled();
    }

  private:
    IAssemblyHost& m_host;
    int m_nTotal;
    int m_nListed;
};

}  // namespace

AssemblyResult AssembleGif(const AssemblyParams& params, IAssemblyHost& host) {
    AssemblyResult result;
    if (host.IsCancelled()) {
        result.outcome = AssemblyOutcome::Cancelled;
        return result;
    }
    const FrameListWrite list = WriteFirstFrameList(params.framePattern, params.frameListPath);
    result.totalFrames = list.m_nCount;
    if (list.m_failure) {
        result.outcome = AssemblyOutcome::ExtractionFailed;
        result.reason = list.m_failure->m_strText;
        return result;
    }
    if (result.totalFrames < 2) {
        result.outcome = AssemblyOutcome::ExtractionFailed;
        return result;
    }
    if (params.selectFrames && !host.SelectFrames(result.totalFrames)) {
        result.outcome = AssemblyOutcome::SelectionRefused;
        return result;
    }

    FrameEncodeSettings settings;
    settings.width = params.width;
    settings.height = params.height;
    settings.delay = params.delay;
    settings.loop = params.loop;
    settings.smaller = params.smaller;
    const std::optional<std::vector<std::string>> frames = ReadFrameList(params.frameListPath);
    if (!frames) {
        result.outcome = AssemblyOutcome::ExtractionFailed;
        result.reason = "The frame list cannot be read.";
        return result;
    }
    CAssemblyObserver observer(host, result.totalFrames, static_cast<int>(frames->size()));
    host.OnFrameEncoded(0, static_cast<int>(frames->size()));

    const FrameEncodeResult encoded =
        params.maxBytes > 0
            ? EncodeFramesWithinBudget(params.outputPath, *frames, settings, params.maxBytes,
                                       observer, params.budgetSizeChosen)
            : EncodeFramesToGif(params.outputPath, *frames, settings, observer);
    result.width = encoded.width;
    result.height = encoded.height;
    result.bytes = encoded.bytes;
    result.framesWritten = encoded.framesWritten;
    result.reason = encoded.reason;
    switch (encoded.status) {
        case FrameEncodeStatus::Completed:
            result.outcome = AssemblyOutcome::Succeeded;
            break;
        case FrameEncodeStatus::Stopped:
            result.outcome = AssemblyOutcome::Cancelled;
            break;
        case FrameEncodeStatus::OutputFailed:
        case FrameEncodeStatus::TooLarge:
            result.outcome = AssemblyOutcome::OutputFailed;
            break;
        case FrameEncodeStatus::FrameFailed:
            result.outcome = AssemblyOutcome::FrameFailed;
            result.failedFrame = encoded.failedFrame;
            break;
    }
    return result;
}
