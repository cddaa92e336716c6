#include "ui/convert_dlg.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTimerEvent>
#include <QUrl>

#include "converter/messages.h"
#include "ui/local_text.h"
#include "ui/message_event.h"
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
    connect(DialogControlAs<QPushButton>(*this, IDCANCEL), &QPushButton::clicked, this,
            &CConvertDlg::reject);
    // The run starts once the window is up and its modal loop runs.
    m_nTimer = startTimer(200);
}

void CConvertDlg::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_nTimer) {
        QDialog::timerEvent(event);
        return;
    }
    killTimer(m_nTimer);
    m_nTimer = 0;
    m_pControl->StartRun();
}

bool CConvertDlg::event(QEvent* event) {
    switch (static_cast<uint32_t>(event->type())) {
        case WM_CONVERT_SUCCEEDED:
            OnConvertSucceeded(static_cast<CMessageEvent*>(event)->Text());
            return true;
        case WM_CONVERT_FAILED:
            OnConvertFailed(static_cast<CMessageEvent*>(event)->Text());
            return true;
        default:
            return QDialog::event(event);
    }
}

void CConvertDlg::SetProgress(int position) { m_progress->setValue(position); }

void CConvertDlg::OnConvertSucceeded(const QString& outputPath) {
    if (KelvaraMessageBox(this, QStringLiteral("Done! Open it now?"), QStringLiteral("Info"),
                          QMessageBox::Question,
                          QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
        OpenWithDesktop(QUrl::fromLocalFile(outputPath));
    }
    EndRun();
}

void CConvertDlg::OnConvertFailed(const QString& text) {
    KelvaraMessageBox(this, text, QStringLiteral("Error"), QMessageBox::Warning);
    EndRun();
}

void CConvertDlg::accept() {}

void CConvertDlg::reject() {
    m_pControl->CancelRun();
    EndRun();
}

void CConvertDlg::EndRun() {
    if (m_nTimer) {
        killTimer(m_nTimer);
        m_nTimer = 0;
    }
    QDialog::reject();
}

void CConvertDlg::ShowSelectFrameDlg(const std::string& framePattern,
                                     const std::string& frameListPath, int total) {
    CSelectFrameDlg selectDlg(frameListPath, framePattern, total);
    ExecOver(selectDlg, this);
}
