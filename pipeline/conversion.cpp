#include "pipeline/conversion.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "converter/commands.h"
#include "converter/redirect.h"
#include "pipeline/edits.h"
#include "pipeline/estimate.h"
#include "pipeline/output_file.h"
#include "pipeline/progress.h"
#include "platform/guid.h"
#include "platform/paths.h"

namespace {

const char kError[] = "Error";

UserMessage ProbeMessage(const ProbeOutcome& outcome) {
    if (outcome.m_bCancelled) return {"Cancelled!", "Info"};
    if (!outcome.m_bConverterStarted) {
        return {"Failed to check file!\n\n" + outcome.m_strWhyNotChecked, kError};
    }
    if (!outcome.m_result.Loaded()) {
        return {"Failed to load!\n\n" + ProbeFailureReason(outcome.m_result), kError};
    }
    return {"Source video loaded!", "Success"};
}

// Why the private folder cannot take the preview, when it cannot: it is tried with a file of
// that name, made and removed (never through a link).
std::optional<std::string> PreviewProblem(const std::string& previewPath) {
    if (previewPath.empty()) {
        return "Kelvara's private folder cannot be used: " + TempFolderProblem();
    }
    const int fd =
        open(previewPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const std::string folder = previewPath.substr(0, previewPath.rfind('/') + 1);
        return "Kelvara's private folder " + folder +
               " cannot be written: " + std::system_category().message(errno) + ".";
    }
    close(fd);
    std::remove(previewPath.c_str());
    return std::nullopt;
}

RunResult Ended(RunStatus status, std::string reason = {}) {
    RunResult result;
    result.status = status;
    result.reason = std::move(reason);
    return result;
}

// The assembly's view of the run: its token, the live colour switch, the bar and the frame
// choice, all on the job thread.
class CConversionAssemblyHost : public IAssemblyHost {
  public:
    CConversionAssemblyHost(IConversionEvents& events, const CCancelToken& cancel,
                            const std::atomic<bool>& colorMatching, FrameChoice choice)
        : m_events(events),
          m_cancel(cancel),
          m_colorMatching(colorMatching),
          m_choice(std::move(choice)) {}

    void SetProgress(int position) override { m_events.OnProgress(position); }
    void OnFrameEncoded(int written, int listed) override {
        m_events.OnStep(RunStage::Encoding, written, listed);
    }
    bool SelectFrames(int found, const std::vector<int32_t>& order) override {
        m_choice.m_nTotal = found;
        m_choice.m_order = order;
        return m_events.ChooseFrames(m_choice, m_cancel);
    }
    bool ColorMatching() override { return m_colorMatching; }

  private:
    IConversionEvents& m_events;
    const CCancelToken& m_cancel;
    const std::atomic<bool>& m_colorMatching;
    FrameChoice m_choice;
};

}  // namespace

CConversion::CConversion(std::string converterPath, std::string tempFolder, std::string previewPath,
                         IConversionPrompts& prompts, IConversionEvents& events)
    : m_strConverterPath(std::move(converterPath)),
      m_strTempFolder(std::move(tempFolder)),
      m_strPreviewPath(std::move(previewPath)),
      m_prompts(prompts),
      m_events(events) {
    // What runs killed outright (or a machine that went down) left behind.
    if (!m_strTempFolder.empty()) {
        RemoveStaleWorkFolders(m_strTempFolder);
        RemoveStaleProcessFiles(m_strTempFolder);
    }
}

CConversion::~CConversion() {
    m_job.Cancel();
    m_job.Wait();
}

SourceInfo CConversion::Source() const {
    const std::lock_guard<std::mutex> lock(m_sourceMutex);
    return m_source;
}

bool CConversion::StartProbe(const std::string& sourcePath) {
    ProbeOutcome refused;
    refused.m_bConverterStarted = true;
    refused.m_result = CheckSourceFile(sourcePath);
    // Opened here, once: what the probe checks is what every later converter reads.
    ConverterSource source(sourcePath);
    if (refused.m_result.Loaded() && !(source.file = OpenSourceFile(sourcePath))) {
        refused.m_result.m_failure = ProbeFailure::Unreadable;
        refused.m_result.m_strSystemError = std::system_category().message(errno);
    }
    if (refused.m_result.Loaded()) {
        // Nowhere to put the preview: the file cannot be checked.
        if (const std::optional<std::string> problem = PreviewProblem(m_strPreviewPath)) {
            refused.m_bConverterStarted = false;
            refused.m_strWhyNotChecked = *problem;
        }
    }
    if (refused.Loaded()) {
        m_stage = Stage::Probing;
        if (m_job.Start([this, source](const CCancelToken& cancel) {
                ProbeOutcome outcome = Probe(source, cancel);
                m_stage = Stage::Idle;
                m_events.OnProbeFinished(outcome);
            })) {
            return true;
        }
        m_stage = Stage::Idle;
        refused.m_bConverterStarted = false;
        refused.m_strWhyNotChecked = "No thread could be started for the check.";
    }
    refused.m_message = ProbeMessage(refused);
    m_events.OnProbeFinished(refused);
    return false;
}

ProbeOutcome CConversion::Probe(const ConverterSource& source, const CCancelToken& cancel) {
    std::remove(m_strPreviewPath.c_str());
    const ConverterRun run =
        RunConverter(BuildProbeCommand(m_strConverterPath, source, m_strPreviewPath),
                     RedirectMode::Collect, cancel);
    ProbeOutcome outcome;
    outcome.m_bConverterStarted = run.m_bStarted;
    outcome.m_bCancelled = run.m_bCancelled;
    if (!run.m_bStarted) {
        outcome.m_strWhyNotChecked = "The converter cannot be started: " + m_strConverterPath;
    }
    if (run.m_bStarted && !run.m_bCancelled) {
        outcome.m_result =
            EvaluateProbe(run.m_strCollected, m_strPreviewPath, SourceInputArg(source));
    }
    if (outcome.Loaded()) {
        const std::lock_guard<std::mutex> lock(m_sourceMutex);
        m_source = SourceInfo();
        m_source.m_strPath = source.path;
        m_source.m_pFile = source.file;
        m_source.m_strFormat = outcome.m_result.m_strFormat;
        m_source.m_nTenths = outcome.m_result.m_nTenths;
        m_source.m_nWidth = outcome.m_result.m_nWidth;
        m_source.m_nHeight = outcome.m_result.m_nHeight;
    }
    outcome.m_message = ProbeMessage(outcome);
    return outcome;
}

SettingsVerdict CConversion::ConfirmSettings(const ConversionSettings& settings,
                                             const std::optional<UserMessage>& knownRefusal) {
    SettingsVerdict verdict = SettingsVerdict::Accepted;
    std::vector<ValidationStep> steps =
        ValidateSettings(TrimWhiteSpace(settings.m_strSourcePath), settings.m_nOutputWidth,
                         settings.m_nOutputHeight, settings.m_nStartTenths, settings.m_nEndTenths);
    // The edits' refusal, then one known beforehand, come after the checks' own, before their
    // questions: a question answered Yes is not followed by a refusal.
    const bool refused = !steps.empty() && steps.front().m_kind == ValidationStep::Kind::Refusal;
    std::optional<UserMessage> refusal;
    if (!refused) refusal = CheckEdits(settings, Source());
    if (!refused && !refusal) refusal = knownRefusal;
    if (refusal) {
        steps = {{ValidationStep::Kind::Refusal, *refusal}};
    }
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
             "list cannot hold:\n\n" +
                 m_strTempFolder + "\n\nSet XDG_CACHE_HOME to a folder without one.",
             kError});
        return PrepareResult::Refused;
    }
    if (const std::optional<std::string> refusal =
            CheckOutputPath(settings.m_strOutputPath, {Source().m_strPath})) {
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
    m_bColorMatching = settings.m_bHighQualityColorMatching;
    m_stage = Stage::Prepared;
    return PrepareResult::Ready;
}

bool CConversion::StartRun() {
    if (m_stage != Stage::Prepared) return false;
    m_stage = Stage::Running;
    if (m_job.Start([this](const CCancelToken& cancel) { FinishRun(Run(cancel)); })) return true;
    FinishRun(Ended(RunStatus::NotStarted));
    return false;
}

RunResult CConversion::Run(const CCancelToken& cancel) {
    FrameSize size{m_settings.m_nOutputWidth, m_settings.m_nOutputHeight};
    // With a size budget, a few sample frames choose the size first: the frames are then made
    // at that size, and a budget no size can meet is refused before the long work. A budget no
    // GIF of the run's frames could exceed needs no samples: the frames are the size asked.
    bool budgetSized = m_settings.m_nMaxBytes > 0;
    if (BudgetChoosesSize(m_settings)) {
        m_events.OnStep(RunStage::Sizing, 0, 0);
        std::string reason;
        if (!WriteCaptionFiles(SampleEdits(m_settings, m_workFolder->Paths().m_strWorkFolder),
                               reason)) {
            return Ended(RunStatus::ExtractionFailed, reason);
        }
        const ConverterRun samples =
            RunConverter(BuildSamplesCommand(m_strConverterPath, Source(), m_settings,
                                             m_workFolder->Paths().m_strWorkFolder),
                         RedirectMode::Discard, cancel);
        if (!samples.m_bStarted) return Ended(RunStatus::NotStarted);
        if (samples.m_bCancelled) return Ended(RunStatus::Cancelled);
        // Without samples the size is chosen from the run's own frames, after the extraction.
        budgetSized = false;
        if (samples.m_nExitStatus == 0) {
            RunResult choice = ChooseBudgetSizeFromSamples(m_workFolder->Paths().m_strWorkFolder,
                                                           m_settings, cancel);
            if (cancel.Cancelled()) return Ended(RunStatus::Cancelled);
            if (choice.status == RunStatus::BudgetUnreachable) return choice;
            if (choice.status == RunStatus::Succeeded) {
                size = {choice.width, choice.height};
                // The default encoding's quality, which the budget may have lowered instead.
                if (choice.quality > 0) m_settings.m_nQuality = choice.quality;
                budgetSized = true;
            }
        }
    }

    const SourceInfo source = Source();
    const RunPaths& paths = m_workFolder->Paths();
    // The caption is laid out for the size the frames are made at.
    const PictureEdits edits = EditsOf(m_settings, {size}, paths.m_strWorkFolder);
    std::string reason;
    if (!WriteCaptionFiles(edits, reason)) return Ended(RunStatus::ExtractionFailed, reason);
    const ConverterCommand command = BuildExtractionCommand(
        m_strConverterPath, source.Input(), source.m_strFormat, m_settings.m_nGrabFps,
        m_settings.m_bHighQualityDetail, m_settings.m_nStartTenths, m_settings.m_nOutputTenths,
        size.width, size.height, paths.m_strFramePattern, edits);
    const ConverterRun extraction =
        RunConverter(command, RedirectMode::Progress, cancel, [this, &cancel](int32_t seconds) {
            if (cancel.Cancelled()) return;
            // The converter reports whole seconds; the stretch is measured in tenths. The step
            // is told first, so the bar never moves ahead of what the window says.
            const ExtractionStep step =
                ExtractionFrames(seconds * 10, m_settings.m_nOutputTenths, m_settings.m_nGrabFps);
            m_events.OnStep(RunStage::Extracting, step.m_nFrame, step.m_nTotal);
            const int position = ExtractionPosition(seconds * 10, m_settings.m_nOutputTenths);
            if (position > 0) m_events.OnProgress(position);
        });
    if (!extraction.m_bStarted) return Ended(RunStatus::NotStarted);
    if (extraction.m_bCancelled) return Ended(RunStatus::Cancelled);
    // Frames of a converter that failed or was killed may stop anywhere: they are not a GIF.
    if (extraction.m_nExitStatus != 0) {
        return Ended(RunStatus::ExtractionFailed,
                     ConverterEndText(extraction.m_nExitStatus, paths.m_strWorkFolder));
    }

    AssemblyParams params;
    params.outputPath = m_settings.m_strOutputPath;
    params.framePattern = paths.m_strFramePattern;
    params.frameListPath = paths.m_strFrameListPath;
    params.width = size.width;
    params.height = size.height;
    params.timing = AskedTiming(m_settings);
    params.direction = m_settings.m_direction;
    params.loop = m_settings.m_bLoop;
    params.selectFrames = m_settings.m_bSelectFrames;
    params.smaller = m_settings.m_smaller;
    params.maxBytes = m_settings.m_nMaxBytes;
    params.budgetSizeChosen = budgetSized;
    params.quality = m_settings.m_nQuality;
    params.classic = m_settings.m_bClassic;
    CConversionAssemblyHost host(m_events, cancel, m_bColorMatching,
                                 {paths.m_strFramePattern,
                                  paths.m_strFrameListPath,
                                  0,
                                  m_settings.m_nGrabFps,
                                  GifTiming(params.timing),
                                  {}});
    RunResult result = AssembleGif(params, host, cancel);
    m_runWarning = ShortSourceWarning(result);
    return result;
}

std::optional<UserMessage> CConversion::ShortSourceWarning(const RunResult& result) const {
    // The frames are what the video holds for the stretch, so the GIF is still made: a video
    // stream shorter than its file's duration (sound that runs on) is common and no fault.
    const int32_t expected = StretchFrameCount(m_settings.m_nOutputTenths, m_settings.m_nGrabFps);
    if (result.status != RunStatus::Succeeded || result.totalFrames >= expected) {
        return std::nullopt;
    }
    const int32_t endTenths =
        m_settings.m_nStartTenths + result.totalFrames * 10 / m_settings.m_nGrabFps;
    return UserMessage{"The video ended at about " + ClockText(endTenths) +
                           ", before the stretch did (" + ClockText(m_settings.m_nEndTenths) +
                           "): " + std::to_string(result.totalFrames) + " of the " +
                           std::to_string(expected) + " frames could be made.",
                       "Warning"};
}

void CConversion::Cancel() {
    m_job.Cancel();
    // Nothing has happened yet that the user would need to hear about.
    Stage prepared = Stage::Prepared;
    if (m_stage.compare_exchange_strong(prepared, Stage::Running)) {
        FinishRun(Ended(RunStatus::Cancelled), false);
    }
}

void CConversion::FinishRun(const RunResult& result, bool tell) {
    m_workFolder.reset();  // removes the folder
    // A run's warning is said on success, where RunMessage has nothing to say.
    RunOutcome outcome{result, std::exchange(m_runWarning, std::nullopt)};
    if (tell && !outcome.m_message) {
        outcome.m_message = RunMessage(result, m_settings.m_strOutputPath, m_settings.m_nMaxBytes);
    }
    m_stage = Stage::Idle;
    m_events.OnRunFinished(outcome);
}
