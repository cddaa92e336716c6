/*
 * Shows a picture with a crop rectangle over it and lets the mouse move or size that rectangle.
 * The crop is held in the video's pixels and mapped to control pixels only for painting and hit
 * testing. A press records the grip, the pointer's place and the crop; later moves turn the
 * pointer's total distance into video pixels and have DragCrop work out the new crop from that
 * recorded one. DragCrop and FitRatio touch no widget state, so the geometry stands apart from the
 * drawing.
 */
#include "ui/crop_picture.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <cstdlib>

namespace {

// How near an edge or a corner, in control pixels, a press takes hold of it.
constexpr int kGripReach = 6;
// Counted in video pixels, unlike kGripReach.
constexpr int kMinSide = 2;

// A corner counts for both of its edges: TopLeft passes this test and HoldsTop. Four such tests
// let DragCrop handle eight grips.
bool HoldsLeft(CropGrip g) {
    return g == CropGrip::Left || g == CropGrip::TopLeft || g == CropGrip::BottomLeft;
}
bool HoldsRight(CropGrip g) {
    return g == CropGrip::Right || g == CropGrip::TopRight || g == CropGrip::BottomRight;
}
bool HoldsTop(CropGrip g) {
    return g == CropGrip::Top || g == CropGrip::TopLeft || g == CropGrip::TopRight;
}
bool HoldsBottom(CropGrip g) {
    return g == CropGrip::Bottom || g == CropGrip::BottomLeft || g == CropGrip::BottomRight;
}

// The side that keeps the ratio with `side`, rounded, at least kMinSide.
int Follow(int side, int ratioSide, int ratioOther) {
    // Adding half the divisor rounds to the nearest pixel: side 101 at 16:9 gives (1818 + 16) / 32
    // = 57, where the exact value is 56.8. The products are 64-bit so large sides do not overflow.
    return std::max(kMinSide, static_cast<int>((int64_t{side} * ratioOther * 2 + ratioSide) /
                                               (2 * int64_t{ratioSide})));
}

Qt::CursorShape CursorFor(CropGrip grip) {
    switch (grip) {
        case CropGrip::Move:
            return Qt::SizeAllCursor;
        case CropGrip::Left:
        case CropGrip::Right:
            return Qt::SizeHorCursor;
        case CropGrip::Top:
        case CropGrip::Bottom:
            return Qt::SizeVerCursor;
        case CropGrip::TopLeft:
        case CropGrip::BottomRight:
            return Qt::SizeFDiagCursor;
        case CropGrip::TopRight:
        case CropGrip::BottomLeft:
            return Qt::SizeBDiagCursor;
        case CropGrip::None:
            break;
    }
    return Qt::ArrowCursor;
}

}  // namespace

// Works from the crop at the start of the drag, with dx and dy counted from the press. The start
// crop must lie in the picture and be at least kMinSide each way, or the clamps for the edges get
// their bounds in the wrong order.
CropRect DragCrop(const CropRect& start, CropGrip grip, int dx, int dy, int pictureWidth,
                  int pictureHeight, int ratioWidth, int ratioHeight) {
    if (grip == CropGrip::Move) {
        CropRect moved = start;
        // The size stays and the crop stops at the border: 200 wide at x 400 in a 640 picture,
        // dragged by 100, ends at 440.
        moved.x = std::clamp(start.x + dx, 0, std::max(0, pictureWidth - start.width));
        moved.y = std::clamp(start.y + dy, 0, std::max(0, pictureHeight - start.height));
        return moved;
    }
    int left = start.x, top = start.y;
    int right = start.x + start.width, bottom = start.y + start.height;
    // A dragged edge cannot cross the opposite one. With left 100 and right 300, a drag of 250
    // stops at 298, leaving a width of 2.
    if (HoldsLeft(grip)) left = std::clamp(left + dx, 0, right - kMinSide);
    if (HoldsRight(grip)) right = std::clamp(right + dx, left + kMinSide, pictureWidth);
    if (HoldsTop(grip)) top = std::clamp(top + dy, 0, bottom - kMinSide);
    if (HoldsBottom(grip)) bottom = std::clamp(bottom + dy, top + kMinSide, pictureHeight);
    // CropRect takes width and height first, then x and y.
    if (ratioWidth <= 0 || ratioHeight <= 0) return {right - left, bottom - top, left, top};

    const bool corner =
        (HoldsLeft(grip) || HoldsRight(grip)) && (HoldsTop(grip) || HoldsBottom(grip));
    // A corner follows the way the drag went further; an edge sizes its own side.
    const bool byWidth =
        corner ? int64_t{std::abs(dx)} * ratioHeight >= int64_t{std::abs(dy)} * ratioWidth
               : HoldsLeft(grip) || HoldsRight(grip);
    int width = right - left;
    int height = bottom - top;
    // The corner test above compares cross products, which avoids a division. At 16:9 a drag of 30
    // by 20 compares 270 with 320, so the height leads and the width follows.
    if (byWidth) {
        height = Follow(width, ratioWidth, ratioHeight);
    } else {
        width = Follow(height, ratioHeight, ratioWidth);
    }
    // The room there is from the side or corner that stays.
    const int middleX = start.x + start.width / 2, middleY = start.y + start.height / 2;
    // With a top or bottom edge the width follows about the middle, so it may use the whole
    // picture; the final clamps shift it inside.
    const int roomWidth = !corner && !byWidth ? pictureWidth
                          : HoldsLeft(grip)   ? start.x + start.width
                                              : pictureWidth - start.x;
    const int roomHeight = !corner && byWidth ? pictureHeight
                           : HoldsTop(grip)   ? start.y + start.height
                                              : pictureHeight - start.y;
    // Cutting one side means working out the other again. At 16:9 from the top left corner of a
    // 640 x 300 picture, 640 x 360 is too high and becomes 533 x 300.
    if (width > roomWidth) width = roomWidth, height = Follow(width, ratioWidth, ratioHeight);
    if (height > roomHeight) height = roomHeight, width = Follow(height, ratioHeight, ratioWidth);
    // Follow has a lower limit but no upper one. These limits keep the upper bounds of the last
    // two clamps from falling below zero.
    width = std::min(width, pictureWidth);
    height = std::min(height, pictureHeight);

    CropRect sized{width, height, 0, 0};
    if (corner || byWidth) {
        // When the left side is held the right edge stays: a crop at 100, 200 wide, narrowed to
        // 150 now starts at 150.
        sized.x = HoldsLeft(grip) ? start.x + start.width - width : start.x;
    } else {
        sized.x = middleX - width / 2;
    }
    if (corner || !byWidth) {
        sized.y = HoldsTop(grip) ? start.y + start.height - height : start.y;
    } else {
        sized.y = middleY - height / 2;
    }
    // Growth about the middle can reach over the border: middle 50 and width 160 give x -30, which
    // becomes 0.
    sized.x = std::clamp(sized.x, 0, pictureWidth - width);
    sized.y = std::clamp(sized.y, 0, pictureHeight - height);
    return sized;
}

// Keeps the full width if the matching height fits, otherwise the full height. A 200 x 100 crop at
// 1:1 would need height 200, so it becomes 100 x 100, moved right by 50.
CropRect FitRatio(const CropRect& crop, int ratioWidth, int ratioHeight) {
    if (ratioWidth <= 0 || ratioHeight <= 0) return crop;
    int width = crop.width;
    int height = Follow(width, ratioWidth, ratioHeight);
    if (height > crop.height) {
        height = crop.height;
        width = std::min(crop.width, Follow(height, ratioHeight, ratioWidth));
    }
    return {width, height, crop.x + (crop.width - width) / 2, crop.y + (crop.height - height) / 2};
}

CCropPicture::CCropPicture(QWidget* parent) : QLabel(parent) {
    // Without tracking, moves arrive only while a button is down, and the cursor could not show
    // the grip under a hovering pointer.
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("Preview and crop"));
}

void CCropPicture::SetPictureSize(int width, int height) {
    m_nPictureWidth = std::max(0, width);
    m_nPictureHeight = std::max(0, height);
    m_crop = {m_nPictureWidth, m_nPictureHeight, 0, 0};
    // Ends a drag in progress, whose recorded crop belongs to the previous picture.
    m_grip = CropGrip::None;
    update();
}

void CCropPicture::SetCrop(const CropRect& crop) {
    // The lower bound shrinks with the picture, since std::clamp needs its bounds in order even at
    // size 0. The size is settled first because the range for x and y depends on it.
    const int width = std::clamp(crop.width, std::min(kMinSide, m_nPictureWidth), m_nPictureWidth);
    const int height =
        std::clamp(crop.height, std::min(kMinSide, m_nPictureHeight), m_nPictureHeight);
    m_crop = {width, height, std::clamp(crop.x, 0, m_nPictureWidth - width),
              std::clamp(crop.y, 0, m_nPictureHeight - height)};
    update();
}

void CCropPicture::SetRatio(int ratioWidth, int ratioHeight) {
    m_nRatioWidth = std::max(0, ratioWidth);
    m_nRatioHeight = std::max(0, ratioHeight);
    if (m_nPictureWidth <= 0 || m_nRatioWidth == 0 || m_nRatioHeight == 0) return;
    // Fits inside the current crop, so changing ratios in turn can shrink it: 200 x 100 becomes
    // 100 x 100 at 1:1, then 100 x 50 at 2:1.
    m_crop = FitRatio(m_crop, m_nRatioWidth, m_nRatioHeight);
    update();
    emit cropChanged();
}

QRect CCropPicture::PictureRect() const {
    const QPixmap shown = pixmap();
    // The empty rectangle tells callers there is nothing to map, draw or grip.
    if (shown.isNull() || m_nPictureWidth <= 0 || m_nPictureHeight <= 0) return QRect();
    // Repeats the label's own placement so the overlay lies on the pixmap. The device independent
    // size matters on high-DPI screens, where a pixmap holds more pixels than the control units it
    // covers.
    return QStyle::alignedRect(layoutDirection(), alignment(),
                               shown.deviceIndependentSize().toSize(), contentsRect());
}

QPoint CCropPicture::ToControl(int x, int y) const {
    const QRect picture = PictureRect();
    if (picture.isEmpty()) return QPoint();
    // A video 1920 wide shown 480 wide from control x 10 puts video x 960 at 10 + 240 = 250. The
    // check above also rules out a zero divisor.
    return {picture.left() + static_cast<int>(int64_t{x} * picture.width() / m_nPictureWidth),
            picture.top() + static_cast<int>(int64_t{y} * picture.height() / m_nPictureHeight)};
}

QRect CCropPicture::CropInControl() const {
    // A QRect made from two points includes the second, so right() and bottom() are the mapped far
    // edges themselves.
    return QRect(ToControl(m_crop.x, m_crop.y),
                 ToControl(m_crop.x + m_crop.width, m_crop.y + m_crop.height));
}

CropGrip CCropPicture::GripAt(const QPoint& at) const {
    if (PictureRect().isEmpty()) return CropGrip::None;
    const QRect crop = CropInControl();
    const bool nearLeft = std::abs(at.x() - crop.left()) <= kGripReach;
    const bool nearRight = std::abs(at.x() - crop.right()) <= kGripReach;
    const bool nearTop = std::abs(at.y() - crop.top()) <= kGripReach;
    const bool nearBottom = std::abs(at.y() - crop.bottom()) <= kGripReach;
    // The near tests measure to endless lines; these limits confine them to the crop and a margin
    // of kGripReach around it.
    const bool acrossX = at.x() >= crop.left() - kGripReach && at.x() <= crop.right() + kGripReach;
    const bool acrossY = at.y() >= crop.top() - kGripReach && at.y() <= crop.bottom() + kGripReach;
    if (!acrossX || !acrossY) return CropGrip::None;
    // Corners come before edges because a point near a corner is near two edges as well. On a crop
    // so small that opposite sides are both in reach, left and top win.
    if (nearTop && nearLeft) return CropGrip::TopLeft;
    if (nearTop && nearRight) return CropGrip::TopRight;
    if (nearBottom && nearLeft) return CropGrip::BottomLeft;
    if (nearBottom && nearRight) return CropGrip::BottomRight;
    if (nearLeft) return CropGrip::Left;
    if (nearRight) return CropGrip::Right;
    if (nearTop) return CropGrip::Top;
    if (nearBottom) return CropGrip::Bottom;
    return CropGrip::Move;
}

void CCropPicture::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    const QRect picture = PictureRect();
    if (picture.isEmpty()) return;
    const QRect crop = CropInControl();
    QPainter painter(this);
    // The parts left out, shaded.
    const QColor shade(0, 0, 0, 120);
    // The four strips do not overlap: top and bottom span the picture's width, the sides only the
    // crop's height. An overlap would show darker, as the shade is translucent.
    painter.fillRect(QRect(picture.topLeft(), QPoint(picture.right(), crop.top() - 1)), shade);
    painter.fillRect(QRect(QPoint(picture.left(), crop.bottom() + 1), picture.bottomRight()),
                     shade);
    painter.fillRect(
        QRect(QPoint(picture.left(), crop.top()), QPoint(crop.left() - 1, crop.bottom())), shade);
    painter.fillRect(
        QRect(QPoint(crop.right() + 1, crop.top()), QPoint(picture.right(), crop.bottom())), shade);
    // The rectangle, light on dark so it shows on any picture, and its corners.
    painter.setPen(QPen(QColor(0, 0, 0, 160), 3));
    painter.drawRect(crop);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(crop);
    // An odd size has a middle pixel, which moveCenter puts exactly on the corner.
    const QSize handle(7, 7);
    for (const QPoint& corner :
         {crop.topLeft(), crop.topRight(), crop.bottomLeft(), crop.bottomRight()}) {
        QRect box(QPoint(), handle);
        box.moveCenter(corner);
        painter.fillRect(box, Qt::white);
        painter.setPen(Qt::black);
        painter.drawRect(box);
    }
}

void CCropPicture::mousePressEvent(QMouseEvent* event) {
    // A press of another button sets the grip to None, which also ends a drag under way.
    m_grip =
        event->button() == Qt::LeftButton ? GripAt(event->position().toPoint()) : CropGrip::None;
    m_dragStart = event->position().toPoint();
    m_cropAtStart = m_crop;
    if (m_grip == CropGrip::None) QLabel::mousePressEvent(event);
}

void CCropPicture::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // No drag is on, so the move only updates the cursor to show what a press here would take hold
    // of.
    if (m_grip == CropGrip::None) {
        setCursor(CursorFor(GripAt(at)));
        return;
    }
    const QRect picture = PictureRect();
    if (picture.isEmpty()) return;
    // Control pixels to the video's, rounded.
    const QPoint moved = at - m_dragStart;
    // Division truncates toward zero, so the half added for rounding takes the sign of the move.
    // For a video 100 wide shown 300 wide, a move of -5 gives -1300 / 600 = -2.
    const int dx = static_cast<int>(
        (int64_t{moved.x()} * m_nPictureWidth * 2 + (moved.x() < 0 ? -1 : 1) * picture.width()) /
        (2 * int64_t{picture.width()}));
    const int dy = static_cast<int>(
        (int64_t{moved.y()} * m_nPictureHeight * 2 + (moved.y() < 0 ? -1 : 1) * picture.height()) /
        (2 * int64_t{picture.height()}));
    // Starting from the recorded crop keeps rounding and border stops from adding up, so a pointer
    // dragged past the border and back finds the crop in step again.
    const CropRect dragged = DragCrop(m_cropAtStart, m_grip, dx, dy, m_nPictureWidth,
                                      m_nPictureHeight, m_nRatioWidth, m_nRatioHeight);
    // Small moves can round to the same crop; those cause no repaint and no signal.
    if (dragged.x == m_crop.x && dragged.y == m_crop.y && dragged.width == m_crop.width &&
        dragged.height == m_crop.height) {
        return;
    }
    // Stored before the signal, so a listener that calls Crop() reads the new rectangle.
    m_crop = dragged;
    update();
    emit cropChanged();
}

void CCropPicture::mouseReleaseEvent(QMouseEvent* event) {
    // Tested before the grip is cleared: QLabel gets the release only when no drag was on.
    if (m_grip == CropGrip::None) QLabel::mouseReleaseEvent(event);
    m_grip = CropGrip::None;
}
