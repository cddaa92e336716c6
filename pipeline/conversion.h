// One conversion, from the probe of a source to the finished GIF: probe, checks, work folder,
// extraction, frame selection, assembly and outcome. The desktop program and kelvara-cli both
// drive this one object; they only gather values, answer its questions and show what it tells.
//
// Usage:
//   CConversion conversion(converterPath, tempFolder, previewPath, pump, prompts, progress,
//                          chooser, events);
//   conversion.StartProbe(path);         // -> events.OnProbeFinished, always exactly once
//   conversion.ConfirmSettings(settings);  // the checks, asked and told through `prompts`
//   conversion.PrepareRun(settings);     // destination checked, work folder made
//   conversion.StartExtraction();        // -> events.OnRunFinished, always exactly once
//   conversion.Cancel();                 // at any time; the run then ends as cancelled
// The runner's messages reach `pump` on the runner's thread; the driver hands each one back to
// OnRunnerMessage on its own thread, which is where every callback is made.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "converter/commands.h"
#include "converter/redirect.h"
#include "pipeline/assembly.h"
#include "pipeline/probe.h"
#include "pipeline/settings.h"
#include "pipeline/user_message.h"
#include "pipeline/work_folder.h"

// Asking a question and showing a message.
class IConversionPrompts {
  public:
    virtual ~IConversionPrompts() = default;
    // A question answered Yes or No; true on Yes.
    virtual bool Ask(const UserMessage& question) = 0;
    // A message the user must see; its caption tells its kind ("Warning", "Error", ...).
    virtual void Tell(const UserMessage& message) = 0;
};

// The stage a run is in, for what the progress says: with a size budget, sample frames choose
// the size before the extraction.
enum class RunStage { Sizing, Extracting, Encoding };

// Showing a run's progress.
class IRunProgress {
  public:
    virtual ~IRunProgress() = default;
    // The bar: 0-50 during the extraction, 50-100 during the encoding.
    virtual void SetProgress(int position) = 0;
    // Frame `frame` of `total` of `stage` is done: the extraction's total is the stretch's
    // length times the grab rate, the encoding's the frames listed for the GIF. Drivers that
    // show only the bar need not listen.
    virtual void ReportStep(RunStage /*stage*/, int32_t /*frame*/, int32_t /*total*/) {}
    // Lets the driver handle what is pending, once per encoded frame (a Cancel may come then).
    virtual void PumpOneMessage() = 0;
};

// Offering the frame selection.
class IFrameChooser {
  public:
    virtual ~IFrameChooser() = default;
    // Offers frames 1..total (files of the frame pattern); returns when the user is done, the
    // frame list then naming the frames to encode. False ends the run (the chooser has told
    // the user why).
    virtual bool ChooseFrames(const std::string& framePattern, const std::string& frameListPath,
                              int total) = 0;
};

// How a probe ended, with what the user is to be told.
struct ProbeOutcome {
    ProbeResult m_result;
    bool m_bConverterStarted = false;  // false: "Failed to check file!", the old values stay
    bool m_bCancelled = false;
    UserMessage m_message;  // "Source video loaded!", "Failed to load!", ...

    bool Loaded() const { return m_bConverterStarted && !m_bCancelled && m_result.Loaded(); }
};

enum class RunStatus {
    Succeeded,
    Cancelled,
    NotStarted,        // the converter could not be started
    ExtractionFailed,  // the converter failed, or fewer than two frames
    SelectionRefused,  // the frame chooser ended the run
    OutputFailed,      // the GIF could not be written
    FrameFailed,       // a frame could not be used
};

// How a run ended. `m_message` is what the user is told; none on success (the driver offers
// to open the GIF) and when the chooser ended the run.
struct RunOutcome {
    RunStatus m_status = RunStatus::Succeeded;
    AssemblyResult m_assembly;
    std::optional<UserMessage> m_message;
};

// The ends of a probe and of a run, once each.
class IConversionEvents {
  public:
    virtual ~IConversionEvents() = default;
    virtual void OnProbeFinished(const ProbeOutcome& outcome) = 0;
    virtual void OnRunFinished(const RunOutcome& outcome) = 0;
};

enum class SettingsVerdict { Accepted, Refused, Declined };
enum class PrepareResult { Ready, Refused, Failed };

class CConversion {
  public:
    CConversion(std::string converterPath, std::string tempFolder, std::string previewPath,
                IRedirectOwner& pump, IConversionPrompts& prompts, IRunProgress& progress,
                IFrameChooser& chooser, IConversionEvents& events);
    // Ends a converter that still runs and removes the run's work folder.
    ~CConversion();
    CConversion(const CConversion&) = delete;
    CConversion& operator=(const CConversion&) = delete;

    // Probes the source; events.OnProbeFinished follows, at once when the probe cannot run.
    // False when it could not start.
    bool StartProbe(const std::string& sourcePath);
    // The loaded source: an empty path and zeros while none is.
    const SourceInfo& Source() const { return m_source; }
    // Forgets the loaded source.
    void ClearSource() { m_source = SourceInfo(); }

    // The checks of "Generate GIF!" on the settings, in their order: refusals are told and
    // questions asked through the prompts.
    [[nodiscard]] SettingsVerdict ConfirmSettings(const ConversionSettings& settings);
    // Checks the destination and makes the run's work folder; the user is told why when the run
    // cannot go on (Refused: the destination or the private folder will not do; Failed: no
    // work folder). The settings are kept for the run.
    [[nodiscard]] PrepareResult PrepareRun(const ConversionSettings& settings);
    // Runs the converter to write the frames; events.OnRunFinished follows, at once when the
    // converter cannot be started (false).
    [[nodiscard]] bool StartExtraction();
    // The GIF of the run prepared last.
    const std::string& OutputPath() const { return m_settings.m_strOutputPath; }
    // The settings of the run prepared last.
    const ConversionSettings& RunSettings() const { return m_settings; }
    // "Super High Quality Color Matching" for the frames not yet handed out.
    void SetColorMatching(bool on) { m_settings.m_bHighQualityColorMatching = on; }
    // Cancels whatever runs: the converter is ended, the encoding stops after its frame; a
    // prepared run that has not started ends at once.
    void Cancel();
    bool Cancelled() const { return m_bCancelled; }
    // True from StartProbe or PrepareRun until the end is reported.
    bool Busy() const { return m_stage != Stage::Idle; }

    // A message the runner posted to `pump`, on the driver's thread.
    void OnRunnerMessage(uint32_t message, intptr_t lParam);

  private:
    enum class Stage { Idle, Probing, Prepared, Sizing, Extracting, Assembling };

    void OnProbeDone();
    void OnSamplesDone(intptr_t exitStatus);
    ConverterCommand FramesCommand() const;
    void OnExtractionDone(intptr_t exitStatus);
    // Removes the work folder and reports the end, with its message when `tell`.
    void FinishRun(RunOutcome outcome, bool tell = true);

    std::string m_strConverterPath;
    std::string m_strTempFolder;
    std::string m_strPreviewPath;
    IConversionPrompts& m_prompts;
    IRunProgress& m_progress;
    IFrameChooser& m_chooser;
    IConversionEvents& m_events;
    CRedirect m_runner;

    Stage m_stage = Stage::Idle;
    bool m_bCancelled = false;
    bool m_bBudgetSized = false;  // the frames are made at the size the budget chose
    FrameSize m_frameSize;        // the size the frames are made at
    SourceInfo m_source;
    std::string m_strProbeInput;  // the source as the probe gave it to the converter
    ConversionSettings m_settings;
    std::unique_ptr<CWorkFolder> m_workFolder;
};

// What a finished run's user is told, by status (none on success and when the chooser ended
// the run); `outputPath` names the GIF.
[[nodiscard]] std::optional<UserMessage> RunMessage(RunStatus status,
                                                    const AssemblyResult& assembly,
                                                    const std::string& outputPath);
