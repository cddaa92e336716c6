#include "ui/kelvara_dlg.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimeEdit>
#include <QUrl>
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
#include "ui/convert_dlg.h"
#include "ui/local_text.h"
#include "ui/message_event.h"
#include "ui/prompts.h"
#include "ui/resources.h"

const char* const kSourceFileFilter =
    "All Supported "
    "Files|*.3gp;*.3g2;*.asf;*.avi;*.dat;*.dv;*.dif;*.vob;*.flv;*.mp4;*.m4v;*.mkv;*.dvs-ms;*."
    "mjpg;*.mjpeg;*.mpg;*.mpeg;*.ts;*.mov;*.qt;*.nut;*.h261;*.h264;*.rm;*.rmvb;*.xwmv;*.yuv;*."
    "wmv;*.mpv;*.nsv;*.mod;*.m2ts;*.mts|All Files (*.*)|*.*|||";
const char* const kGifFileFilter = "GIF Image(*.gif)|*.gif||";

namespace {

const QString kCaptionError = QStringLiteral("Error");
const QString kCaptionInfo = QStringLiteral("Info");

// The controls EnableControls switches, in its order.
constexpr int kRunControls[] = {IDC_BROWSE, IDC_START_TIME, IDC_END_TIME, IDC_WIDTH,   IDC_HEIGHT,
                                IDC_RESET,  IDC_GRAB_FPS,   IDC_PLAY_FPS, IDC_GENERATE};

int SecondsOfDay(const QTime& time) { return QTime(0, 0).secsTo(time); }

QMessageBox::StandardButton ShowUserMessage(QWidget* owner, const UserMessage& message,
                                            QMessageBox::Icon icon,
                                            QMessageBox::StandardButtons buttons) {
    return KelvaraMessageBox(owner, FromUtf8(message.m_strText), FromUtf8(message.m_strCaption),
                             icon, buttons);
}

}  // namespace

CKelvaraDlg::CKelvaraDlg(std::string programFolder, const QString& skin)
    : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      m_strProgramFolder(std::move(programFolder)) {
    BuildDialog(*this, MainDialogTemplate());
    m_editSource = DialogControlAs<QLineEdit>(*this, IDC_SOURCE);
    m_timeStart = DialogControlAs<QTimeEdit>(*this, IDC_START_TIME);
    m_timeEnd = DialogControlAs<QTimeEdit>(*this, IDC_END_TIME);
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

    // Linux window managers give a program no system menu of its own: the About item lives in
    // the window's context menu and on a key.
    m_actionAbout = new QAction(QString::fromUtf8(IDS_ABOUTBOX), this);
    m_actionAbout->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F1));
    m_actionAbout->setShortcutContext(Qt::WindowShortcut);
    addAction(m_actionAbout);
    connect(m_actionAbout, &QAction::triggered, this, &CKelvaraDlg::OnAbout);

    setWindowIcon(ProgramIcon());
    if (!skin.isEmpty()) setStyleSheet(skin);  // the skin's "Dialog": this window only

    m_runner.m_pOwner = this;
    m_strConverterPath = m_strProgramFolder + "/" + kConverterFileName;
    const std::string tempFolder = TempFolder();
    if (!tempFolder.empty()) {
        m_strOptionFile = tempFolder + kOptionFileName;
        m_strPreviewPath = tempFolder + kPreviewFileName;
    }

    // The format first: setting it afterwards would widen the pickers' range again.
    m_timeStart->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_timeEnd->setDisplayFormat(QStringLiteral("HH:mm:ss"));

    m_editSource->clear();
    m_nSourceSeconds = 0;
    m_nSourceHeight = 0;
    m_nSourceWidth = 0;
    OnReset();

    const OptionSettings options =
        m_strOptionFile.empty() ? OptionSettings() : LoadOptions(m_strOptionFile);

    m_comboPlayFps->addItem(QString::fromUtf8(kSameAsAbove));
    for (int rate = 1; rate <= 20; ++rate) {
        m_comboGrabFps->addItem(QString::number(rate));
        m_comboPlayFps->addItem(QString::number(rate));
    }
    m_comboGrabFps->setCurrentIndex(9);
    m_comboPlayFps->setCurrentIndex(0);

    m_checkDetail->setChecked(options.m_bHighQualityDetail);
    m_checkColorMatching->setChecked(options.m_bHighQualityColorMatching);
    m_checkLoop->setChecked(options.m_bLoop);
    m_checkSelectFrames->setChecked(options.m_bSelectFrames);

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
    connect(m_checkLoop, &QCheckBox::clicked, this, &CKelvaraDlg::OnLoopGif);
}

CKelvaraDlg::~CKelvaraDlg() {
    // A converter still running (the window closed during a probe) ends with the window.
    m_runner.Stop();
    // Closed between a cancelled extraction and its end: no assembly will clean up.
    if (m_bExtracting) DeleteWorkFolder(m_strWorkFolder);
}

void CKelvaraDlg::EnableControls(bool enable) {
    for (const int id : kRunControls) DialogControl(*this, id)->setEnabled(enable);
}

void CKelvaraDlg::OnReset() {
    const QTime end(m_nSourceSeconds / 3600, (m_nSourceSeconds % 3600) / 60, m_nSourceSeconds % 60);
    m_staticDuration->setText(FromUtf8(DurationLabel(m_nSourceSeconds)));
    m_staticImageSize->setText(FromUtf8(ImageSizeLabel(m_nSourceWidth, m_nSourceHeight)));
    m_editWidth->setText(QString::number(m_nSourceWidth));
    m_editHeight->setText(QString::number(m_nSourceHeight));
    m_timeStart->setTimeRange(QTime(0, 0), end);
    m_timeEnd->setTimeRange(QTime(0, 0), end);
    m_timeStart->setTime(QTime(0, 0));
    m_timeEnd->setTime(end);
    m_nOutputSeconds = 0;
}

void CKelvaraDlg::SetBusy(bool busy) {
    m_bBusy = busy;
    ShowBusyCursor(*this, busy);
    if (m_pConvertDlg) ShowBusyCursor(*m_pConvertDlg, busy);
}

void CKelvaraDlg::OnBrowse() {
    const QString path = AskOpenFileName(this, QString::fromUtf8(kSourceFileFilter));
    if (path.isEmpty()) return;

    SetBusy(true);
    EnableControls(false);
    std::remove(m_strPreviewPath.c_str());
    m_editSource->setText(path);

    const ConverterCommand command =
        BuildProbeCommand(m_strConverterPath, ToLocalPath(path), m_strPreviewPath);
    m_runner.m_nMode = 1;
    m_runner.m_strCollected.clear();
    // Without a temporary folder there is nowhere to put the preview: the probe cannot run.
    if (m_strPreviewPath.empty() || !m_runner.Start(command.args, command.text)) {
        SetBusy(false);
        KelvaraMessageBox(this, QStringLiteral("Failed to check file!"), kCaptionError,
                          QMessageBox::Warning);
        m_editSource->clear();
        EnableControls(true);
    }
}

void CKelvaraDlg::PostMessage(uint32_t message, intptr_t lParam) {
    PostWindowMessage(this, message, lParam);
}

bool CKelvaraDlg::event(QEvent* event) {
    switch (static_cast<uint32_t>(event->type())) {
        case WM_CONVERTER_DONE:
            OnConverterDone();
            return true;
        case WM_CONVERTER_PROGRESS:
            OnConverterProgress(static_cast<CMessageEvent*>(event)->LParam());
            return true;
        default:
            return QDialog::event(event);
    }
}

void CKelvaraDlg::OnConverterDone() {
    m_runner.Stop();
    if (m_runner.m_nMode == 1) {
        OnProbeDone();
    } else if (m_runner.m_nMode == 2) {
        OnExtractionDone();
    }
}

void CKelvaraDlg::OnProbeDone() {
    SetBusy(false);
    const ProbeResult probe = EvaluateProbe(m_runner.m_strCollected, m_strPreviewPath);
    if (probe.Loaded()) {
        m_nSourceSeconds = probe.m_nSeconds;
        m_nSourceWidth = probe.m_nWidth;
        m_nSourceHeight = probe.m_nHeight;
        OnReset();
        KelvaraMessageBox(this, QStringLiteral("Source video loaded!"), QStringLiteral("Success"),
                          QMessageBox::NoIcon);
    } else {
        m_editSource->clear();
        m_nSourceSeconds = 0;
        m_nSourceWidth = 0;
        m_nSourceHeight = 0;
        OnReset();
        KelvaraMessageBox(this, QStringLiteral("Failed to load!"), kCaptionError,
                          QMessageBox::Warning);
    }
    EnableControls(true);
}

void CKelvaraDlg::OnConverterProgress(intptr_t seconds) {
    const int position = ExtractionPosition(static_cast<int32_t>(seconds), m_nOutputSeconds);
    if (position > 0 && m_pConvertDlg) m_pConvertDlg->m_progress->setValue(position);
}

void CKelvaraDlg::OnGenerate() {
    const std::string source = TrimWhiteSpace(ToLocalPath(m_editSource->text()));
    const int32_t width = ParseInt(m_editWidth->text().toStdString());
    const int32_t height = ParseInt(m_editHeight->text().toStdString());
    const int32_t start = SecondsOfDay(m_timeStart->time());
    const int32_t end = SecondsOfDay(m_timeEnd->time());
    const bool confirmed = ConfirmSettings(
        ValidateSettings(source, width, height, start, end), [this](const ValidationStep& step) {
            if (step.m_kind == ValidationStep::Kind::Refusal) {
                ShowUserMessage(this, step.m_message, QMessageBox::Warning, QMessageBox::Ok);
                return false;
            }
            return ShowUserMessage(this, step.m_message, QMessageBox::Warning,
                                   QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        });
    if (!confirmed) return;
    m_nOutputSeconds = end - start;

    const QString output =
        AskSaveFileName(this, QString::fromUtf8(kGifFileFilter), QStringLiteral("gif"));
    if (output.isEmpty()) return;
    m_strOutputPath = ToLocalPath(output);

    // No random GUID or no folder for it: the run must not start (its clean-up would work on
    // a folder that is not its own).
    std::string guid;
    RunPaths paths;
    if (!NewGuidText(guid) || !CreateWorkFolder(TempFolder(), guid, paths)) {
        KelvaraMessageBox(this, QStringLiteral("Failed to create the work folder!"), kCaptionError,
                          QMessageBox::Warning);
        return;
    }
    m_strWorkFolder = paths.m_strWorkFolder;
    m_strFramePattern = paths.m_strFramePattern;
    m_strFrameListPath = paths.m_strFrameListPath;

    CConvertDlg convertDlg(this);
    m_pConvertDlg = &convertDlg;
    ExecOver(convertDlg, this);
    m_pConvertDlg = nullptr;
    SetBusy(false);
    // A run whose converter never started (cancelled at once, or it could not start) has no
    // assembly to clean up after it.
    if (!m_bExtracting) DeleteWorkFolder(m_strWorkFolder);
}

void CKelvaraDlg::StartExtraction() {
    SetBusy(true);
    const QTime start = m_timeStart->time();
    const ConverterCommand command = BuildExtractionCommand(
        m_strConverterPath, ToLocalPath(m_editSource->text()),
        m_comboGrabFps->currentText().toStdString(), m_checkDetail->isChecked(), start.hour(),
        start.minute(), start.second(), start.secsTo(m_timeEnd->time()),
        ParseInt(m_editWidth->text().toStdString()), ParseInt(m_editHeight->text().toStdString()),
        m_strFramePattern);
    m_runner.m_nMode = 2;
    m_runner.m_strCollected.clear();
    if (m_runner.Start(command.args, command.text)) {
        m_bExtracting = true;
        EnableControls(false);
        return;
    }
    // Nothing would ever end the run: say so and close the progress window.
    SetBusy(false);
    KelvaraMessageBox(m_pConvertDlg, QStringLiteral("Failed to start the converter!"),
                      kCaptionError, QMessageBox::Warning);
    m_pConvertDlg->EndRun();
}

void CKelvaraDlg::OnExtractionDone() {
    m_bExtracting = false;
    AssemblyParams params;
    params.outputPath = m_strOutputPath;
    params.framePattern = m_strFramePattern;
    params.frameListPath = m_strFrameListPath;
    params.workFolder = m_strWorkFolder;
    params.width = ParseInt(m_editWidth->text().toStdString());
    params.height = ParseInt(m_editHeight->text().toStdString());
    params.delay = FrameDelay(PlayRate(m_comboPlayFps->currentText().toStdString(),
                                       m_comboGrabFps->currentText().toStdString()));
    params.loop = m_checkLoop->isChecked();
    params.selectFrames = m_checkSelectFrames->isChecked();

    const AssemblyResult result = AssembleGif(params, *this);
    SetBusy(false);
    const QString reason = FromLocalPath(result.reason);
    switch (result.outcome) {
        case AssemblyOutcome::Cancelled:
            KelvaraMessageBox(this, QStringLiteral("Cancelled!"), kCaptionInfo,
                              QMessageBox::NoIcon);
            break;
        case AssemblyOutcome::Succeeded:
            if (m_pConvertDlg) PostWindowMessage(m_pConvertDlg, WM_CONVERT_SUCCEEDED);
            break;
        case AssemblyOutcome::ExtractionFailed:
            // A frame list that could not be written is named (the reason says which).
            if (m_pConvertDlg) {
                PostWindowMessage(m_pConvertDlg, WM_CONVERT_FAILED, 0,
                                  reason.isEmpty()
                                      ? QString()
                                      : QStringLiteral("Failed to extract frames from source "
                                                       "video!\r\n\r\n") +
                                            reason);
            }
            break;
        case AssemblyOutcome::OutputFailed:
            if (m_pConvertDlg) {
                PostWindowMessage(m_pConvertDlg, WM_CONVERT_FAILED, 0,
                                  QStringLiteral("Failed to write the GIF file!\r\n\r\n%1 %2")
                                      .arg(FromLocalPath(m_strOutputPath), reason));
            }
            break;
        case AssemblyOutcome::FrameFailed:
            if (m_pConvertDlg) {
                PostWindowMessage(m_pConvertDlg, WM_CONVERT_FAILED, 0,
                                  QStringLiteral("Failed to encode the frames into GIF!\r\n\r\n"
                                                 "%1 %2.\r\nOnly %3 of %4 frames were written.")
                                      .arg(FromLocalPath(result.failedFrame), reason)
                                      .arg(result.framesWritten)
                                      .arg(result.totalFrames));
            }
            break;
    }
    EnableControls(true);
}

bool CKelvaraDlg::IsCancelled() { return m_pConvertDlg == nullptr; }

void CKelvaraDlg::SetProgress(int position) {
    if (m_pConvertDlg) m_pConvertDlg->m_progress->setValue(position);
}

void CKelvaraDlg::PumpOneMessage() { QCoreApplication::processEvents(); }

void CKelvaraDlg::SelectFrames(int total) {
    if (m_pConvertDlg) m_pConvertDlg->ShowSelectFrameDlg(total);
}

bool CKelvaraDlg::ColorMatching() { return m_checkColorMatching->isChecked(); }

void CKelvaraDlg::OnHelp() { OpenWithDesktop(QUrl(QStringLiteral(KELVARA_HELP_URL))); }

void CKelvaraDlg::OnLoopGif() {
    if (!LoopGifNeedsQuestion(m_checkLoop->isChecked())) return;
    if (ShowUserMessage(this, LoopGifQuestion(), QMessageBox::Question,
                        QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        m_checkLoop->setChecked(true);
    }
}

void CKelvaraDlg::OnAbout() {
    CAboutDlg about;
    ExecOver(about, this);
}

void CKelvaraDlg::done(int result) {
    is5_Shutdown();
    if (!m_strOptionFile.empty()) {
        OptionSettings options;
        options.m_bHighQualityColorMatching = m_checkColorMatching->isChecked();
        options.m_bHighQualityDetail = m_checkDetail->isChecked();
        options.m_bLoop = m_checkLoop->isChecked();
        options.m_bSelectFrames = m_checkSelectFrames->isChecked();
        SaveOptions(m_strOptionFile, options);
    }
    QDialog::done(result);
}

void CKelvaraDlg::keyPressEvent(QKeyEvent* event) {
    // Enter ends the window unless a push button takes it (there is no default button), as
    // Esc does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !qobject_cast<QPushButton*>(focusWidget())) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CKelvaraDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(m_actionAbout);
    menu.exec(event->globalPos());
}
