// The main window: gathers the settings of a conversion from its controls, drives the one
// conversion object with them, and shows what it tells: the loaded source's facts, the
// questions and messages, and the progress window of a run.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pipeline/conversion.h"
#include "pipeline/estimate.h"
#include "pipeline/timeline_pictures.h"
#include "ui/convert_dlg.h"
#include "ui/timeline.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;
class CTenthsTimeEdit;

// The file filters of the open and save dialogs, written the Windows way.
extern const char* const kSourceFileFilter;
extern const char* const kGifFileFilter;
// What Esc asks before it closes the main window with a video loaded.
extern const char* const kCloseQuestion;

class CConversionBridge;

class CKelvaraDlg : public QDialog,
                    public IConversionPrompts,
                    public IRunControl,
                    public ITimelinePictureSink {
    Q_OBJECT

  public:
    // `programFolder` holds the converter; `skin` is the style sheet the window wears (empty:
    // the platform's own look).
    explicit CKelvaraDlg(std::string programFolder, const QString& skin = QString());
    ~CKelvaraDlg() override;

    // Enables or disables the controls that must not be used while a probe or a run is under
    // way; the source field, the switches and "Help" stay usable.
    void EnableControls(bool enable);

    // IConversionPrompts: message boxes over the progress window during a run, else over this.
    bool Ask(const UserMessage& question) override;
    void Tell(const UserMessage& message) override;
    // IRunControl
    void StartRun() override;
    void CancelRun() override;
    // ITimelinePictureSink
    void OnTimelinePicture(int32_t tenths, const std::string& picturePath) override;
    void OnTimelineStrip(int count, bool fresh,
                         const std::vector<std::pair<int, std::string>>& cells) override;

    // Loads the video at `path` as Browse does (a dropped file, the command line's video).
    void OpenSource(const QString& path);
    // True while the timeline's pictures or a size estimate are being made or wait.
    bool BackgroundBusy() const;
    bool EstimateBusy() const;
    // True while the preview shows a picture of another time than the one asked for last.
    bool PictureUpdating() const { return m_bPictureUpdating; }

  public slots:
    void OnBrowse();
    void OnGenerate();
    void OnReset();
    void OnHelp();
    void OnLoopGif();
    void OnAbout();

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The conversion's events, on the window's thread.
    void OnProbeFinished(const ProbeOutcome& outcome);
    void OnProgress(int position);
    void OnStep(RunStage stage, int32_t done, int32_t total);
    void OnChooseFrames(const FrameChoice& choice);
    void OnRunFinished(const RunOutcome& outcome);
    void OnEstimateDone(uint64_t request, const SizeEstimate& estimate);
    // The refusal of a size budget the estimate of the current settings found no size meets.
    std::optional<UserMessage> BudgetRefusal() const;
    // Hands a call from another thread to the window's.
    PostCall PostToWindow();

    void SetBusy(bool busy);
    QWidget* MessageOwner();
    // The timeline follows the time fields and the other way round; both ask for the picture.
    void OnHandleMoved(CTimeline::Handle handle, int32_t tenths);
    void OnTimeTyped(CTimeline::Handle handle);
    // A time field was left with `text`, which is no time.
    void OnNotATime(const QString& field, const QString& text);
    void RequestPicture(int32_t tenths);
    // The last picture made, marked as out of date while a newer one is being made.
    void ShowPicture(bool updating);
    void RequestStrip();
    // The preview and the strip again, at the sizes their controls now have.
    void RefreshPictures();
    // With the aspect lock on, the other side follows the one typed.
    void OnSideEdited(bool widthEdited);
    // The settings as the controls hold them (no output path).
    ConversionSettings GatherSettings() const;
    // A setting changed: the estimate follows shortly after the last change.
    void OnSettingChanged();
    void StartEstimate();
    // Keeps the size choice for the next video.
    void RememberChoices();
    // The loaded video's folder, as a path to suggest "<video name>.gif" in the save folder.
    QString SuggestedGifPath() const;

    std::string m_strProgramFolder;
    std::string m_strOptionFile;
    CConversionBridge* m_pBridge = nullptr;  // before the conversion, which reports to it
    std::unique_ptr<CConversion> m_pConversion;
    CConvertDlg* m_pConvertDlg = nullptr;
    bool m_bBusy = false;

    OptionSettings m_options;  // as loaded, updated as choices are made
    std::unique_ptr<CTimelinePictures> m_pPictures;
    std::unique_ptr<CBackgroundEstimate> m_pEstimate;
    QTimer* m_estimateTimer = nullptr;
    std::optional<SizeEstimate> m_lastEstimate;  // of the settings as they are, once made
    QTimer* m_resizeTimer = nullptr;             // the pictures follow once the resizing pauses
    int32_t m_nPictureTenths = 0;                // the time the preview shows
    QPixmap m_picture;                           // the last picture made
    QPixmap m_strip;                             // the timeline's strip as its cells come
    QSize m_stripCell;                           // the size of a cell of the strip asked for last
    bool m_bPictureUpdating = false;

    QLineEdit* m_editSource = nullptr;
    CTenthsTimeEdit* m_timeStart = nullptr;
    CTenthsTimeEdit* m_timeEnd = nullptr;
    CTimeline* m_timeline = nullptr;
    QLabel* m_staticPicture = nullptr;
    QCheckBox* m_checkAspectLock = nullptr;
    QLabel* m_staticEstimate = nullptr;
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
    QComboBox* m_comboSmaller = nullptr;
    QLineEdit* m_editMaxSize = nullptr;
    QAction* m_actionAbout = nullptr;
};
