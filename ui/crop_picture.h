// The main window's preview: the picture fitted into the control and centred, and over it the
// crop, a rectangle in the video's pixels the user drags: inside it to move it, by an edge or a
// corner to size it, freely or kept to the proportions chosen. What lies outside the crop is
// shaded. The crop always lies inside the picture and keeps at least 2 x 2 pixels.
#pragma once

#include <QLabel>
#include <QPoint>

#include "converter/commands.h"

// The part of the crop a drag takes hold of.
enum class CropGrip {
    None,
    Move,
    Left,
    Right,
    Top,
    Bottom,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight
};

// Where a drag of `grip` by dx, dy video pixels takes `start`, in a picture of `pictureWidth` x
// `pictureHeight`: moved, or the edges held moved, and with a ratio (ratioWidth : ratioHeight,
// both above 0) the other side following about the crop's middle (an edge) or its fixed corner
// (a corner). The result lies in the picture and is at least 2 x 2 (at most the picture).
[[nodiscard]] CropRect DragCrop(const CropRect& start, CropGrip grip, int dx, int dy,
                                int pictureWidth, int pictureHeight, int ratioWidth = 0,
                                int ratioHeight = 0);
// The largest crop of ratioWidth : ratioHeight inside `crop`, about its middle (the crop as it
// is without a ratio).
[[nodiscard]] CropRect FitRatio(const CropRect& crop, int ratioWidth, int ratioHeight);

class CCropPicture : public QLabel {
    Q_OBJECT

  public:
    explicit CCropPicture(QWidget* parent = nullptr);

    // The video's picture size; the crop becomes the whole picture. 0 x 0: no picture, no crop.
    void SetPictureSize(int width, int height);
    // The crop, put inside the picture; tells no one.
    void SetCrop(const CropRect& crop);
    const CropRect& Crop() const { return m_crop; }
    // Keeps the crop to ratioWidth : ratioHeight from now on, fitting it now (0, 0: free).
    void SetRatio(int ratioWidth, int ratioHeight);
    // Where the video's pixel (x, y) lies in the control, and the crop's rectangle there.
    QPoint ToControl(int x, int y) const;
    QRect CropInControl() const;

  signals:
    // The user moved or sized the crop (or the ratio changed it).
    void cropChanged();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    // The picture's place in the control (where QLabel draws the pixmap, centred).
    QRect PictureRect() const;
    CropGrip GripAt(const QPoint& at) const;

    int m_nPictureWidth = 0;
    int m_nPictureHeight = 0;
    CropRect m_crop;
    int m_nRatioWidth = 0;
    int m_nRatioHeight = 0;
    CropGrip m_grip = CropGrip::None;
    QPoint m_dragStart;
    CropRect m_cropAtStart;
};
