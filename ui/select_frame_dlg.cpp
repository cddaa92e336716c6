#include "ui/select_frame_dlg.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <memory>
#include <utility>

#include "ui/jpg_static.h"
#include "ui/local_text.h"
#include "ui/prompts.h"
#include "ui/resources.h"

CSelectFrameDlg::CSelectFrameDlg(std::string frameListPath, std::string framePattern,
                                 int totalFrames)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_strFrameListPath(std::move(frameListPath)),
      m_strFramePattern(std::move(framePattern)),
      m_nTotalFrames(totalFrames),
      m_selection(m_strFramePattern, m_strFrameListPath, m_nTotalFrames) {
    BuildDialog(*this, SelectFrameDialogTemplate());
    m_preview = DialogControlAs<CJPGStatic>(*this, IDC_PREVIEW);
    m_listFrames = DialogControlAs<QListWidget>(*this, IDC_FRAME_LIST);
    m_staticCount = DialogControlAs<QLabel>(*this, IDC_FRAME_COUNT);

    connect(DialogControlAs<QPushButton>(*this, IDC_FRAMES_RESET), &QPushButton::clicked, this,
            &CSelectFrameDlg::OnReset);
    connect(m_listFrames, &QListWidget::currentRowChanged, this, &CSelectFrameDlg::OnSelChange);
    connect(DialogControlAs<QPushButton>(*this, IDC_REMOVE), &QPushButton::clicked, this,
            &CSelectFrameDlg::OnRemove);
    connect(DialogControlAs<QPushButton>(*this, IDOK), &QPushButton::clicked, this,
            &CSelectFrameDlg::accept);
    connect(DialogControlAs<QPushButton>(*this, IDCANCEL), &QPushButton::clicked, this,
            &CSelectFrameDlg::reject);
    OnReset();
}

void CSelectFrameDlg::OnReset() {
    m_selection.Reset();
    {
        const QSignalBlocker blocker(m_listFrames);
        m_listFrames->clear();
        for (const std::string& entry : m_selection.EntryTexts()) {
            m_listFrames->addItem(FromUtf8(entry));
        }
        m_listFrames->setCurrentRow(m_selection.CurrentIndex());
    }
    OnSelChange(m_selection.CurrentIndex());
    RefreshCount();
}

void CSelectFrameDlg::OnSelChange(int row) {
    if (!m_selection.Select(row)) return;
    m_preview->ShowJPG(m_selection.CurrentFramePath());
}

void CSelectFrameDlg::OnRemove() {
    const int removed = m_selection.CurrentIndex();
    if (const std::optional<UserMessage> refusal = m_selection.Remove()) {
        KelvaraMessageBox(this, FromUtf8(refusal->m_strText), FromUtf8(refusal->m_strCaption),
                          QMessageBox::Warning);
        return;
    }
    {
        const QSignalBlocker blocker(m_listFrames);
        const std::unique_ptr<QListWidgetItem> item(m_listFrames->takeItem(removed));
        m_listFrames->setCurrentRow(m_selection.CurrentIndex());
    }
    OnSelChange(m_selection.CurrentIndex());
    RefreshCount();
}

void CSelectFrameDlg::accept() {
    if (const std::optional<UserMessage> failure = m_selection.Commit()) {
        KelvaraMessageBox(this, FromUtf8(failure->m_strText), FromUtf8(failure->m_strCaption),
                          QMessageBox::Warning);
        return;
    }
    QDialog::accept();
}

void CSelectFrameDlg::RefreshCount() { m_staticCount->setText(FromUtf8(m_selection.CountLine())); }
