/*
 * Drives the progress window through one run with two timers: the first fires once and starts the
 * run, the second refreshes the time text every second. Progress calls move the bar and texts, and
 * the run's end arrives as a custom event that puts a message to the user. Success, failure and
 * cancel all finish in EndRun, which stops the timers and closes the dialog; a cancel tells the
 * run control first.
 */
#include "ui/convert_dlg.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimerEvent>
#include <QUrl>

#include "pipeline/settings.h"
#include "ui/gif_viewer.h"
#include "ui/local_text.h"
#include "ui/message_event.h"
#include "ui/progress_text.h"
#include "ui/prompts.h"
#include "ui/resources.h"
#include "ui/select_frame_dlg.h"

CConvertDlg::CConvertDlg(IRunControl* control)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_pControl(control) {
    BuildDialog(*this, ConvertDialogTemplate());
    m_progress = DialogControlAs<QProgressBar>(*this, IDC_PROGRESS);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_staticStep = DialogControlAs<QLabel>(*this, IDC_PROGRESS_STEP);
    m_staticTime = DialogControlAs<QLabel>(*this, IDC_PROGRESS_TIME);
    m_staticStep->setText(QStringLiteral("Starting the converter..."));
    m_staticTime->clear();
    connect(DialogControlAs<QPushButton>(*this, IDCANCEL), &QPushButton::clicked, this,
            &CConvertDlg::reject);
    // The run starts once the window is up and its modal loop runs.
    m_nTimer = startTimer(200);
}

void CConvertDlg::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_nClockTimer) {
        RefreshTime();
        return;
    }
    if (event->timerId() != m_nTimer) {
        QDialog::timerEvent(event);
        return;
    }
    // Qt timers repeat, so without this StartRun would be called again every 200 ms.
    killTimer(m_nTimer);
    m_nTimer = 0;
    // The stopwatch starts before RefreshTime, which does nothing while it is invalid.
    m_elapsed.start();
    m_nClockTimer = startTimer(1000);
    RefreshTime();
    m_pControl->StartRun();
}

// The custom event types are message numbers. The casts rely on events of these two types being
// CMessageEvent objects.
bool CConvertDlg::event(QEvent* event) {
    switch (static_cast<uint32_t>(event->type())) {
        case WM_CONVERT_SUCCEEDED: {
            const auto* message = static_cast<CMessageEvent*>(event);
            OnConvertSucceeded(message->Text(), static_cast<int>(message->LParam()));
            return true;
        }
        case WM_CONVERT_FAILED:
            OnConvertFailed(static_cast<CMessageEvent*>(event)->Text());
            return true;
        default:
            return QDialog::event(event);
    }
}

void CConvertDlg::SetProgress(int position) {
    // The bar moves first because RefreshTime reads its value for the time text.
    m_progress->setValue(position);
    RefreshTime();
}

void CConvertDlg::ReportStep(RunStage stage, int32_t done, int32_t total) {
    m_staticStep->setText(StepText(stage, done, total));
}

void CConvertDlg::RefreshTime() {
    if (!m_elapsed.isValid()) return;
    m_staticTime->setText(TimeText(RunMs(), m_progress->value()));
}

// With 60000 ms on the stopwatch and 15000 ms spent choosing frames, this gives 45000.
int64_t CConvertDlg::RunMs() const { return m_elapsed.elapsed() - m_nChoosingMs; }

void CConvertDlg::OnConvertSucceeded(const QString& outputPath, int frames) {
    // The clock stops before the question opens; a tick during its modal loop would overwrite the
    // final time set below.
    if (m_nClockTimer) {
        killTimer(m_nClockTimer);
        m_nClockTimer = 0;
    }
    m_staticTime->setText(ElapsedText(RunMs()));
    const QFileInfo gif(outputPath);
    MessageBoxRequest request;
    request.owner = this;
    request.text = QStringLiteral("Done! Open it now?");
    request.caption = QStringLiteral("Info");
    request.icon = QMessageBox::Question;
    request.buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Open;
    request.details = QStringLiteral("%1\n%2, %3 frames")
                          .arg(gif.fileName(), FromUtf8(FileSizeText(gif.size())))
                          .arg(frames);
    // The note is there only if NoteBudgetSize was called before this event was handled.
    if (!m_strSizeNote.isEmpty()) request.details += QLatin1Char('\n') + m_strSizeNote;
    // The standard Open button is relabelled, so an answer of Open means the folder, while Yes
    // opens the GIF itself.
    request.buttonTexts = {{QMessageBox::Open, QStringLiteral("Show in Folder")}};
    // The question comes up where the progress window was: a click meant for its Cancel must
    // not open the folder.
    request.armAfterMs = kDoneQuestionArmMs;
    const QMessageBox::StandardButton answer = KelvaraMessageBox(request);
    if (answer == QMessageBox::Yes) {
        OpenGif(outputPath);
    } else if (answer == QMessageBox::Open) {
        ShowInFolder(outputPath);
    }
    EndRun();
}

void CConvertDlg::NoteBudgetSize(int width, int height, int64_t maxBytes) {
    m_strSizeNote = QStringLiteral("Made at %1x%2 to stay within %3")
                        .arg(width)
                        .arg(height)
                        .arg(FromUtf8(FileSizeText(maxBytes)));
}

void CConvertDlg::OpenGif(const QString& outputPath) {
    // The built-in viewer is only the fallback; its window is a local object and must be closed
    // before this returns.
    if (OpenWithDesktop(QUrl::fromLocalFile(outputPath))) return;
    CGifViewer viewer(outputPath);
    ExecOver(viewer, this);
}

void CConvertDlg::ShowInFolder(const QString& outputPath) {
    const QString folder = QFileInfo(outputPath).absolutePath();
    if (OpenWithDesktop(QUrl::fromLocalFile(folder))) return;
    KelvaraMessageBox(this,
                      QStringLiteral("No file manager could be opened. The GIF is in:\n\n") +
                          QDir::toNativeSeparators(folder),
                      QStringLiteral("Info"), QMessageBox::Information);
}

void CConvertDlg::OnConvertFailed(const QString& text) {
    KelvaraMessageBox(this, text, QStringLiteral("Error"), QMessageBox::Warning);
    EndRun();
}

void CConvertDlg::accept() {}

void CConvertDlg::reject() {
    // The control hears of the cancel before the window closes. EndRun alone would close it and
    // leave the run uninformed.
    m_pControl->CancelRun();
    EndRun();
}

void CConvertDlg::EndRun() {
    // Closing within the first 200 ms kills the start timer too, so StartRun is not called
    // afterwards. An id of 0 means no timer is running.
    for (int* timer : {&m_nTimer, &m_nClockTimer}) {
        if (*timer) killTimer(*timer);
        *timer = 0;
    }
    // The qualified call goes past this class's own reject, which would cancel the run and come
    // back here. The dialog's result is therefore Rejected even after a success.
    QDialog::reject();
}

void CConvertDlg::ShowSelectFrameDlg(const std::string& framePattern,
                                     const std::string& frameListPath, int total, int grabRate,
                                     int playRate) {
    CSelectFrameDlg selectDlg(frameListPath, framePattern, total, grabRate, playRate);
    // The user's time is not the run's: it would swell the estimate of the time left.
    QElapsedTimer choosing;
    choosing.start();
    const int chosen = ExecOver(selectDlg, this);
    // Added up rather than assigned, so a second selection in the same run would count as well.
    m_nChoosingMs += choosing.elapsed();
    // Stopping from the selection window takes the same path as the Cancel button.
    if (chosen == CSelectFrameDlg::kStopRun) reject();
}
