#include "ui/select_frame_dlg.h"

#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "pipeline/settings.h"
#include "ui/jpg_static.h"
#include "ui/local_text.h"
#include "ui/prompts.h"
#include "ui/resources.h"

namespace {

// How each control follows a larger window: the preview takes the extra width and height,
// the list the extra height; what lies to their right moves with the right edge, the buttons
// that end the window with the bottom right corner.
DialogAnchor AnchorOf(int id) {
    switch (id) {
        case IDC_PREVIEW:
            return {false, false, true, true};
        case IDC_FRAME_LIST:
            return {true, false, false, true};
        case IDC_FRAME_COUNT:
        case IDC_REMOVE:
        case IDC_FRAMES_RESET:
        case IDC_PLAY:
            return {true, false, false, false};
        case IDOK:
        case IDCANCEL:
            return {true, true, false, false};
        default:
            return {};
    }
}

}  // namespace

CSelectFrameDlg::CSelectFrameDlg(std::string frameListPath, std::string framePattern,
                                 int totalFrames, int grabRate, int playRate)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                           Qt::WindowCloseButtonHint),
      m_strFrameListPath(std::move(frameListPath)),
      m_strFramePattern(std::move(framePattern)),
      m_nTotalFrames(totalFrames),
      m_nGrabRate(grabRate),
      m_nPlayRate(playRate),
      m_selection(m_strFramePattern, m_strFrameListPath, m_nTotalFrames) {
    MakeResizable(*this, BuildDialog(*this, SelectFrameDialogTemplate()), AnchorOf);

    m_preview = DialogControlAs<CJPGStatic>(*this, IDC_PREVIEW);
    m_listFrames = DialogControlAs<QListWidget>(*this, IDC_FRAME_LIST);
    m_staticCount = DialogControlAs<QLabel>(*this, IDC_FRAME_COUNT);
    m_buttonPlay = DialogControlAs<QPushButton>(*this, IDC_PLAY);
    // Shift and Ctrl extend the selection, Ctrl+A selects every entry.
    m_listFrames->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The style marks the list's focus only on the selected entry, where it can hardly be told
    // from the selection: the list's frame shows it instead (as wide without the focus, so the
    // entries do not move).
    m_listFrames->setStyleSheet(
        QStringLiteral("QListWidget { border: 2px solid palette(mid); }"
                       "QListWidget:focus { border-color: palette(highlight); }"));
    m_buttonPlay->setCheckable(true);
    m_pPlayTimer = new QTimer(this);
    // The GIF's own frame delay, so that playing shows the pace the GIF will have.
    m_pPlayTimer->setInterval(std::max(FrameDelay(m_nPlayRate), 1) * 10);

    connect(DialogControlAs<QPushButton>(*this, IDC_FRAMES_RESET), &QPushButton::clicked, this,
            &CSelectFrameDlg::OnReset);
    connect(m_listFrames, &QListWidget::currentRowChanged, this, &CSelectFrameDlg::OnSelChange);
    connect(DialogControlAs<QPushButton>(*this, IDC_REMOVE), &QPushButton::clicked, this,
            &CSelectFrameDlg::OnRemove);
    connect(m_buttonPlay, &QPushButton::toggled, this, &CSelectFrameDlg::OnPlay);
    connect(m_pPlayTimer, &QTimer::timeout, this, &CSelectFrameDlg::OnPlayTick);
    connect(DialogControlAs<QPushButton>(*this, IDOK), &QPushButton::clicked, this,
            &CSelectFrameDlg::accept);
    connect(DialogControlAs<QPushButton>(*this, IDCANCEL), &QPushButton::clicked, this,
            &CSelectFrameDlg::OnSkip);
    auto* removeKey = new QShortcut(QKeySequence::Delete, this);
    connect(removeKey, &QShortcut::activated, this, &CSelectFrameDlg::OnRemove);
    OnReset();
}

QString CSelectFrameDlg::EntryText(int frame, int grabRate) {
    return QStringLiteral("%1   (%2 s)")
        .arg(frame)
        .arg(CFrameSelection::FrameSeconds(frame, grabRate), 0, 'f', 2);
}

void CSelectFrameDlg::FillList() {
    const QSignalBlocker blocker(m_listFrames);
    m_listFrames->clear();
    for (const int32_t frame : m_selection.Frames()) {
        m_listFrames->addItem(EntryText(frame, m_nGrabRate));
    }
    m_listFrames->setCurrentRow(m_selection.CurrentIndex());
}

void CSelectFrameDlg::OnReset() {
    m_selection.Reset();
    FillList();
    OnSelChange(m_selection.CurrentIndex());
    RefreshCount();
}

void CSelectFrameDlg::OnSelChange(int row) {
    if (!m_selection.Select(row)) return;
    m_preview->ShowJPG(m_selection.CurrentFramePath());
}

void CSelectFrameDlg::OnRemove() {
    std::vector<int32_t> rows;
    for (const QModelIndex& index : m_listFrames->selectionModel()->selectedIndexes()) {
        rows.push_back(index.row());
    }
    if (rows.empty()) rows.push_back(m_selection.CurrentIndex());
    if (const std::optional<UserMessage> refusal = m_selection.RemoveEntries(rows)) {
        KelvaraMessageBox(this, FromUtf8(refusal->m_strText), FromUtf8(refusal->m_strCaption),
                          QMessageBox::Warning);
        return;
    }
    std::sort(rows.rbegin(), rows.rend());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    {
        const QSignalBlocker blocker(m_listFrames);
        for (const int32_t row : rows) {
            const std::unique_ptr<QListWidgetItem> item(m_listFrames->takeItem(row));
        }
        m_listFrames->setCurrentRow(m_selection.CurrentIndex());
    }
    OnSelChange(m_selection.CurrentIndex());
    RefreshCount();
}

void CSelectFrameDlg::OnPlay(bool play) {
    m_buttonPlay->setText(play ? QStringLiteral("&Stop") : QStringLiteral("&Play"));
    if (play) {
        m_pPlayTimer->start();
    } else {
        m_pPlayTimer->stop();
    }
}

void CSelectFrameDlg::OnPlayTick() {
    const int count = m_listFrames->count();
    if (count == 0) return;
    m_listFrames->setCurrentRow((m_listFrames->currentRow() + 1) % count);
}

void CSelectFrameDlg::accept() {
    m_buttonPlay->setChecked(false);
    if (const std::optional<UserMessage> failure = m_selection.Commit()) {
        KelvaraMessageBox(this, FromUtf8(failure->m_strText), FromUtf8(failure->m_strCaption),
                          QMessageBox::Warning);
        return;
    }
    QDialog::accept();
}

void CSelectFrameDlg::reject() {
    // Esc is how every other window of the run is left: here it would otherwise mean "go on
    // with every frame", and the run could not be stopped from this window at all.
    if (KelvaraMessageBox(this,
                          QStringLiteral("Stop the conversion?\n\nNo GIF is made. Skip goes on "
                                         "with every frame instead."),
                          QStringLiteral("Confirm"), QMessageBox::Question,
                          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    m_buttonPlay->setChecked(false);
    done(kStopRun);
}

void CSelectFrameDlg::OnSkip() {
    m_buttonPlay->setChecked(false);
    QDialog::reject();
}

void CSelectFrameDlg::RefreshCount() { m_staticCount->setText(FromUtf8(m_selection.CountLine())); }
