#include "pipeline/conversion.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "converter/commands.h"
#include "pipeline/estimate.h"
#include "pipeline/output_file.h"
#include "pipeline/progress.h"
#include "platform/guid.h"

namespace {

const char kError[] = "Error";

UserMessage ProbeMessage(const ProbeOutcome& outcome) {
    if (outcome.m_bCancelled) return {"Cancelled!", "Info"};
    if (!outcome.m_bConverterStarted) return {"Failed to check file!", kError};
    if (!outcome.m_result.Loaded()) return {"Failed to load!", kError};
    return {"Source video loaded!", "Success"};
}

RunStatus StatusOf(AssemblyOutcome outcome) {
    switch (outcome) {
        case AssemblyOutcome::Succeeded:
            return RunStatus::Succeeded;
        case AssemblyOutcome::Cancelled:
            return RunStatus::Cancelled;
        case AssemblyOutcome::ExtractionFailed:
            return RunStatus::ExtractionFailed;
        case AssemblyOutcome::SelectionRefused:
            return RunStatus::SelectionRefused;
        case AssemblyOutcome::OutputFailed:
            return RunStatus::OutputFailed;
        case AssemblyOutcome::FrameFailed:
            return RunStatus::FrameFailed;
    }
    return RunStatus::ExtractionFailed;
}

// The assembly's view of the conversion: its cancel flag, the live colour switch, the bar and
// the frame chooser.
class CConversionAssemblyHost : public IAssemblyHost {
  public:
    CConversionAssemblyHost(const CConversion& conversion, const ConversionSettings& settings,
                            IRunProgress& progress, IFrameChooser& chooser, const RunPaths& paths)
        : m_conversion(conversion),
          m_settings(settings),
          m_progress(progress),
          m_chooser(chooser),
          m_paths(paths) {}

    bool IsCancelled() override { return m_conversion.Cancelled(); }
    void SetProgress(int position) override { m_progress.SetProgress(position); }
    void OnFrameEncoded(int written, int listed) override {
        m_progress.ReportStep(RunStage::Encoding, written, listed);
    }
    void PumpOneMessage() override { m_progress.PumpOneMessage(); }
    bool SelectFrames(int total) override {
        return m_chooser.ChooseFrames(m_paths.m_strFramePattern, m_paths.m_strFrameListPath, total);
    }
    bool ColorMatching() override { return m_settings.m_bHighQualityColorMatching; }

  private:
    const CConversion& m_conversion;
    const ConversionSettings& m_settings;
    IRunProgress& m_progress;
    IFrameChooser& m_chooser;
    const RunPaths& m_paths;
};

}  // namespace

std::optional<UserMessage> RunMessage(RunStatus status, const AssemblyResult& assembly,
                                      const std::string& outputPath) {
    const std::string reason = assembly.reason.empty() ? "" : "\r\n\r\n" + assembly.reason;
    switch (status) {
        case RunStatus::Succeeded:
        case RunStatus::SelectionRefused:
            return std::nullopt;
        case RunStatus::Cancelled:
            return UserMessage{"Cancelled!", "Info"};
        case RunStatus::NotStarted:
            return UserMessage{"Failed to start the converter!", kError};
        case RunStatus::ExtractionFailed:
            return UserMessage{"Failed to extract frames from source video!" + reason, kError};
        case RunStatus::OutputFailed:
            return UserMessage{
                "Failed to write the GIF file!\r\n\r\n" + outputPath + " " + assembly.reason,
                kError};
        case RunStatus::FrameFailed:
            return UserMessage{"Failed to encode the frames into GIF!\r\n\r\n" +
                                   assembly.failedFrame + " " + assembly.reason + ".\r\n" +
                                   outputPath + " was not written.",
                               kError};
    }
    return std::nullopt;
}

CConversion::CConversion(std::string converterPath, std::string tempFolder, std::string previewPath,
                         IRedirectOwner& pump, IConversionPrompts& prompts, IRunProgress& progress,
                         IFrameChooser& chooser, IConversionEvents& events)
    : m_strConverterPath(std::move(converterPath)),
      m_strTempFolder(std::move(tempFolder)),
      m_strPreviewPath(std::move(previewPath)),
      m_prompts(prompts),
      m_progress(progress),
      m_chooser(chooser),
      m_events(events),
      m_runner(pump) {
    // What runs killed outright (or a machine that went down) left behind.
    if (!m_strTempFolder.empty()) RemoveStaleWorkFolders(m_strTempFolder);
}

CConversion::~CConversion() { m_runner.Stop(); }

bool CConversion::StartProbe(const std::string& sourcePath) {
    m_bCancelled = false;
    ProbeOutcome outcome;
    if (!SourceIsRegularFile(sourcePath)) {
        outcome.m_bConverterStarted = true;
        outcome.m_result.m_failure = ProbeFailure::NotAFile;
        m_source = SourceInfo();
    }
    if (outcome.m_result.Loaded() && !m_strPreviewPath.empty()) {
        std::remove(m_strPreviewPath.c_str());
        const ConverterCommand command =
            BuildProbeCommand(m_strConverterPath, sourcePath, m_strPreviewPath);
        if (m_runner.Start(command.args, command.text, RedirectMode::Collect)) {
            m_strProbeInput = ConverterInputArg(sourcePath);
            m_source.m_strPath = sourcePath;
            m_stage = Stage::Probing;
            return true;
        }
    }
    // Without a temporary folder there is nowhere to put the preview: the probe cannot run.
    outcome.m_message = ProbeMessage(outcome);
    m_events.OnProbeFinished(outcome);
    return false;
}

void CConversion::OnProbeDone() {
    m_runner.Stop();
    m_stage = Stage::Idle;
    ProbeOutcome outcome;
    outcome.m_bConverterStarted = true;
    outcome.m_bCancelled = m_bCancelled;
    if (!m_bCancelled) {
        outcome.m_result = EvaluateProbe(m_runner.Collected(), m_strPreviewPath, m_strProbeInput);
    }
    if (outcome.Loaded()) {
        m_source.m_strFormat = outcome.m_result.m_strFormat;
        m_source.m_nTenths = outcome.m_result.m_nTenths;
        m_source.m_nWidth = outcome.m_result.m_nWidth;
        m_source.m_nHeight = outcome.m_result.m_nHeight;
    } else {
        m_source = SourceInfo();
    }
    outcome.m_message = ProbeMessage(outcome);
    m_events.OnProbeFinished(outcome);
}

SettingsVerdict CConversion::ConfirmSettings(const ConversionSettings& settings) {
    SettingsVerdict verdict = SettingsVerdict::Accepted;
    const std::vector<ValidationStep> steps =
        ValidateSettings(TrimWhiteSpace(settings.m_strSourcePath), settings.m_nOutputWidth,
                         settings.m_nOutputHeight, settings.m_nStartTenths, settings.m_nEndTenths);
    const bool accepted = ::ConfirmSettings(steps, [&](const ValidationStep& step) {
        if (step.m_kind == ValidationStep::Kind::Refusal) {
            m_prompts.Tell(step.m_message);
            verdict = SettingsVerdict::Refused;
            return false;
        }
        if (m_prompts.Ask(step.m_message)) return true;
        verdict = SettingsVerdict::Declined;
        return false;
    });
    return accepted ? SettingsVerdict::Accepted : verdict;
}

PrepareResult CConversion::PrepareRun(const ConversionSettings& settings) {
    m_settings = settings;
    m_settings.m_nOutputTenths = settings.m_nEndTenths - settings.m_nStartTenths;
    // The frame list holds one path a line.
    if (m_strTempFolder.find_first_of("\r\n") != std::string::npos) {
        m_prompts.Tell(
            {"Kelvara's private folder has a line break in its name, which the frame "
             "list cannot hold:\r\n\r\n" +
                 m_strTempFolder + "\r\n\r\nSet XDG_CACHE_HOME to a folder without one.",
             kError});
        return PrepareResult::Refused;
    }
    if (const std::optional<std::string> refusal =
            CheckOutputPath(settings.m_strOutputPath, {m_source.m_strPath})) {
        m_prompts.Tell({*refusal, "Warning"});
        return PrepareResult::Refused;
    }
    // No random GUID or no folder for it: the run must not start (its clean-up would work on a
    // folder that is not its own).
    std::string guid;
    if (!NewGuidText(guid) || !(m_workFolder = CreateWorkFolder(m_strTempFolder, guid))) {
        m_prompts.Tell({"Failed to create the work folder!", kError});
        return PrepareResult::Failed;
    }
    m_bCancelled = false;
    m_stage = Stage::Prepared;
    return PrepareResult::Ready;
}

bool CConversion::StartExtraction() {
    if (m_stage != Stage::Prepared) return false;
    m_bBudgetSized = false;
    m_frameSize = {m_settings.m_nOutputWidth, m_settings.m_nOutputHeight};
    // With a size budget, a few sample frames choose the size first: the frames are then made
    // at that size, and a budget no size can meet is refused before the long work.
    const bool sizing = m_settings.m_nMaxBytes > 0;
    const ConverterCommand command =
        sizing ? BuildSamplesCommand(m_strConverterPath, m_source, m_settings,
                                     m_workFolder->Paths().m_strWorkFolder)
               : FramesCommand();
    if (!m_runner.Start(command.args, command.text,
                        sizing ? RedirectMode::Discard : RedirectMode::Progress)) {
        FinishRun({RunStatus::NotStarted, {}, std::nullopt});
        return false;
    }
    m_stage = sizing ? Stage::Sizing : Stage::Extracting;
    if (sizing) m_progress.ReportStep(RunStage::Sizing, 0, 0);
    return true;
}

ConverterCommand CConversion::FramesCommand() const {
    return BuildExtractionCommand(
        m_strConverterPath, m_source.m_strPath, m_source.m_strFormat, m_settings.m_strGrabFps,
        m_settings.m_bHighQualityDetail, m_settings.m_nStartTenths, m_settings.m_nOutputTenths,
        m_frameSize.width, m_frameSize.height, m_workFolder->Paths().m_strFramePattern);
}

void CConversion::OnSamplesDone(intptr_t exitStatus) {
    m_runner.Stop();
    if (m_bCancelled) {
        FinishRun({RunStatus::Cancelled, {}, std::nullopt});
        return;
    }
    // Without samples the size is chosen from the run's own frames, after the extraction.
    if (exitStatus == 0) {
        const FrameEncodeResult choice =
            ChooseBudgetSizeFromSamples(m_workFolder->Paths().m_strWorkFolder, m_settings);
        if (choice.status == FrameEncodeStatus::TooLarge) {
            RunOutcome outcome{RunStatus::OutputFailed, {}, std::nullopt};
            outcome.m_assembly.reason = choice.reason;
            FinishRun(std::move(outcome));
            return;
        }
        if (choice.status == FrameEncodeStatus::Completed) {
            m_frameSize = {choice.width, choice.height};
            m_bBudgetSized = true;
        }
    }
    const ConverterCommand command = FramesCommand();
    if (!m_runner.Start(command.args, command.text, RedirectMode::Progress)) {
        FinishRun({RunStatus::NotStarted, {}, std::nullopt});
        return;
    }
    m_stage = Stage::Extracting;
}

void CConversion::Cancel() {
    m_bCancelled = true;
    m_runner.KillChild();
    // Nothing has happened yet that the user would need to hear about.
    if (m_stage == Stage::Prepared) FinishRun({RunStatus::Cancelled, {}, std::nullopt}, false);
}

void CConversion::OnRunnerMessage(uint32_t message, intptr_t lParam) {
    if (message == WM_CONVERTER_PROGRESS) {
        if (m_stage != Stage::Extracting || m_bCancelled) return;
        // The converter reports whole seconds; the stretch is measured in tenths.
        const int position =
            ExtractionPosition(static_cast<int32_t>(lParam) * 10, m_settings.m_nOutputTenths);
        if (position > 0) m_progress.SetProgress(position);
        const ExtractionStep step =
            ExtractionFrames(static_cast<int32_t>(lParam) * 10, m_settings.m_nOutputTenths,
                             ParseFrameRate(m_settings.m_strGrabFps));
        m_progress.ReportStep(RunStage::Extracting, step.m_nFrame, step.m_nTotal);
    } else if (message == WM_CONVERTER_DONE) {
        if (m_stage == Stage::Probing) {
            OnProbeDone();
        } else if (m_stage == Stage::Sizing) {
            OnSamplesDone(lParam);
        } else if (m_stage == Stage::Extracting) {
            OnExtractionDone(lParam);
        }
    }
}

void CConversion::OnExtractionDone(intptr_t exitStatus) {
    m_runner.Stop();
    if (m_bCancelled) {
        FinishRun({RunStatus::Cancelled, {}, std::nullopt});
        return;
    }
    // Frames of a converter that failed or was killed may stop anywhere: they are not a GIF.
    if (exitStatus != 0) {
        RunOutcome outcome{RunStatus::ExtractionFailed, {}, std::nullopt};
        outcome.m_assembly.reason =
            exitStatus >= kExitedBySignal
                ? "The converter was ended by signal " +
                      std::to_string(exitStatus - kExitedBySignal) + "."
                : "The converter ended with exit status " + std::to_string(exitStatus) + ".";
        FinishRun(std::move(outcome));
        return;
    }
    m_stage = Stage::Assembling;
    const RunPaths& paths = m_workFolder->Paths();
    AssemblyParams params;
    params.outputPath = m_settings.m_strOutputPath;
    params.framePattern = paths.m_strFramePattern;
    params.frameListPath = paths.m_strFrameListPath;
    params.width = m_frameSize.width;
    params.height = m_frameSize.height;
    params.delay = FrameDelay(PlayRate(m_settings.m_strPlayFps, m_settings.m_strGrabFps));
    params.loop = m_settings.m_bLoop;
    params.selectFrames = m_settings.m_bSelectFrames;
    params.smaller = m_settings.m_smaller;
    params.maxBytes = m_settings.m_nMaxBytes;
    params.budgetSizeChosen = m_bBudgetSized;
    CConversionAssemblyHost host(*this, m_settings, m_progress, m_chooser, paths);
    const AssemblyResult assembly = AssembleGif(params, host);
    FinishRun({StatusOf(assembly.outcome), assembly, std::nullopt});
}

void CConversion::FinishRun(RunOutcome outcome, bool tell) {
    m_workFolder.reset();  // removes the folder
    m_stage = Stage::Idle;
    if (tell) {
        outcome.m_message =
            RunMessage(outcome.m_status, outcome.m_assembly, m_settings.m_strOutputPath);
    }
    m_events.OnRunFinished(outcome);
}
