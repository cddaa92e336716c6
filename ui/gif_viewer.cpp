/*
 * Plays a GIF in a resizable window. The constructor reads the first frame to learn the picture's
 * size, sizes the window from it and starts the movie; each resize then goes through FitMovie,
 * which scales the frames to the label. The dialog owns the movie and the label only points at it.
 * A file that cannot be decoded leaves the frame size empty, which turns FitMovie off, and the
 * label shows an error text.
 */
#include "ui/gif_viewer.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QMovie>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/resources.h"

CGifViewer::CGifViewer(const QString& gifPath, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      m_pMovie(std::make_unique<QMovie>(gifPath)) {
    setWindowTitle(QFileInfo(gifPath).fileName());
    setWindowIcon(ProgramIcon());
    m_pPicture = new QLabel(this);
    m_pPicture->setAlignment(Qt::AlignCenter);
    m_pPicture->setMinimumSize(64, 64);
    // With its size hint ignored the label takes the room the window leaves it, and the frames
    // cannot push the layout.
    m_pPicture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pPicture, 1);
    layout->addWidget(buttons);

    m_pMovie->setCacheMode(QMovie::CacheNone);
    // currentImage gives the frame's size only after a frame has been read.
    if (m_pMovie->isValid() && m_pMovie->jumpToFrame(0)) {
        m_frameSize = m_pMovie->currentImage().size();
        m_pPicture->setMovie(m_pMovie.get());
        // Room for the picture at its own size and the Close button under it; a window that
        // would not fit on the screen is made to fit there (the picture is then scaled down).
        const QMargins margins = layout->contentsMargins();
        QSize wanted =
            m_frameSize + QSize(margins.left() + margins.right(),
                                margins.top() + margins.bottom() + std::max(0, layout->spacing()) +
                                    buttons->sizeHint().height());
        if (const QScreen* shown = screen())
            wanted = wanted.boundedTo(shown->availableGeometry().size());
        resize(wanted.expandedTo(QSize(240, 120)));
        m_pMovie->start();
    } else {
        m_pPicture->setText(tr("The GIF cannot be shown: %1").arg(m_pMovie->lastErrorString()));
        resize(360, 160);
    }
}

CGifViewer::~CGifViewer() {
    m_pPicture->setMovie(nullptr);  // the label must not paint a movie that is going away
}

void CGifViewer::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    FitMovie();
}

// An 800 by 400 GIF in a room of 400 by 300 is shown at 400 by 200; one that fits keeps its own
// size.
void CGifViewer::FitMovie() {
    if (m_frameSize.isEmpty()) return;
    const QSize room = m_pPicture->contentsRect().size();
    QSize shown = m_frameSize;
    if (shown.width() > room.width() || shown.height() > room.height()) {
        shown.scale(room, Qt::KeepAspectRatio);
    }
    m_shownSize = shown;
    m_pMovie->setScaledSize(shown);
}
