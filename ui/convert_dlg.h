// The progress window of one run: starts the run shortly after it opens, shows the bar the
// pipeline moves, turns the run's end into a message to the user, and cancels the run.
#pragma once

#include <QDialog>
#include <string>

class QProgressBar;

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
    // Opens the frame selection window over this one for `total` listed frames.
    void ShowSelectFrameDlg(const std::string& framePattern, const std::string& frameListPath,
                            int total);
    // Closes the window once the run is over, without the steps of a cancel.
    void EndRun();

  public slots:
    void accept() override;  // OnOK: the window closes only when the run is over
    void reject() override;  // OnCancel: Cancel, Esc and the close box

  protected:
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

  private:
    // WM_CONVERT_SUCCEEDED carries the GIF's path.
    void OnConvertSucceeded(const QString& outputPath);
    void OnConvertFailed(const QString& text);

    IRunControl* m_pControl;
    QProgressBar* m_progress = nullptr;
    int m_nTimer = 0;
};
