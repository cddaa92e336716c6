/*
 * Draws a video's length as a track with two movable handles and turns pointer and key input into
 * times in tenths of a second. XOfTenths and TenthsAtX convert between times and pixels, both
 * measured on Track, so painting and hit testing agree. Mouse and keys go through MoveHandle,
 * which limits the time, stores it, repaints and emits HandleMoved; the setters store and repaint
 * without a signal. SetDuration comes first: it resets both handles and drops the strip, so the
 * start, the end and the strip have to be set after it.
 */
#include "ui/timeline.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kHandleWidth = 8;  // pixels; the track leaves half of it free at each end

}  // namespace

CTimeline::CTimeline(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Timeline"));
}

QSize CTimeline::sizeHint() const { return {240, 30}; }
QSize CTimeline::minimumSizeHint() const { return {120, 24}; }

void CTimeline::SetDuration(int32_t tenths) {
    m_nDuration = std::max(0, tenths);
    m_nStart = 0;
    m_nEnd = m_nDuration;
    m_strip = QPixmap();
    m_nStripCells = 0;
    update();
}

void CTimeline::SetStart(int32_t tenths) {
    m_nStart = std::clamp(tenths, 0, m_nDuration);
    update();
}

// Limited to the video only, not to the other handle, so calls to SetStart and SetEnd may come in
// either order. The two times can therefore meet or cross until a handle is moved by the user.
void CTimeline::SetEnd(int32_t tenths) {
    m_nEnd = std::clamp(tenths, 0, m_nDuration);
    update();
}

void CTimeline::SetStrip(const QPixmap& strip, int cells) {
    m_strip = strip;
    m_nStripCells = cells;
    update();
}

// The free half handle at each end lets a knob centred on the first or last pixel of the track
// stay inside the widget.
QRect CTimeline::Track() const {
    return rect().adjusted(kHandleWidth / 2, 2, -kHandleWidth / 2, -2);
}

int CTimeline::XOfTenths(int32_t tenths) const {
    const QRect track = Track();
    if (m_nDuration <= 0) return track.left();
    // The product needs 64 bits: 360000 tenths (ten hours) on a track 6001 pixels wide give
    // 2160000000, more than an int32_t holds. Width less one puts the full duration on the track's
    // last pixel.
    return track.left() + static_cast<int>(int64_t{std::clamp(tenths, 0, m_nDuration)} *
                                           (track.width() - 1) / m_nDuration);
}

int32_t CTimeline::TenthsAtX(int x) const {
    const QRect track = Track();
    if (m_nDuration <= 0 || track.width() <= 1) return 0;
    // A pointer dragged outside the widget counts as the nearest end of the track. With 101 pixels
    // for 50 tenths, offset 33 gives (3300 + 100) / 200 = 17, as 16.5 rounds up.
    const int offset = std::clamp(x - track.left(), 0, track.width() - 1);
    // Rounded to the nearest tenth.
    return static_cast<int32_t>((int64_t{offset} * m_nDuration * 2 + (track.width() - 1)) /
                                (2 * int64_t{track.width() - 1}));
}

void CTimeline::MoveHandle(Handle handle, int32_t tenths) {
    // The stretch keeps at least a tenth of a second.
    if (handle == Handle::Start) {
        // With the end at 50, a start dragged to 80 stops at 49; the handles never swap roles
        // during a drag. The inner max, and the min in the other branch, keep the lower bound from
        // passing the upper one, which std::clamp requires.
        tenths = std::clamp(tenths, 0, std::max(0, m_nEnd - 1));
        if (tenths == m_nStart) return;
        m_nStart = tenths;
    } else {
        tenths = std::clamp(tenths, std::min(m_nDuration, m_nStart + 1), m_nDuration);
        if (tenths == m_nEnd) return;
        m_nEnd = tenths;
    }
    update();
    emit HandleMoved(handle, tenths);
}

void CTimeline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect track = Track();
    const QPalette& pal = palette();
    painter.fillRect(track, pal.color(QPalette::Base));
    if (!m_strip.isNull()) painter.drawPixmap(track, m_strip);
    // The focus shows whether or not a video is loaded: the keyboard can reach the timeline
    // either way. Not every style draws a focus rectangle, so it is drawn here.
    if (hasFocus()) {
        painter.setPen(QPen(pal.color(QPalette::Highlight), 1, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    if (m_nDuration <= 0) return;

    // Outside the stretch the video is dimmed.
    const int startX = XOfTenths(m_nStart);
    const int endX = XOfTenths(m_nEnd);
    QColor shade = pal.color(QPalette::Window);
    shade.setAlpha(170);
    painter.fillRect(QRect(QPoint(track.left(), track.top()), QPoint(startX, track.bottom())),
                     shade);
    painter.fillRect(QRect(QPoint(endX, track.top()), QPoint(track.right(), track.bottom())),
                     shade);
    QPen frame(pal.color(QPalette::Highlight), 2);
    painter.setPen(frame);
    painter.drawRect(QRect(QPoint(startX, track.top() + 1), QPoint(endX, track.bottom() - 1)));

    // The knobs come last, over the shade and the frame; where they overlap, the end's knob covers
    // the start's.
    for (const Handle handle : {Handle::Start, Handle::End}) {
        const int x = handle == Handle::Start ? startX : endX;
        const QRect knob(x - kHandleWidth / 2, 0, kHandleWidth, height());
        const bool active = hasFocus() && handle == m_active;
        painter.setPen(pal.color(QPalette::Shadow));
        painter.setBrush(active ? pal.color(QPalette::Highlight) : pal.color(QPalette::Button));
        painter.drawRoundedRect(knob.adjusted(0, 0, -1, -1), 2, 2);
    }
}

void CTimeline::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_nDuration <= 0) return;
    const int x = event->position().toPoint().x();
    // The nearer handle; on a tie, the one the pointer lies beyond.
    const int toStart = std::abs(x - XOfTenths(m_nStart));
    const int toEnd = std::abs(x - XOfTenths(m_nEnd));
    // With both handles at x 100, a press at 90 takes the start and one at 110 the end, so each
    // can move away from the other. A tie midway between them goes to the end.
    m_active = toStart < toEnd || (toStart == toEnd && x < XOfTenths(m_nStart)) ? Handle::Start
                                                                                : Handle::End;
    m_bDragging = true;
    MoveHandle(m_active, TenthsAtX(x));
}

void CTimeline::mouseMoveEvent(QMouseEvent* event) {
    // A press that was turned down, such as the right button's, leaves the flag unset, so moving
    // on with it held changes nothing.
    if (m_bDragging) MoveHandle(m_active, TenthsAtX(event->position().toPoint().x()));
}

void CTimeline::mouseReleaseEvent(QMouseEvent*) { m_bDragging = false; }

void CTimeline::keyPressEvent(QKeyEvent* event) {
    const int32_t at = m_active == Handle::Start ? m_nStart : m_nEnd;
    // A tenth per press, a second with Shift; Space switches the handle the keys move.
    const int32_t step = event->modifiers() & Qt::ShiftModifier ? 10 : 1;
    switch (event->key()) {
        case Qt::Key_Left:
            MoveHandle(m_active, at - step);
            break;
        case Qt::Key_Right:
            MoveHandle(m_active, at + step);
            break;
        case Qt::Key_Home:
            // MoveHandle's limits apply here too: Home with the end active stops a tenth after the
            // start, and End with the start active a tenth before the end.
            MoveHandle(m_active, 0);
            break;
        case Qt::Key_End:
            MoveHandle(m_active, m_nDuration);
            break;
        case Qt::Key_Space:
            m_active = m_active == Handle::Start ? Handle::End : Handle::Start;
            update();
            break;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}
