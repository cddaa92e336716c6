// The main window: the loaded source's facts, the settings of one conversion, and the state a
// run shares with the progress window: the converter runner, the run's paths, the progress
// window of the run and the busy flag.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <string>

#include "converter/redirect.h"
#include "pipeline/assembly.h"

class CConvertDlg;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTimeEdit;

// The file filters of the open and save dialogs, written the Windows way.
extern const char* const kSourceFileFilter;
extern const char* const kGifFileFilter;

class CKelvaraDlg : public QDialog, public IRedirectOwner, public IAssemblyHost {
    Q_OBJECT

  public:
    // `programFolder` holds the converter; `skin` is the style sheet the window wears (empty:
    // the platform's own look).
    explicit CKelvaraDlg(std::string programFolder, const QString& skin = QString());
    ~CKelvaraDlg() override;

    // Enables or disables the controls that must not be used while a probe or a run is under
    // way; the source field, the switches and "Help" stay usable.
    void EnableControls(bool enable);
    // Runs the converter to write the run's frames (the progress window's timer calls it).
    void StartExtraction();

    // IRedirectOwner: queues the runner's message for the window's own thread.
    void PostMessage(uint32_t message, intptr_t lParam) override;

    // IAssemblyHost
    bool IsCancelled() override;
    void SetProgress(int position) override;
    void PumpOneMessage() override;
    void SelectFrames(int total) override;
    bool ColorMatching() override;

  public slots:
    void OnBrowse();
    void OnGenerate();
    void OnReset();
    void OnHelp();
    void OnLoopGif();
    void OnAbout();

  protected:
    bool event(QEvent* event) override;
    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    friend class CConvertDlg;

    void OnConverterDone();
    void OnConverterProgress(intptr_t seconds);
    void OnProbeDone();
    void OnExtractionDone();
    void SetBusy(bool busy);

    CRedirect m_runner;
    std::string m_strProgramFolder;
    std::string m_strConverterPath;
    std::string m_strPreviewPath;
    std::string m_strFramePattern;
    std::string m_strOutputPath;
    std::string m_strWorkFolder;
    std::string m_strOptionFile;
    std::string m_strFrameListPath;
    int32_t m_nSourceSeconds = 0;
    int32_t m_nSourceWidth = 0;
    int32_t m_nSourceHeight = 0;
    int32_t m_nOutputSeconds = 0;
    CConvertDlg* m_pConvertDlg = nullptr;
    bool m_bBusy = false;
    // From a started extraction until the converter's end is handled: the run's work folder
    // is then removed by the assembly, not by the end of "Generate GIF!".
    bool m_bExtracting = false;

    QLineEdit* m_editSource = nullptr;
    QTimeEdit* m_timeStart = nullptr;
    QTimeEdit* m_timeEnd = nullptr;
    QLabel* m_staticDuration = nullptr;
    QLabel* m_staticImageSize = nullptr;
    QLineEdit* m_editHeight = nullptr;
    QLineEdit* m_editWidth = nullptr;
    QComboBox* m_comboPlayFps = nullptr;
    QComboBox* m_comboGrabFps = nullptr;
    QCheckBox* m_checkDetail = nullptr;
    QCheckBox* m_checkColorMatching = nullptr;
    QCheckBox* m_checkSelectFrames = nullptr;
    QCheckBox* m_checkLoop = nullptr;
    QAction* m_actionAbout = nullptr;
};
