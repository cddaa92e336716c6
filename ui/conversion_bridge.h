// Carries the conversion's events from its job thread to the window's thread as queued
// signals, and the window's answer to the frame choice back to the waiting run.
#pragma once

#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "pipeline/conversion.h"

class CConversionBridge : public QObject, public IConversionEvents {
    Q_OBJECT

  public:
    explicit CConversionBridge(QObject* parent = nullptr);

    void OnProbeFinished(const ProbeOutcome& outcome) override { emit probeFinished(outcome); }
    void OnProgress(int position) override { emit progress(position); }
    void OnStep(RunStage stage, int32_t frame, int32_t total) override {
        emit step(stage, frame, total);
    }
    // Asks the window (chooseFrames) and waits for FramesChosen, or for a cancel.
    bool ChooseFrames(const FrameChoice& choice, const CCancelToken& cancel) override;
    void OnRunFinished(const RunOutcome& outcome) override { emit runFinished(outcome); }

    // The window's answer to chooseFrames, on its thread: true encodes the frames listed.
    void FramesChosen(bool encode);

  signals:
    void probeFinished(const ProbeOutcome& outcome);
    void progress(int position);
    void step(RunStage stage, int32_t frame, int32_t total);
    void chooseFrames(const FrameChoice& choice);
    void runFinished(const RunOutcome& outcome);

  private:
    std::mutex m_mutex;
    std::condition_variable m_answered;
    std::optional<bool> m_answer;  // guarded by m_mutex
};
