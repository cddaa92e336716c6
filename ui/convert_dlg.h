// The progress window of one run: starts the run shortly after it opens, shows the bar the
// pipeline moves, turns the run's end into a message to the user, and cancels the run.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <cstdint>
#include <string>

#include "pipeline/conversion.h"

class QLabel;
class QProgressBar;

// How long the finished question takes no click after it comes up.
inline constexpr int kDoneQuestionArmMs = 700;

// What the progress window asks of the window that runs the conversion.
class IRunControl {
  public:
    virtual ~IRunControl() = default;
    // Starts the run (the extraction), once the window is up.
    virtual void StartRun() = 0;
    // Cancel, Esc or the close box: the run is to stop.
    virtual void CancelRun() = 0;
};

class CConvertDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CConvertDlg(IRunControl* control);

    void SetProgress(int position);
    // What the run is doing: `done` frames of `total` of `stage` are finished.
    void ReportStep(RunStage stage, int32_t done, int32_t total);
    // Opens the frame selection window over this one for `total` listed frames, taken from the
    // video at `grabRate` frames a second; the GIF plays `playRate` a second. The run is
    // cancelled when the user stops it from there.
    void ShowSelectFrameDlg(const std::string& framePattern, const std::string& frameListPath,
                            int total, int grabRate, int playRate);
    // The size budget made the GIF at `width` x `height` instead of the size asked for; the
    // finished question says so.
    void NoteBudgetSize(int width, int height, int64_t maxBytes);
    // Closes the window once the run is over, without the steps of a cancel.
    void EndRun();

  public slots:
    void accept() override;  // OnOK: the window closes only when the run is over
    void reject() override;  // OnCancel: Cancel, Esc and the close box

  protected:
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

  private:
    // WM_CONVERT_SUCCEEDED carries the GIF's path and its frame count.
    void OnConvertSucceeded(const QString& outputPath, int frames);
    void OnConvertFailed(const QString& text);
    // Opens the GIF with the desktop's program, or in Kelvara's own window when there is none.
    void OpenGif(const QString& outputPath);
    // Opens the GIF's folder in the file manager, or says where it is when there is none.
    void ShowInFolder(const QString& outputPath);
    void RefreshTime();
    // Time the run has taken, without the time the user spent choosing frames.
    int64_t RunMs() const;

    IRunControl* m_pControl;
    QProgressBar* m_progress = nullptr;
    QLabel* m_staticStep = nullptr;
    QLabel* m_staticTime = nullptr;
    QElapsedTimer m_elapsed;    // from the start of the run
    int64_t m_nChoosingMs = 0;  // spent in the frame selection window
    int m_nTimer = 0;
    int m_nClockTimer = 0;  // keeps the times current between reports
    QString m_strSizeNote;  // the size the budget picked, for the finished question
};
