#include "ui/convert_dlg.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTimerEvent>
#include <QUrl>

#include "converter/messages.h"
#include "ui/busy_cursor.h"
#include "ui/kelvara_dlg.h"
#include "ui/local_text.h"
#include "ui/message_event.h"
#include "ui/prompts.h"
#include "ui/resources.h"
#include "ui/select_frame_dlg.h"

CConvertDlg::CConvertDlg(CKelvaraDlg* mainDlg)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_pMainDlg(mainDlg) {
    BuildDialog(*this, ConvertDialogTemplate());
    m_progress = DialogControlAs<QProgressBar>(*this, IDC_PROGRESS);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    connect(DialogControlAs<QPushButton>(*this, IDCANCEL), &QPushButton::clicked, this,
            &CConvertDlg::reject);
    ShowBusyCursor(*this, m_pMainDlg->m_bBusy);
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
    m_pMainDlg->StartExtraction();
}

bool CConvertDlg::event(QEvent* event) {
    switch (static_cast<uint32_t>(event->type())) {
        case WM_CONVERT_SUCCEEDED:
            OnConvertSucceeded();
            return true;
        case WM_CONVERT_FAILED:
            OnConvertFailed(static_cast<CMessageEvent*>(event)->Text());
            return true;
        default:
            return QDialog::event(event);
    }
}

void CConvertDlg::OnConvertSucceeded() {
    if (KelvaraMessageBox(this, QStringLiteral("Done! Open it now?"), QStringLiteral("Info"),
                          QMessageBox::Question,
                          QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
        OpenWithDesktop(QUrl::fromLocalFile(FromLocalPath(m_pMainDlg->m_strOutputPath)));
    }
    EndRun();
}

void CConvertDlg::OnConvertFailed(const QString& text) {
    KelvaraMessageBox(
        this, text.isEmpty() ? QStringLiteral("Failed to extract frames from source video!") : text,
        QStringLiteral("Error"), QMessageBox::Warning);
    EndRun();
}

void CConvertDlg::accept() {}

void CConvertDlg::reject() {
    m_pMainDlg->m_pConvertDlg = nullptr;
    m_pMainDlg->m_runner.KillChild();
    EndRun();
}

void CConvertDlg::EndRun() {
    if (m_nTimer) {
        killTimer(m_nTimer);
        m_nTimer = 0;
    }
    QDialog::reject();
}

void CConvertDlg::ShowSelectFrameDlg(int total) {
    CSelectFrameDlg selectDlg(m_pMainDlg->m_strFrameListPath, m_pMainDlg->m_strFramePattern, total);
    ExecOver(selectDlg, this);
}
