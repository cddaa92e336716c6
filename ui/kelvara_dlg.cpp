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
#include "ui/help_page.h"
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

// The controls EnableControls switches, in its order.
constexpr int kRunControls[] = {IDC_BROWSE, IDC_START_TIME, IDC_END_TIME, IDC_WIDTH,   IDC_HEIGHT,
                                IDC_RESET,  IDC_GRAB_FPS,   IDC_PLAY_FPS, IDC_GENERATE};

int SecondsOfDay(const QTime& time) { return QTime(0, 0).secsTo(time); }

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

    const std::string tempFolder = TempFolder();
    if (!tempFolder.empty()) m_strOptionFile = tempFolder + kOptionFileName;
    m_pConversion = std::make_unique<CConversion>(
        m_strProgramFolder + "/" + kConverterFileName, tempFolder,
        tempFolder.empty() ? std::string() : tempFolder + kPreviewFileName, *this, *this, *this,
        *this, *this);

    // The format first: setting it afterwards would widen the pickers' range again.
    m_timeStart->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_timeEnd->setDisplayFormat(QStringLiteral("HH:mm:ss"));

    m_editSource->clear();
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
    // The switch counts for every frame not yet handed out, even during a run.
    connect(m_checkColorMatching, &QCheckBox::toggled, this,
            [this](bool on) { m_pConversion->SetColorMatching(on); });
}

// A converter still running (the window closed during a probe) ends with the conversion, which
// also removes a run's work folder.
CKelvaraDlg::~CKelvaraDlg() = default;

void CKelvaraDlg::EnableControls(bool enable) {
    for (const int id : kRunControls) DialogControl(*this, id)->setEnabled(enable);
}

void CKelvaraDlg::OnReset() {
    const SourceInfo& source = m_pConversion->Source();
    const int32_t seconds = source.m_nSeconds;
    const QTime end(seconds / 3600, (seconds % 3600) / 60, seconds % 60);
    m_staticDuration->setText(FromUtf8(DurationLabel(seconds)));
    m_staticImageSize->setText(FromUtf8(ImageSizeLabel(source.m_nWidth, source.m_nHeight)));
    m_editWidth->setText(QString::number(source.m_nWidth));
    m_editHeight->setText(QString::number(source.m_nHeight));
    m_timeStart->setTimeRange(QTime(0, 0), end);
    m_timeEnd->setTimeRange(QTime(0, 0), end);
    m_timeStart->setTime(QTime(0, 0));
    m_timeEnd->setTime(end);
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
    m_editSource->setText(path);
    m_pConversion->StartProbe(ToLocalPath(path));
}

void CKelvaraDlg::OnProbeFinished(const ProbeOutcome& outcome) {
    SetBusy(false);
    if (!outcome.Loaded()) m_editSource->clear();
    // A converter that could not start leaves the earlier source's values in place.
    if (outcome.m_bConverterStarted) OnReset();
    Tell(outcome.m_message);
    EnableControls(true);
}

void CKelvaraDlg::PostMessage(uint32_t message, intptr_t lParam) {
    PostWindowMessage(this, message, lParam);
}

bool CKelvaraDlg::event(QEvent* event) {
    const uint32_t type = static_cast<uint32_t>(event->type());
    if (type == WM_CONVERTER_DONE || type == WM_CONVERTER_PROGRESS) {
        m_pConversion->OnRunnerMessage(type, static_cast<CMessageEvent*>(event)->LParam());
        return true;
    }
    return QDialog::event(event);
}

QWidget* CKelvaraDlg::MessageOwner() {
    return m_pConvertDlg ? static_cast<QWidget*>(m_pConvertDlg) : this;
}

bool CKelvaraDlg::Ask(const UserMessage& question) {
    return KelvaraMessageBox(MessageOwner(), FromUtf8(question.m_strText),
                             FromUtf8(question.m_strCaption), QMessageBox::Warning,
                             QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void CKelvaraDlg::Tell(const UserMessage& message) {
    // Good news and notes come without an icon, refusals and failures with the warning sign.
    const bool plain = message.m_strCaption == "Success" || message.m_strCaption == "Info";
    KelvaraMessageBox(MessageOwner(), FromUtf8(message.m_strText), FromUtf8(message.m_strCaption),
                      plain ? QMessageBox::NoIcon : QMessageBox::Warning);
}

void CKelvaraDlg::OnGenerate() {
    ConversionSettings settings;
    settings.m_strSourcePath = ToLocalPath(m_editSource->text());
    settings.m_nOutputWidth = ParseInt(m_editWidth->text().toStdString());
    settings.m_nOutputHeight = ParseInt(m_editHeight->text().toStdString());
    settings.m_nStartSeconds = SecondsOfDay(m_timeStart->time());
    settings.m_nEndSeconds = SecondsOfDay(m_timeEnd->time());
    settings.m_strGrabFps = m_comboGrabFps->currentText().toStdString();
    settings.m_strPlayFps = m_comboPlayFps->currentText().toStdString();
    settings.m_bLoop = m_checkLoop->isChecked();
    settings.m_bSelectFrames = m_checkSelectFrames->isChecked();
    settings.m_bHighQualityColorMatching = m_checkColorMatching->isChecked();
    settings.m_bHighQualityDetail = m_checkDetail->isChecked();
    if (m_pConversion->ConfirmSettings(settings) != SettingsVerdict::Accepted) return;

    const QString output =
        AskSaveFileName(this, QString::fromUtf8(kGifFileFilter), QStringLiteral("gif"));
    if (output.isEmpty()) return;
    settings.m_strOutputPath = ToLocalPath(output);
    if (m_pConversion->PrepareRun(settings) != PrepareResult::Ready) return;

    CConvertDlg convertDlg(this);
    m_pConvertDlg = &convertDlg;
    ExecOver(convertDlg, this);
    m_pConvertDlg = nullptr;
    SetBusy(false);
}

void CKelvaraDlg::StartRun() {
    SetBusy(true);
    // A converter that cannot start ends the run at once (OnRunFinished).
    if (m_pConversion->StartExtraction()) EnableControls(false);
}

void CKelvaraDlg::CancelRun() {
    // The progress window closes itself; the run's end is shown over this window.
    m_pConvertDlg = nullptr;
    m_pConversion->Cancel();
}

void CKelvaraDlg::OnRunFinished(const RunOutcome& outcome) {
    SetBusy(false);
    if (outcome.m_status == RunStatus::Succeeded) {
        if (m_pConvertDlg) {
            PostWindowMessage(m_pConvertDlg, WM_CONVERT_SUCCEEDED, outcome.m_assembly.framesWritten,
                              FromLocalPath(m_pConversion->OutputPath()));
        }
    } else if (outcome.m_status == RunStatus::Cancelled || !m_pConvertDlg) {
        if (outcome.m_message) Tell(*outcome.m_message);
    } else if (outcome.m_message) {
        PostWindowMessage(m_pConvertDlg, WM_CONVERT_FAILED, 0,
                          FromUtf8(outcome.m_message->m_strText));
    } else {
        m_pConvertDlg->EndRun();
    }
    EnableControls(true);
}

void CKelvaraDlg::SetProgress(int position) {
    if (m_pConvertDlg) m_pConvertDlg->SetProgress(position);
}

void CKelvaraDlg::ReportStep(RunStage stage, int32_t done, int32_t total) {
    if (m_pConvertDlg) m_pConvertDlg->ReportStep(stage, done, total);
}

void CKelvaraDlg::PumpOneMessage() { QCoreApplication::processEvents(); }

bool CKelvaraDlg::ChooseFrames(const std::string& framePattern, const std::string& frameListPath,
                               int total) {
    const ConversionSettings& settings = m_pConversion->RunSettings();
    if (m_pConvertDlg) {
        m_pConvertDlg->ShowSelectFrameDlg(framePattern, frameListPath, total,
                                          ParseFrameRate(settings.m_strGrabFps),
                                          PlayRate(settings.m_strPlayFps, settings.m_strGrabFps));
    }
    return true;
}

void CKelvaraDlg::OnHelp() { ShowHelp(this, HelpPagePath(m_strProgramFolder)); }

void CKelvaraDlg::OnLoopGif() {
    if (!LoopGifNeedsQuestion(m_checkLoop->isChecked())) return;
    const UserMessage question = LoopGifQuestion();
    if (KelvaraMessageBox(this, FromUtf8(question.m_strText), FromUtf8(question.m_strCaption),
                          QMessageBox::Question,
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
    // Enter never ends the window, which would throw the typed settings away; it presses a
    // push button that has the focus. Esc and the close box still end it.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !qobject_cast<QPushButton*>(focusWidget())) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CKelvaraDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(m_actionAbout);
    menu.exec(event->globalPos());
}
