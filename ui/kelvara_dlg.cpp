/*
 * Runs the main window, from choosing a video to the finished GIF. OpenSource starts a probe, and
 * OnProbeFinished fills the fields and asks for the preview, the timeline's strip and a size
 * estimate. OnGenerate gathers the settings, has them confirmed and shows a CConvertDlg, which the
 * run's handlers keep informed. Signals from the bridge and results of the estimator are queued,
 * so their handlers run from this window's event loop. CConversion::Busy keeps a new probe or run
 * from starting beside another, and m_pConvertDlg is set only while the progress window may be
 * used.
 */
#include "ui/kelvara_dlg.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "converter/commands.h"
#include "imaging/kit.h"
#include "pipeline/probe.h"
#include "pipeline/progress.h"
#include "pipeline/settings.h"
#include "pipeline/work_folder.h"
#include "platform/guid.h"
#include "platform/paths.h"
#include "ui/about_dlg.h"
#include "ui/busy_cursor.h"
#include "ui/conversion_bridge.h"
#include "ui/convert_dlg.h"
#include "ui/help_page.h"
#include "ui/local_text.h"
#include "ui/message_event.h"
#include "ui/preview_fit.h"
#include "ui/prompts.h"
#include "ui/resources.h"
#include "ui/time_edit.h"

// The first drawing's extensions, then those of every other type the desktop entry offers
// Kelvara for (as the shared MIME database names them), so Browse shows what "Open With" does.
const char* const kSourceFileFilter =
    "All Supported Files|*.3gp;*.3g2;*.asf;*.avi;*.dat;*.dv;*.dif;*.vob;*.flv;*.mp4;"
    "*.m4v;*.mkv;*.dvs-ms;*.mjpg;*.mjpeg;*.mpg;*.mpeg;*.ts;*.mov;*.qt;*.nut;*.h261;"
    "*.h264;*.rm;*.rmvb;*.xwmv;*.yuv;*.wmv;*.mpv;*.nsv;*.mod;*.m2ts;*.mts;*.webm;"
    "*.ogv;*.ogg;*.3gpp;*.3ga;*.3gp2;*.3gpp2;*.avf;*.divx;*.mp2;*.mpe;*.f4v;*.lrv;"
    "*.m2t;*.cpi;*.clpi;*.mpl;*.mpls;*.bdm;*.bdmv;*.moov;*.qtvr;*.rmj;*.rmm;*.rms;"
    "*.rmx|All Files (*.*)|*.*|||";
// Descriptions and patterns alternate between the bars, in the same form as kSourceFileFilter.
const char* const kGifFileFilter = "GIF Image(*.gif)|*.gif||";
const char* const kCloseQuestion =
    "Close Kelvara?\n\nThe video loaded, its stretch and the size chosen for it will be lost.";

namespace {

// The controls EnableControls switches, in its order.
constexpr int kRunControls[] = {IDC_BROWSE, IDC_START_TIME, IDC_END_TIME, IDC_WIDTH,   IDC_HEIGHT,
                                IDC_RESET,  IDC_GRAB_FPS,   IDC_PLAY_FPS, IDC_GENERATE};

// The one local file a drag carries, or an empty text.
QString DraggedFile(const QMimeData* data) {
    // Several files at once, or a web address, count as no file, so dragEnterEvent does not accept
    // them.
    if (!data || !data->hasUrls() || data->urls().size() != 1) return QString();
    const QUrl url = data->urls().first();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

// The timeline's strip: pictures as high as the track, as many as it takes to fill it.
constexpr int kMaxStripPictures = 24;

// The entries of "Smaller file:", in the order of SmallerLevel.
constexpr const char* kSmallerLevels[] = {"Off", "Lossless", "Smallest"};

// A larger window gives the room to the preview; the timeline, the smaller-file choices and
// the estimate under it follow the bottom edge, and the left column keeps its place.
DialogAnchor AnchorOf(int id) {
    // The flags stand in the order moveRight, moveDown, growWidth, growHeight. The default also
    // covers kNoId, so fixed texts without an ID stay where they are.
    switch (id) {
        case IDC_PICTURE:
            return {false, false, true, true};
        case IDC_TIMELINE:
        case IDC_ESTIMATE:
            return {false, true, true, false};
        case IDC_SMALLER_CAPTION:
        case IDC_SMALLER:
        case IDC_MAX_SIZE_CAPTION:
        case IDC_MAX_SIZE:
        case IDC_MAX_SIZE_UNIT:
            return {false, true, false, false};
        default:
            return {};
    }
}

}  // namespace

// The order matters. The controls are built and looked up first, the conversion is made before
// OnReset reads its source, and the change signals are connected last, so filling in the saved
// options does not run the change handlers.
CKelvaraDlg::CKelvaraDlg(std::string programFolder, const QString& skin)
    : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      m_strProgramFolder(std::move(programFolder)) {
    MakeResizable(*this, BuildDialog(*this, MainDialogTemplate()), AnchorOf);
    // The typed lookup gives null when the control is of another class, so the kind in the
    // dialog's table and the class named here have to agree.
    m_editSource = DialogControlAs<QLineEdit>(*this, IDC_SOURCE);
    m_timeStart = DialogControlAs<CTenthsTimeEdit>(*this, IDC_START_TIME);
    m_timeEnd = DialogControlAs<CTenthsTimeEdit>(*this, IDC_END_TIME);
    m_timeline = DialogControlAs<CTimeline>(*this, IDC_TIMELINE);
    m_staticPicture = DialogControlAs<QLabel>(*this, IDC_PICTURE);
    m_checkAspectLock = DialogControlAs<QCheckBox>(*this, IDC_ASPECT_LOCK);
    m_staticEstimate = DialogControlAs<QLabel>(*this, IDC_ESTIMATE);
    m_staticDuration = DialogControlAs<QLabel>(*this, IDC_DURATION);
    m_staticImageSize = DialogControlAs<QLabel>(*this, IDC_IMAGE_SIZE);
    m_editHeight = DialogControlAs<QLineEdit>(*this, IDC_HEIGHT);
    m_editWidth = DialogControlAs<QLineEdit>(*this, IDC_WIDTH);
    m_comboPlayFps = DialogControlAs<QComboBox>(*this, IDC_PLAY_FPS);
    m_comboGrabFps = DialogControlAs<QComboBox>(*this, IDC_GRAB_FPS);
    m_checkDetail = DialogControlAs<QCheckBox>(*this, IDC_DETAIL);
    m_checkColorMatching = DialogControlAs<QCheckBox>(*this, IDC_COLOR_MATCHING);
    m_checkSelectFrames = DialogControlAs<QCheckBox>(*this, IDC_SELECT_FRAMES);
    m_checkLoop = DialogControlAs<QCheckBox>(*this, IDC_LOOP);
    m_comboSmaller = DialogControlAs<QComboBox>(*this, IDC_SMALLER);
    m_editMaxSize = DialogControlAs<QLineEdit>(*this, IDC_MAX_SIZE);

    // Linux window managers give a program no system menu of its own: the About item lives in
    // the window's context menu and on a key.
    m_actionAbout = new QAction(QString::fromUtf8(IDS_ABOUTBOX), this);
    m_actionAbout->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F1));
    m_actionAbout->setShortcutContext(Qt::WindowShortcut);
    addAction(m_actionAbout);
    connect(m_actionAbout, &QAction::triggered, this, &CKelvaraDlg::OnAbout);

    setWindowIcon(ProgramIcon());
    if (!skin.isEmpty()) setStyleSheet(skin);  // the skin's "Dialog": this window only

    const std::string tempFolder = TempFolder();
    // Without a temporary folder the file name stays empty, which turns off both the loading below
    // and the saving in done().
    if (!tempFolder.empty()) m_strOptionFile = tempFolder + kOptionFileName;
    m_pBridge = new CConversionBridge(this);
    // Queued connections make the handlers run later from this window's event loop, whichever
    // thread sends the signal, and not in the middle of the call that raised it.
    connect(m_pBridge, &CConversionBridge::probeFinished, this, &CKelvaraDlg::OnProbeFinished,
            Qt::QueuedConnection);
    connect(m_pBridge, &CConversionBridge::progress, this, &CKelvaraDlg::OnProgress,
            Qt::QueuedConnection);
    connect(m_pBridge, &CConversionBridge::step, this, &CKelvaraDlg::OnStep, Qt::QueuedConnection);
    connect(m_pBridge, &CConversionBridge::chooseFrames, this, &CKelvaraDlg::OnChooseFrames,
            Qt::QueuedConnection);
    connect(m_pBridge, &CConversionBridge::runFinished, this, &CKelvaraDlg::OnRunFinished,
            Qt::QueuedConnection);
    // The conversion works with this window and the bridge by reference. The bridge is a child
    // object, deleted by the base class after the members, so it outlives the conversion.
    m_pConversion = std::make_unique<CConversion>(
        m_strProgramFolder + "/" + kConverterFileName, tempFolder,
        tempFolder.empty() ? std::string() : tempFolder + kPreviewFileName, *this, *m_pBridge);
    m_pPictures = std::make_unique<CTimelinePictures>(m_strProgramFolder + "/" + kConverterFileName,
                                                      tempFolder, PostToWindow(), *this);
    // The estimate is copied into a call queued to this window, so OnEstimateDone runs here
    // whichever thread reports the result.
    m_pEstimate = std::make_unique<CBackgroundEstimate>(
        m_strProgramFolder + "/" + kConverterFileName, tempFolder,
        [post = PostToWindow(), this](uint64_t request, const SizeEstimate& estimate) {
            post([this, request, estimate] { OnEstimateDone(request, estimate); });
        });
    // Shortly after the last change, so typing a number does not start an estimate per key.
    m_estimateTimer = new QTimer(this);
    m_estimateTimer->setSingleShot(true);
    m_estimateTimer->setInterval(400);
    connect(m_estimateTimer, &QTimer::timeout, this, &CKelvaraDlg::StartEstimate);
    // Each resize event starts the wait again, so dragging the window's edge leads to one request
    // for pictures, 200 ms after the last change.
    m_resizeTimer = new QTimer(this);
    m_resizeTimer->setSingleShot(true);
    m_resizeTimer->setInterval(200);
    connect(m_resizeTimer, &QTimer::timeout, this, &CKelvaraDlg::RefreshPictures);

    m_editSource->clear();
    OnReset();

    m_options = m_strOptionFile.empty() ? OptionSettings() : LoadOptions(m_strOptionFile);
    const OptionSettings& options = m_options;

    // This extra item shifts the two lists against each other: index 10 is the rate 10 in the play
    // list but 11 in the grab list.
    m_comboPlayFps->addItem(QStringLiteral("Same as above"));
    for (int rate = 1; rate <= 20; ++rate) {
        m_comboGrabFps->addItem(QString::number(rate));
        m_comboPlayFps->addItem(QString::number(rate));
    }
    // The saved numbers follow the same shift: a grab rate of 10 selects index 9, a play rate of
    // 10 selects index 10, and a play rate of 0 selects "Same as above".
    m_comboGrabFps->setCurrentIndex(options.m_nGrabFps - 1);
    m_comboPlayFps->setCurrentIndex(options.m_nPlayFps);
    // The aspect lock is not taken from the saved options; it is on at every start.
    m_checkAspectLock->setChecked(true);
    setAcceptDrops(true);

    m_checkDetail->setChecked(options.m_bHighQualityDetail);
    m_checkColorMatching->setChecked(options.m_bHighQualityColorMatching);
    m_checkLoop->setChecked(options.m_bLoop);
    m_checkSelectFrames->setChecked(options.m_bSelectFrames);
    for (const char* level : kSmallerLevels) m_comboSmaller->addItem(QString::fromUtf8(level));
    // The level's number serves as the list index here, in GatherSettings and in done().
    m_comboSmaller->setCurrentIndex(static_cast<int>(options.m_smaller));
    m_editMaxSize->setText(FromUtf8(MegabytesText(options.m_nMaxBytes)));

    // A failure is only logged and the window opens all the same; done() calls is5_Shutdown in
    // either case.
    if (is5_Initialize() != 1) {
        qWarning("kelvara: no imaging worker could be started; frames are encoded one at a time");
    }

    connect(DialogControlAs<QPushButton>(*this, IDC_BROWSE), &QPushButton::clicked, this,
            &CKelvaraDlg::OnBrowse);
    connect(DialogControlAs<QPushButton>(*this, IDC_GENERATE), &QPushButton::clicked, this,
            &CKelvaraDlg::OnGenerate);
    connect(DialogControlAs<QPushButton>(*this, IDC_RESET), &QPushButton::clicked, this,
            &CKelvaraDlg::OnReset);
    connect(DialogControlAs<QPushButton>(*this, IDC_HELP_PAGE), &QPushButton::clicked, this,
            &CKelvaraDlg::OnHelp);
    // clicked is sent for the user's clicks but not for setChecked, so OnLoopGif can tick the box
    // again without asking a second time.
    connect(m_checkLoop, &QCheckBox::clicked, this, &CKelvaraDlg::OnLoopGif);
    // The switch counts for every frame not yet handed out, even during a run.
    connect(m_checkColorMatching, &QCheckBox::toggled, this,
            [this](bool on) { m_pConversion->SetColorMatching(on); });
    connect(m_timeline, &CTimeline::HandleMoved, this, &CKelvaraDlg::OnHandleMoved);
    connect(m_timeStart, &CTenthsTimeEdit::TenthsChanged, this,
            [this] { OnTimeTyped(CTimeline::Handle::Start); });
    connect(m_timeEnd, &CTenthsTimeEdit::TenthsChanged, this,
            [this] { OnTimeTyped(CTimeline::Handle::End); });
    // Told once the field has been left, not from inside its focus change.
    connect(
        m_timeStart, &CTenthsTimeEdit::NotATime, this,
        [this](const QString& text) { OnNotATime(QStringLiteral("Start Time"), text); },
        Qt::QueuedConnection);
    connect(
        m_timeEnd, &CTenthsTimeEdit::NotATime, this,
        [this](const QString& text) { OnNotATime(QStringLiteral("End Time"), text); },
        Qt::QueuedConnection);
    // textEdited reports typing only, so the text OnSideEdited puts into the other field does not
    // come back here. The textChanged signals connected below see both changes.
    connect(m_editWidth, &QLineEdit::textEdited, this, [this] { OnSideEdited(true); });
    connect(m_editHeight, &QLineEdit::textEdited, this, [this] { OnSideEdited(false); });
    for (QLineEdit* edit : {m_editWidth, m_editHeight, m_editMaxSize}) {
        connect(edit, &QLineEdit::textChanged, this, &CKelvaraDlg::OnSettingChanged);
    }
    for (CTenthsTimeEdit* time : {m_timeStart, m_timeEnd}) {
        connect(time, &CTenthsTimeEdit::TenthsChanged, this, &CKelvaraDlg::OnSettingChanged);
    }
    for (QComboBox* combo : {m_comboGrabFps, m_comboPlayFps, m_comboSmaller}) {
        connect(combo, &QComboBox::currentIndexChanged, this, &CKelvaraDlg::OnSettingChanged);
    }
    // The box for selecting frames is left out: switching it does not start a new estimate.
    for (QCheckBox* check : {m_checkLoop, m_checkColorMatching, m_checkDetail}) {
        connect(check, &QCheckBox::toggled, this, &CKelvaraDlg::OnSettingChanged);
    }
}

// A converter still running (the window closed during a probe) ends with the conversion, which
// also removes a run's work folder.
CKelvaraDlg::~CKelvaraDlg() = default;

// A timer still running counts as busy, because it stands for work about to start.
bool CKelvaraDlg::BackgroundBusy() const {
    return m_pPictures->Busy() || m_resizeTimer->isActive() || EstimateBusy();
}

bool CKelvaraDlg::EstimateBusy() const {
    return m_estimateTimer->isActive() || m_pEstimate->Busy();
}

// Takes the fields as they stand and judges nothing; ValidateSettings and ConfirmSettings do that
// later. The output path stays unset until OnGenerate has asked for it.
ConversionSettings CKelvaraDlg::GatherSettings() const {
    ConversionSettings settings;
    settings.m_strSourcePath = ToLocalPath(m_editSource->text());
    settings.m_nOutputWidth = ParseInt(m_editWidth->text().toStdString());
    settings.m_nOutputHeight = ParseInt(m_editHeight->text().toStdString());
    settings.m_nStartTenths = m_timeStart->Tenths();
    settings.m_nEndTenths = m_timeEnd->Tenths();
    settings.m_nGrabFps = m_comboGrabFps->currentIndex() + 1;
    // The play rate list's first item is "Same as above": the grab rate.
    if (m_comboPlayFps->currentIndex() > 0) settings.m_nPlayFps = m_comboPlayFps->currentIndex();
    settings.m_bLoop = m_checkLoop->isChecked();
    settings.m_bSelectFrames = m_checkSelectFrames->isChecked();
    settings.m_bHighQualityColorMatching = m_checkColorMatching->isChecked();
    settings.m_bHighQualityDetail = m_checkDetail->isChecked();
    settings.m_smaller = static_cast<SmallerLevel>(m_comboSmaller->currentIndex());
    settings.m_nMaxBytes = ParseMegabytes(m_editMaxSize->text().toStdString());
    return settings;
}

// An estimate shown or under way belongs to the old settings. It is dropped at once, so
// BudgetRefusal cannot refuse on outdated figures, and restarting the timer puts the next one off.
// Without a video the old result is just cleared.
void CKelvaraDlg::OnSettingChanged() {
    m_lastEstimate.reset();
    m_pEstimate->Stop();
    m_staticEstimate->clear();
    if (!m_pConversion->Source().m_strPath.empty()) m_estimateTimer->start();
}

void CKelvaraDlg::StartEstimate() {
    // Not beside a run, and only for settings the checks would let through.
    if (m_pConversion->Busy()) return;
    const ConversionSettings settings = GatherSettings();
    // Only a refusal stops the estimate, and it does so without a message; steps of other kinds
    // are passed over.
    for (const ValidationStep& step : ValidateSettings(
             TrimWhiteSpace(settings.m_strSourcePath), settings.m_nOutputWidth,
             settings.m_nOutputHeight, settings.m_nStartTenths, settings.m_nEndTenths)) {
        if (step.m_kind == ValidationStep::Kind::Refusal) return;
    }
    m_staticEstimate->setText(QStringLiteral("Estimated size: ..."));
    m_pEstimate->Start(m_pConversion->Source(), settings);
}

// The lookup's result is used without a test, so every ID in kRunControls has to be in the main
// dialog's table.
void CKelvaraDlg::EnableControls(bool enable) {
    for (const int id : kRunControls) DialogControl(*this, id)->setEnabled(enable);
}

// Puts the window back to the whole video at its own size, for the Reset button, for a newly
// loaded video and once from the constructor. The ranges are set before the times, so the times
// are set against the new video's length.
void CKelvaraDlg::OnReset() {
    const SourceInfo& source = m_pConversion->Source();
    m_staticDuration->setText(FromUtf8(DurationLabel(source.Seconds())));
    m_staticImageSize->setText(FromUtf8(ImageSizeLabel(source.m_nWidth, source.m_nHeight)));
    m_editWidth->setText(QString::number(source.m_nWidth));
    m_editHeight->setText(QString::number(source.m_nHeight));
    m_timeline->SetDuration(source.m_nTenths);
    m_timeStart->SetTenthsRange(0, source.m_nTenths);
    m_timeEnd->SetTenthsRange(0, source.m_nTenths);
    m_timeStart->SetTenths(0);
    m_timeEnd->SetTenths(source.m_nTenths);
}

// For a 1920 by 1080 video, 640 by 360 is remembered as 640 and the full size as 0.
// OnProbeFinished hands the number to ScaledSize when the next video is loaded.
void CKelvaraDlg::RememberChoices() {
    // The size choice: the larger side asked for, or none when it is the video's own size.
    const SourceInfo& source = m_pConversion->Source();
    const int32_t width = ParseInt(m_editWidth->text().toStdString());
    const int32_t height = ParseInt(m_editHeight->text().toStdString());
    m_options.m_nLargestSide =
        width == source.m_nWidth && height == source.m_nHeight ? 0 : std::max(width, height);
}

// The progress window is a separate window and gets its cursor separately; the pointer is null
// when none is open.
void CKelvaraDlg::SetBusy(bool busy) {
    m_bBusy = busy;
    ShowBusyCursor(*this, busy);
    if (m_pConvertDlg) ShowBusyCursor(*m_pConvertDlg, busy);
}

void CKelvaraDlg::OnBrowse() {
    const QString path = AskOpenFileName(this, QString::fromUtf8(kSourceFileFilter),
                                         FromLocalPath(m_options.m_strOpenFolder));
    if (path.isEmpty()) return;
    OpenSource(path);
}

// The common way in for Browse, for a dropped file and for a video named at start. The waiting
// cursor and the disabled controls last until OnProbeFinished.
void CKelvaraDlg::OpenSource(const QString& path) {
    // Not while a probe or a run holds the converter.
    if (m_pConversion->Busy()) return;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // The folder is remembered before the probe, so it is kept even when the file turns out not to
    // load.
    m_options.m_strOpenFolder = ToLocalPath(QFileInfo(absolute).absolutePath());
    SetBusy(true);
    EnableControls(false);
    // The new path is shown before the probe has judged it; OnProbeFinished puts the former one
    // back after a failure.
    m_editSource->setText(absolute);
    m_pConversion->StartProbe(ToLocalPath(absolute));
}

void CKelvaraDlg::OnProbeFinished(const ProbeOutcome& outcome) {
    SetBusy(false);
    const SourceInfo source = m_pConversion->Source();
    if (outcome.Loaded()) {
        OnReset();
        // The former video's picture goes before a new one is asked for, otherwise ShowPicture
        // would show it dimmed as if it belonged to this video.
        m_picture = QPixmap();
        ShowPicture(false);
        m_pPictures->SetSource(source);
        int32_t width = 0;
        int32_t height = 0;
        // Replaces the full size OnReset has just filled in with one based on the largest side
        // remembered from an earlier run.
        ScaledSize(source.m_nWidth, source.m_nHeight, m_options.m_nLargestSide, width, height);
        m_editWidth->setText(QString::number(width));
        m_editHeight->setText(QString::number(height));
        RequestPicture(0);
        RequestStrip();
        // Called outright because a QLineEdit sends textChanged only when its text differs; a
        // video of the same size and length as the last could leave the fields silent.
        OnSettingChanged();
    } else {
        // The video loaded before, if any, stays with its stretch and size; its estimate,
        // put off while the converter was busy, is made again.
        m_editSource->setText(FromLocalPath(source.m_strPath));
        OnSettingChanged();
    }
    // The controls stay disabled until the message has been answered.
    Tell(outcome.m_message);
    EnableControls(true);
}

// Here the handle leads and the field follows; OnTimeTyped goes the other way. With the field's
// signals blocked neither OnTimeTyped nor OnSettingChanged runs by itself, so the picture and the
// estimate are asked for at the end.
void CKelvaraDlg::OnHandleMoved(CTimeline::Handle handle, int32_t tenths) {
    CTenthsTimeEdit* field = handle == CTimeline::Handle::Start ? m_timeStart : m_timeEnd;
    {
        // Quiet, so the field does not move the handle back; the stretch has changed all the
        // same, and with it the estimate.
        const QSignalBlocker quiet(field);
        field->SetTenths(tenths);
    }
    RequestPicture(tenths);
    OnSettingChanged();
}

// Moves the handle to the typed time and fetches its picture. The estimate is not started here,
// because the same signal is also connected to OnSettingChanged.
void CKelvaraDlg::OnTimeTyped(CTimeline::Handle handle) {
    const int32_t tenths = (handle == CTimeline::Handle::Start ? m_timeStart : m_timeEnd)->Tenths();
    if (handle == CTimeline::Handle::Start) {
        m_timeline->SetStart(tenths);
    } else {
        m_timeline->SetEnd(tenths);
    }
    if (!m_pConversion->Source().m_strPath.empty()) RequestPicture(tenths);
}

void CKelvaraDlg::OnNotATime(const QString& field, const QString& text) {
    // The two-argument form of arg fills both places in one pass, so a "%2" typed into the field
    // is shown as it was typed.
    KelvaraMessageBox(this,
                      QStringLiteral("\"%1\" is not a time for the %2.\n\nType seconds (12.5), "
                                     "minutes and seconds (1:05) or hours, minutes and seconds "
                                     "(1:02:03.4).")
                          .arg(text.trimmed(), field),
                      QStringLiteral("Warning"), QMessageBox::Warning);
}

// In a video of 300 tenths the end handle at 300 asks for the picture at 299. The outer max gives
// 0 when the length is 0.
void CKelvaraDlg::RequestPicture(int32_t tenths) {
    const SourceInfo& source = m_pConversion->Source();
    // The stretch ends before its end time: the last picture is a tenth before the video's end.
    const int32_t at = std::max(0, std::min(tenths, source.m_nTenths - 1));
    // Kept so that RefreshPictures can ask for the same moment again after a resize.
    m_nPictureTenths = at;
    const QRect room = m_staticPicture->contentsRect();
    const PreviewSize fit =
        FitPicture(room.width(), room.height(), source.m_nWidth, source.m_nHeight);
    // Clearing the lowest bit makes both sides even, so 321 by 181 becomes 320 by 180, and neither
    // side goes below 2.
    m_pPictures->RequestPicture(at, std::max(2, fit.width & ~1), std::max(2, fit.height & ~1));
    // Asked after the request, so the old picture is dimmed only when a new one is really on its
    // way.
    ShowPicture(m_pPictures->PictureBusy());
}

// Shows one of four things: nothing, the bare text while the first picture is awaited, the
// picture, or the picture dimmed under the text.
void CKelvaraDlg::ShowPicture(bool updating) {
    m_bPictureUpdating = updating;
    if (m_picture.isNull()) {
        if (updating) {
            m_staticPicture->setText(QStringLiteral("Updating..."));
        } else {
            m_staticPicture->clear();
        }
        return;
    }
    if (!updating) {
        m_staticPicture->setPixmap(m_picture);
        return;
    }
    // The picture shown is of another time until the new one comes: dimmed, and saying so.
    QPixmap dimmed = m_picture;
    // Pixmaps share their pixels until one is painted on. Opening the painter gives the copy its
    // own, so m_picture stays without the veil and can be shown again as it was.
    QPainter painter(&dimmed);
    QColor veil = palette().color(QPalette::Window);
    veil.setAlpha(150);
    painter.fillRect(dimmed.rect(), veil);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(dimmed.rect(), Qt::AlignCenter, QStringLiteral("Updating..."));
    painter.end();
    m_staticPicture->setPixmap(dimmed);
}

// A track 40 high and 600 wide gives cells 36 high; for a 1920 by 1080 video they are 64 wide, and
// 600 / 64 + 1 makes 10 of them. The one added covers the remainder of the division.
void CKelvaraDlg::RequestStrip() {
    const SourceInfo& source = m_pConversion->Source();
    const int height = std::max(2, (m_timeline->height() - 4) & ~1);
    const int width = std::max(2, ProportionalSide(height, source.m_nHeight, source.m_nWidth));
    const int count = std::clamp(m_timeline->width() / width + 1, 1, kMaxStripPictures);
    // Kept for OnTimelineStrip, which places the arriving pictures by this size.
    m_stripCell = QSize(width, height);
    m_pPictures->RequestStrip(count, width, height);
}

void CKelvaraDlg::RefreshPictures() {
    // Not beside a probe (its end asks for new pictures) or a run, which needs the machine.
    if (m_pConversion->Busy() || m_pConversion->Source().m_strPath.empty()) return;
    RequestPicture(m_nPictureTenths);
    RequestStrip();
}

// The event sent when the window is first shown has no valid old size, so it does not ask for
// pictures again.
void CKelvaraDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (event->oldSize().isValid() && event->oldSize() != event->size()) m_resizeTimer->start();
}

void CKelvaraDlg::OnTimelinePicture(int32_t, const std::string& picturePath) {
    // Without a new picture the last one stays, no longer marked as being replaced.
    const QPixmap picture = picturePath.empty() ? QPixmap() : QPixmap(FromLocalPath(picturePath));
    // An empty path and a file that does not load come to the same thing: the former picture is
    // kept.
    if (!picture.isNull()) m_picture = picture;
    ShowPicture(false);
}

// Builds the strip up from batches of cells. The pixmap starts anew when the caller says so or
// when its width no longer fits the number of cells; otherwise the new cells are drawn beside
// those already there.
void CKelvaraDlg::OnTimelineStrip(int count, bool fresh,
                                  const std::vector<std::pair<int, std::string>>& cells) {
    if (fresh || m_strip.width() != count * m_stripCell.width()) {
        // Cells still to come show the track's own colour.
        m_strip = QPixmap(count * m_stripCell.width(), m_stripCell.height());
        m_strip.fill(Qt::transparent);
    }
    QPainter painter(&m_strip);
    for (const auto& [cell, path] : cells) {
        const QPixmap picture(FromLocalPath(path));
        if (!picture.isNull()) {
            // Cell 3 of 64 pixels starts at 192. A picture of another size is stretched to the
            // cell.
            painter.drawPixmap(QRect(QPoint(cell * m_stripCell.width(), 0), m_stripCell), picture);
        }
    }
    painter.end();
    m_timeline->SetStrip(m_strip, count);
}

// Keeps the video's proportions while one side is typed: for a 1920 by 1080 video a width of 640
// sets the height to 360. With the lock off, the other field is left alone.
void CKelvaraDlg::OnSideEdited(bool widthEdited) {
    if (!m_checkAspectLock->isChecked()) return;
    const SourceInfo& source = m_pConversion->Source();
    QLineEdit* typed = widthEdited ? m_editWidth : m_editHeight;
    QLineEdit* other = widthEdited ? m_editHeight : m_editWidth;
    const int32_t side = ParseInt(typed->text().toStdString());
    // While the typed side is not a positive number the other one keeps its last value.
    if (side <= 0) return;
    const int32_t follows = widthEdited ? ProportionalSide(side, source.m_nWidth, source.m_nHeight)
                                        : ProportionalSide(side, source.m_nHeight, source.m_nWidth);
    if (follows > 0) other->setText(QString::number(follows));
}

void CKelvaraDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (!DraggedFile(event->mimeData()).isEmpty() && !m_pConversion->Busy()) {
        event->acceptProposedAction();
    }
}

void CKelvaraDlg::dropEvent(QDropEvent* event) {
    const QString path = DraggedFile(event->mimeData());
    if (path.isEmpty()) return;
    event->acceptProposedAction();
    // If the converter has become busy since the drag came in, OpenSource returns without doing
    // anything.
    OpenSource(path);
}

// The folder of the last save goes before the video's own. Only the last suffix is replaced, so
// "clip.part1.mp4" suggests "clip.part1.gif".
QString CKelvaraDlg::SuggestedGifPath() const {
    const QFileInfo source(FromLocalPath(m_pConversion->Source().m_strPath));
    const QString folder = m_options.m_strSaveFolder.empty()
                               ? source.absolutePath()
                               : FromLocalPath(m_options.m_strSaveFolder);
    return QDir(folder).filePath(source.completeBaseName() + QStringLiteral(".gif"));
}

// The function returned may be called from another thread; the call itself runs later in this
// window's event loop. Qt drops queued calls whose receiver has been destroyed, so one still
// waiting when the window goes away does not run. The function holds a bare pointer to the window
// and must not be used after it.
PostCall CKelvaraDlg::PostToWindow() {
    return [this](std::function<void()> call) {
        QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
    };
}

// A result can already be waiting in the queue when its estimate is stopped, so the request number
// is checked first, and one that is not accepted leaves everything as it is. A failed estimate
// clears the label and is not remembered.
void CKelvaraDlg::OnEstimateDone(uint64_t request, const SizeEstimate& estimate) {
    if (!m_pEstimate->Accept(request)) return;
    m_staticEstimate->setText(estimate.m_bOk ? FromUtf8(EstimateLabel(estimate)) : QString());
    if (estimate.m_bOk) m_lastEstimate = estimate;
}

// Gives a refusal only when a finished estimate found the size limit out of reach; without an
// estimate there is nothing to object. OnSettingChanged forgets the estimate on a change, which
// keeps these figures in step with the fields.
std::optional<UserMessage> CKelvaraDlg::BudgetRefusal() const {
    if (!m_lastEstimate || !m_lastEstimate->m_bOverBudget) return std::nullopt;
    // What the run would say after its sizing, said before the save dialog.
    RunResult over;
    over.status = RunStatus::BudgetUnreachable;
    over.bytes = m_lastEstimate->m_nBytes;
    over.width = m_lastEstimate->m_nWidth;
    over.height = m_lastEstimate->m_nHeight;
    return RunMessage(over, std::string(), m_lastEstimate->m_nMaxBytes);
}

// While the progress window is open, messages go over it instead of the main window.
QWidget* CKelvaraDlg::MessageOwner() {
    return m_pConvertDlg ? static_cast<QWidget*>(m_pConvertDlg) : this;
}

// Anything but Yes counts as a no.
bool CKelvaraDlg::Ask(const UserMessage& question) {
    return KelvaraMessageBox(MessageOwner(), FromUtf8(question.m_strText),
                             FromUtf8(question.m_strCaption), QMessageBox::Warning,
                             QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// The caption's text decides the icon, so another caption for good news would have to be added
// here or it would come with the warning sign.
void CKelvaraDlg::Tell(const UserMessage& message) {
    // Good news and notes come without an icon, refusals and failures with the warning sign.
    const bool plain = message.m_strCaption == "Success" || message.m_strCaption == "Info";
    KelvaraMessageBox(MessageOwner(), FromUtf8(message.m_strText), FromUtf8(message.m_strCaption),
                      plain ? QMessageBox::NoIcon : QMessageBox::Warning);
}

// Goes from checking to asking to running, and can stop at each step: a refused setting, a
// cancelled save dialog or a failed PrepareRun ends it before the progress window is made.
void CKelvaraDlg::OnGenerate() {
    // Not while a probe runs or a cancelled run is still ending.
    if (m_pConversion->Busy()) return;
    ConversionSettings settings = GatherSettings();
    if (m_pConversion->ConfirmSettings(settings, BudgetRefusal()) != SettingsVerdict::Accepted) {
        return;
    }

    // The size is remembered as soon as the settings are accepted, even if the save dialog is then
    // cancelled.
    RememberChoices();
    const QString output = AskSaveFileName(this, QString::fromUtf8(kGifFileFilter),
                                           QStringLiteral("gif"), SuggestedGifPath());
    if (output.isEmpty()) return;
    settings.m_strOutputPath = ToLocalPath(output);
    m_options.m_strSaveFolder = ToLocalPath(QFileInfo(output).absolutePath());
    if (m_pConversion->PrepareRun(settings) != PrepareResult::Ready) return;

    // The progress window lives in this call. The pointer to it is set for the handlers while the
    // window is up and cleared as soon as ExecOver returns, so a signal that comes later does not
    // reach a window that is gone.
    CConvertDlg convertDlg(this);
    m_pConvertDlg = &convertDlg;
    ExecOver(convertDlg, this);
    m_pConvertDlg = nullptr;
    SetBusy(false);
}

// Whether an estimate is pending has to be asked before it is stopped, since afterwards
// EstimateBusy would say no and "Estimated size: ..." would stay on show. A finished estimate
// keeps its place.
void CKelvaraDlg::StartRun() {
    // The run needs the machine to itself; an estimate it cuts short is not shown.
    if (EstimateBusy()) m_staticEstimate->clear();
    m_pEstimate->Stop();
    m_estimateTimer->stop();
    SetBusy(true);
    // A run that cannot start ends at once (OnRunFinished).
    if (m_pConversion->StartRun()) EnableControls(false);
}

// Clearing the pointer first sends every later signal of this run down the branches without a
// progress window, so OnRunFinished speaks through Tell over the main window.
void CKelvaraDlg::CancelRun() {
    // The progress window closes itself; the run's end is shown over this window.
    m_pConvertDlg = nullptr;
    m_pConversion->Cancel();
}

// Success and failure are posted to the progress window as messages. A cancelled run, or a failure
// after that window has gone, is told in a message box, and a failure without any text just ends
// the progress window's run.
void CKelvaraDlg::OnRunFinished(const RunOutcome& outcome) {
    SetBusy(false);
    if (outcome.m_result.status == RunStatus::Succeeded) {
        // A warning (the video ended before the stretch did) comes before the GIF is offered.
        if (outcome.m_message) Tell(*outcome.m_message);
        // Tested after Tell has returned, so a progress window that went away in the meantime is
        // not used.
        if (m_pConvertDlg) {
            const ConversionSettings& settings = m_pConversion->RunSettings();
            const RunResult& made = outcome.m_result;
            // With a size limit the GIF can come out smaller than asked for, say 480 by 270
            // instead of 640 by 360. The window is told of that before the success message is
            // posted to it.
            if (settings.m_nMaxBytes > 0 && (made.width != settings.m_nOutputWidth ||
                                             made.height != settings.m_nOutputHeight)) {
                m_pConvertDlg->NoteBudgetSize(made.width, made.height, settings.m_nMaxBytes);
            }
            PostWindowMessage(m_pConvertDlg, WM_CONVERT_SUCCEEDED, outcome.m_result.framesWritten,
                              FromLocalPath(m_pConversion->OutputPath()));
        }
    } else if (outcome.m_result.status == RunStatus::Cancelled || !m_pConvertDlg) {
        if (outcome.m_message) Tell(*outcome.m_message);
    } else if (outcome.m_message) {
        PostWindowMessage(m_pConvertDlg, WM_CONVERT_FAILED, 0,
                          FromUtf8(outcome.m_message->m_strText));
    } else {
        m_pConvertDlg->EndRun();
    }
    // Reached from every branch, so the controls come back whatever the run's end was.
    EnableControls(true);
}

// Signals still queued when a run is cancelled find the pointer null and are dropped; OnStep does
// the same.
void CKelvaraDlg::OnProgress(int position) {
    if (m_pConvertDlg) m_pConvertDlg->SetProgress(position);
}

void CKelvaraDlg::OnStep(RunStage stage, int32_t done, int32_t total) {
    if (m_pConvertDlg) m_pConvertDlg->ReportStep(stage, done, total);
}

void CKelvaraDlg::OnChooseFrames(const FrameChoice& choice) {
    // The run waits meanwhile; a cancel has already ended that wait.
    if (m_pConvertDlg) {
        m_pConvertDlg->ShowSelectFrameDlg(choice.m_strFramePattern, choice.m_strFrameListPath,
                                          choice.m_nTotal, choice.m_nGrabFps, choice.m_nPlayFps);
    }
    // The answer is sent once the call above has returned, and also when there is no progress
    // window, so the bridge is not left without one.
    m_pBridge->FramesChosen(true);
}

void CKelvaraDlg::OnHelp() { ShowHelp(this, HelpPagePath(m_strProgramFolder)); }

void CKelvaraDlg::OnLoopGif() {
    if (!LoopGifNeedsQuestion(m_checkLoop->isChecked())) return;
    const UserMessage question = LoopGifQuestion();
    if (KelvaraMessageBox(this, FromUtf8(question.m_strText), FromUtf8(question.m_strCaption),
                          QMessageBox::Question,
                          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        // The box has already changed when clicked arrives, so a no means ticking it again. That
        // sends toggled, which renews the estimate, but not clicked.
        m_checkLoop->setChecked(true);
    }
}

void CKelvaraDlg::OnAbout() {
    CAboutDlg about;
    ExecOver(about, this);
}

// Esc and the close box both end here through QDialog's reject, which makes this the one place
// where the options are saved. The folders and the largest side are already in m_options, put
// there by OpenSource, OnGenerate and RememberChoices; the rest is read from the controls now.
void CKelvaraDlg::done(int result) {
    is5_Shutdown();
    if (!m_strOptionFile.empty()) {
        m_options.m_bHighQualityColorMatching = m_checkColorMatching->isChecked();
        m_options.m_bHighQualityDetail = m_checkDetail->isChecked();
        m_options.m_bLoop = m_checkLoop->isChecked();
        m_options.m_bSelectFrames = m_checkSelectFrames->isChecked();
        // The reverse of the index rules in the constructor: the grab list is one behind its rate,
        // the play list's index is the rate itself.
        m_options.m_nGrabFps = m_comboGrabFps->currentIndex() + 1;
        m_options.m_nPlayFps = m_comboPlayFps->currentIndex();
        m_options.m_smaller = static_cast<SmallerLevel>(m_comboSmaller->currentIndex());
        m_options.m_nMaxBytes = ParseMegabytes(m_editMaxSize->text().toStdString());
        // A failed save is reported, but the window closes all the same.
        if (!SaveOptions(m_strOptionFile, m_options)) {
            KelvaraMessageBox(
                this, FromUtf8("Kelvara could not save its settings to " + m_strOptionFile + "."),
                "Warning", QMessageBox::Warning);
        }
    }
    QDialog::done(result);
}

void CKelvaraDlg::keyPressEvent(QKeyEvent* event) {
    // Enter never ends the window, which would throw the typed settings away; it presses a
    // push button that has the focus. Esc and the close box still end it.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !qobject_cast<QPushButton*>(focusWidget())) {
        // QDialog's own handler is skipped, as it would press the default button on Enter.
        event->accept();
        return;
    }
    // Esc is easily pressed by mistake (it closes every other window): with a video loaded it
    // asks first. The close box, a deliberate click, closes at once.
    if (event->key() == Qt::Key_Escape && !m_pConversion->Source().m_strPath.empty() &&
        KelvaraMessageBox(this, QString::fromUtf8(kCloseQuestion), QStringLiteral("Confirm"),
                          QMessageBox::Question,
                          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Child controls with a context menu of their own, such as the edit fields, handle the event
// first; it gets here only when they pass it on. The action belongs to the window, so it outlives
// this menu and keeps its shortcut.
void CKelvaraDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(m_actionAbout);
    menu.exec(event->globalPos());
}
