// The command line's driver of a conversion: answers the conversion's questions on the terminal
// (or from --yes), prints what it tells on standard error, draws the bar, removes the frames
// not asked for, and waits for the conversion's job on the calling thread. Ctrl-C, SIGTERM and
// SIGHUP cancel the conversion.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "cli/progress_bar.h"
#include "pipeline/conversion.h"

class CCliConversion : public IConversionPrompts, public IConversionEvents {
  public:
    // `previewPath`: where the probe writes its frame (removed once the probe has ended).
    CCliConversion(const std::string& previewPath, bool yes, bool quiet);
    ~CCliConversion() override;
    CCliConversion(const CCliConversion&) = delete;
    CCliConversion& operator=(const CCliConversion&) = delete;

    CConversion& Conversion() { return m_conversion; }
    // Keeps only these frame numbers when the frames are offered (empty: offers nothing).
    void KeepFrames(std::set<int> frames) { m_keepFrames = std::move(frames); }

    // Probes the source and waits for the outcome.
    [[nodiscard]] ProbeOutcome Probe(const std::string& source);
    // Runs the prepared conversion and waits for the outcome.
    [[nodiscard]] RunOutcome Run();

    // Prints a message of the conversion ("kelvara-cli: " and its text).
    static void Print(const UserMessage& message);

    bool Ask(const UserMessage& question) override;
    void Tell(const UserMessage& message) override;

    // On the conversion's job thread (the bar on the converter runner's too, never at once).
    void OnProbeFinished(const ProbeOutcome& outcome) override { m_probe = outcome; }
    void OnProgress(int position) override { m_bar.Set(position); }
    bool ChooseFrames(const FrameChoice& choice, const CCancelToken& cancel) override;
    void OnRunFinished(const RunOutcome& outcome) override { m_run = outcome; }

  private:
    std::string m_strPreviewPath;
    bool m_bYes;
    CProgressBar m_bar;
    std::set<int> m_keepFrames;
    ProbeOutcome m_probe;  // written by the job, read once it has ended
    RunOutcome m_run;
    CConversion m_conversion;
    // Cancels the conversion on Ctrl-C; ends before the conversion does.
    std::optional<CCancelToken::CSubscription> m_interrupt;
};
