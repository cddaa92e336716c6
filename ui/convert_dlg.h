// The progress window of one run: starts the extraction shortly after it opens, shows the bar
// the pipeline moves, turns the run's end into a message to the user, and cancels the run.
#pragma once

#include <QDialog>

class CKelvaraDlg;
class QProgressBar;

class CConvertDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CConvertDlg(CKelvaraDlg* mainDlg);

    // Opens the frame selection window over this one for `total` listed frames.
    void ShowSelectFrameDlg(int total);
    // Closes the window once the run is over, without the steps of a cancel.
    void EndRun();

    CKelvaraDlg* m_pMainDlg;
    QProgressBar* m_progress = nullptr;

  public slots:
    void accept() override;  // OnOK: the window closes only when the run is over
    void reject() override;  // OnCancel: Cancel, Esc and the close box

  protected:
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

  private:
    void OnConvertSucceeded();
    void OnConvertFailed(const QString& text);

    int m_nTimer = 0;
};
