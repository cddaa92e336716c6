// The command line's driver of a conversion: answers the conversion's questions on the terminal
// (or from --yes), prints what it tells on standard error, draws the bar, removes the frames
// not asked for, and waits for the converter on the calling thread. Ctrl-C, SIGTERM and SIGHUP
// cancel the conversion.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "cli/progress_bar.h"
#include "pipeline/conversion.h"

class CCliConversion : public IRedirectOwner,
                       public IConversionPrompts,
                       public IRunProgress,
                       public IFrameChooser,
                       public IConversionEvents {
  public:
    // `previewPath`: where the probe writes its frame (removed once the probe has ended).
    CCliConversion(const std::string& previewPath, bool yes, bool quiet);
    ~CCliConversion() override;

    CConversion& Conversion() { return m_conversion; }
    // Keeps only these frame numbers when the frames are offered (empty: offers nothing).
    void KeepFrames(std::set<int> frames) { m_keepFrames = std::move(frames); }

    // Probes the source and waits for the outcome.
    [[nodiscard]] ProbeOutcome Probe(const std::string& source);
    // Runs the prepared conversion and waits for the outcome.
    [[nodiscard]] RunOutcome Run();

    // Prints a message of the conversion ("kelvara-cli: " and its text, line ends as on Linux).
    static void Print(const UserMessage& message);

    void PostMessage(uint32_t message, intptr_t lParam) override;
    bool Ask(const UserMessage& question) override;
    void Tell(const UserMessage& message) override;
    void SetProgress(int position) override;
    void PumpOneMessage() override;
    bool ChooseFrames(const std::string& framePattern, const std::string& frameListPath,
                      int total) override;
    void OnProbeFinished(const ProbeOutcome& outcome) override;
    void OnRunFinished(const RunOutcome& outcome) override;

  private:
    struct Message {
        uint32_t message;
        intptr_t lParam;
    };
    // Hands the runner's messages to the conversion until `finished` is true.
    void WaitUntil(const bool& finished);

    std::string m_strPreviewPath;
    bool m_bYes;
    CProgressBar m_bar;
    std::set<int> m_keepFrames;
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<Message> m_queue;
    bool m_bProbeFinished = false;
    bool m_bRunFinished = false;
    ProbeOutcome m_probe;
    RunOutcome m_run;
    CConversion m_conversion;
};
