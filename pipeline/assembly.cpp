#include "pipeline/assembly.h"

#include <cstdint>
#include <cstdio>

#include "pipeline/frame_encoder.h"
#include "pipeline/frame_list.h"
#include "pipeline/progress.h"
#include "pipeline/work_folder.h"

namespace {

// Moves the bar through its second half after each appended frame and notices a cancel.
class CAssemblyObserver : public IFrameEncodeObserver {
  public:
    CAssemblyObserver(IAssemblyHost& host, int totalFrames) : m_host(host), m_nTotal(totalFrames) {}

    bool ColorMatching() override { return m_host.ColorMatching(); }

    bool OnFrameAppended(int framesWritten) override {
        // The k-th frame lands at (n + k) * 100 / 2n: the first just past 50, the n-th at 100.
        const int64_t position =
            (int64_t{m_nTotal} + framesWritten) * 100 / (2 * int64_t{m_nTotal});
        if (m_host.IsCancelled()) return false;
        m_host.SetProgress(static_cast<int>(position));
        m_host.PumpOneMessage();
        return true;
    }

  private:
    IAssemblyHost& m_host;
    int m_nTotal;
};

// The work folder belongs to the run alone: it goes at every end of the assembly.
class CWorkFolderCleanup {
  public:
    explicit CWorkFolderCleanup(const std::string& folder) : m_strFolder(folder) {}
    ~CWorkFolderCleanup() { DeleteWorkFolder(m_strFolder); }
    CWorkFolderCleanup(const CWorkFolderCleanup&) = delete;
    CWorkFolderCleanup& operator=(const CWorkFolderCleanup&) = delete;

  private:
    std::string m_strFolder;
};

}  // namespace

AssemblyResult AssembleGif(const AssemblyParams& params, IAssemblyHost& host) {
    const CWorkFolderCleanup cleanup(params.workFolder);
    AssemblyResult result;
    if (host.IsCancelled()) {
        result.outcome = AssemblyOutcome::Cancelled;
        return result;
    }
    // The user has agreed to replace it in the save dialog.
    std::remove(params.outputPath.c_str());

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
    if (params.selectFrames) host.SelectFrames(result.totalFrames);

    FrameEncodeSettings settings;
    settings.width = params.width;
    settings.height = params.height;
    settings.delay = params.delay;
    settings.loop = params.loop;
    CAssemblyObserver observer(host, result.totalFrames);

    const std::optional<std::vector<std::string>> frames = ReadFrameList(params.frameListPath);
    if (!frames) {
        result.outcome = AssemblyOutcome::ExtractionFailed;
        result.reason = "The frame list cannot be read.";
        return result;
    }

    const FrameEncodeResult encoded =
        EncodeFramesToGif(params.outputPath, *frames, settings, observer);
    result.framesWritten = encoded.framesWritten;
    result.reason = encoded.reason;
    switch (encoded.status) {
        case FrameEncodeStatus::Completed:
            // A cancel handled in the pump after the last frame still ends the run as cancelled.
            result.outcome =
                host.IsCancelled() ? AssemblyOutcome::Cancelled : AssemblyOutcome::Succeeded;
            break;
        case FrameEncodeStatus::Stopped:
            result.outcome = AssemblyOutcome::Cancelled;
            break;
        case FrameEncodeStatus::OutputFailed:
            result.outcome = AssemblyOutcome::OutputFailed;
            break;
        case FrameEncodeStatus::FrameFailed:
            result.outcome = AssemblyOutcome::FrameFailed;
            result.failedFrame = encoded.failedFrame;
            break;
    }
    return result;
}
