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

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "converter/commands.h"
#include "pipeline/assembly.h"
#include "pipeline/probe.h"
#include "pipeline/run_result.h"
#include "pipeline/settings.h"
#include "pipeline/user_message.h"
#include "pipeline/work_folder.h"
#include "platform/cancel_token.h"
#include "platform/job_thread.h"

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

// The frames a run extracted, waiting to be chosen.
struct FrameChoice {
    std::string m_strFramePattern;   // the frames' files: work folder + "/output-%d.jpg"
    std::string m_strFrameListPath;  // the list to leave the chosen frames in
    int m_nTotal = 0;                // frames 1..total
    int m_nGrabFps = 0;
    int m_nPlayFps = 0;
};

// How a probe ended, with what the user is to be told.
// A source that does not load leaves the one loaded before (if any) loaded.
struct ProbeOutcome {
    ProbeResult m_result;
    bool m_bConverterStarted = false;  // false: "Failed to check file!"
    std::string m_strWhyNotChecked;    // without the converter started: why
    bool m_bCancelled = false;
    UserMessage m_message;  // "Source video loaded!", "Failed to load!", ... and why under it

    bool Loaded() const { return m_bConverterStarted && !m_bCancelled && m_result.Loaded(); }
};

// How a run ended. `m_message` is what the user is told: on success only a warning (the driver
// offers to open the GIF), when the video ended before the stretch did; none when the chooser
// ended the run.
struct RunOutcome {
    RunResult m_result;
    std::optional<UserMessage> m_message;
};

// What a probe and a run tell their driver. Every call comes on the conversion's job thread
// (or, for an end that comes at once, on the thread that asked): a driver with an event loop
// hands them over to it.
class IConversionEvents {
  public:
    virtual ~IConversionEvents() = default;
    // Once for every StartProbe.
    virtual void OnProbeFinished(const ProbeOutcome& outcome) = 0;
    // The bar: 0-50 during the extraction, 50-100 during the encoding.
    virtual void OnProgress(int /*position*/) {}
    // Frame `frame` of `total` of `stage` is done: the extraction's total is the stretch's
    // length times the grab rate, the encoding's the frames listed for the GIF.
    virtual void OnStep(RunStage /*stage*/, int32_t /*frame*/, int32_t /*total*/) {}
    // The run waits while the user chooses frames: returns once the frame list names the frames
    // to encode (true), or the run is to end (false: the driver has told the user why). A cancel
    // of `cancel` ends the wait; the run then ends as cancelled.
    virtual bool ChooseFrames(const FrameChoice& choice, const CCancelToken& cancel) = 0;
    // Once for every StartRun that returned true, and for a prepared run cancelled unstarted.
    virtual void OnRunFinished(const RunOutcome& outcome) = 0;
};

enum class SettingsVerdict { Accepted, Refused, Declined };
enum class PrepareResult { Ready, Refused, Failed };

// The probe and the run execute on a job thread of the conversion's own, with one cancel token
// that every long step looks at: the converter is killed at once and the encoding stops within
// a frame. The settings' checks and the run's preparation ask and tell on the caller's thread.
class CConversion {
  public:
    CConversion(std::string converterPath, std::string tempFolder, std::string previewPath,
                IConversionPrompts& prompts, IConversionEvents& events);
    // Cancels what runs, waits for it, and removes the run's work folder.
    ~CConversion();
    CConversion(const CConversion&) = delete;
    CConversion& operator=(const CConversion&) = delete;

    // Probes the source on the job thread; events.OnProbeFinished follows, on this thread at
    // once when the probe cannot run (false). The source loaded before stays unless the new one
    // loads.
    bool StartProbe(const std::string& sourcePath);
    // The loaded source: an empty path and zeros while none is.
    [[nodiscard]] SourceInfo Source() const;

    // The checks of "Generate GIF!" on the settings, in their order: refusals are told and
    // questions asked through the prompts. `knownRefusal`, what the driver already knows
    // makes the run fail (a size budget no size meets), is told after the checks' own
    // refusals and before their questions.
    [[nodiscard]] SettingsVerdict ConfirmSettings(
        const ConversionSettings& settings,
        const std::optional<UserMessage>& knownRefusal = std::nullopt);
    // Checks the destination and makes the run's work folder; the user is told why when the run
    // cannot go on (Refused: the destination or the private folder will not do; Failed: no
    // work folder). The settings are kept for the run.
    [[nodiscard]] PrepareResult PrepareRun(const ConversionSettings& settings);
    // Runs the prepared run on the job thread: sample frames for a size budget, the
    // extraction, the frame choice, the encoding. events.OnRunFinished follows. False when no
    // run is prepared or no thread can start (then it has been reported already).
    [[nodiscard]] bool StartRun();
    // The GIF of the run prepared last.
    const std::string& OutputPath() const { return m_settings.m_strOutputPath; }
    // The settings of the run prepared last.
    const ConversionSettings& RunSettings() const { return m_settings; }
    // "Super High Quality Color Matching" for the frames not yet handed out.
    void SetColorMatching(bool on) { m_bColorMatching = on; }
    // From any thread: ends whatever runs. The converter is killed, the encoding stops within
    // a frame; a prepared run that has not started ends at once, unreported to the user.
    void Cancel();
    [[nodiscard]] bool Cancelled() const { return m_job.Token().Cancelled(); }
    // Waits until the probe or run under way has ended and reported.
    void Wait() { m_job.Wait(); }
    // True from StartProbe or PrepareRun until the end is reported.
    [[nodiscard]] bool Busy() const { return m_stage != Stage::Idle; }

  private:
    enum class Stage { Idle, Probing, Prepared, Running };

    // The job thread's work.
    ProbeOutcome Probe(const ConverterSource& source, const CCancelToken& cancel);
    RunResult Run(const CCancelToken& cancel);
    RunResult Extract(const FrameSize& size, const CCancelToken& cancel);
    // The warning of a run that made fewer frames than its stretch gives: the video ended first
    // (or was cut short during the run).
    std::optional<UserMessage> ShortSourceWarning(const RunResult& result) const;
    // Removes the work folder and reports the end, with its message when `tell`.
    void FinishRun(const RunResult& result, bool tell = true);

    std::string m_strConverterPath;
    std::string m_strTempFolder;
    std::string m_strPreviewPath;
    IConversionPrompts& m_prompts;
    IConversionEvents& m_events;

    std::atomic<Stage> m_stage{Stage::Idle};
    std::atomic<bool> m_bColorMatching{true};
    mutable std::mutex m_sourceMutex;
    SourceInfo m_source;  // guarded by m_sourceMutex
    ConversionSettings m_settings;
    std::unique_ptr<CWorkFolder> m_workFolder;
    std::optional<UserMessage> m_runWarning;  // for the run's end, made on the job thread
    CJobThread m_job;                         // last: it ends before what its jobs use
};
