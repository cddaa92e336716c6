// The timeline under the main window's preview: the whole video from left to right, its strip
// of small pictures, and two handles for the start and the end of the stretch. Dragging a
// handle (or moving the one with the focus by the arrow keys) moves it in tenths of a second.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <cstdint>

class CTimeline : public QWidget {
    Q_OBJECT

  public:
    enum class Handle { Start, End };

    explicit CTimeline(QWidget* parent = nullptr);

    // The video's length; the handles go to both ends.
    void SetDuration(int32_t tenths);
    int32_t Duration() const { return m_nDuration; }
    // Move a handle without telling anyone (the time fields moved it).
    void SetStart(int32_t tenths);
    void SetEnd(int32_t tenths);
    int32_t Start() const { return m_nStart; }
    int32_t End() const { return m_nEnd; }
    // The strip of `cells` pictures side by side, drawn along the track.
    void SetStrip(const QPixmap& strip, int cells);
    bool HasStrip() const { return !m_strip.isNull(); }
    const QPixmap& Strip() const { return m_strip; }
    int StripCells() const { return m_nStripCells; }

    // The x of a time in the widget, and the time at an x; both clamp to the track.
    int XOfTenths(int32_t tenths) const;
    int32_t TenthsAtX(int x) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    // The user moved a handle to `tenths`.
    void HandleMoved(CTimeline::Handle handle, int32_t tenths);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QRect Track() const;
    void MoveHandle(Handle handle, int32_t tenths);

    int32_t m_nDuration = 0;
    int32_t m_nStart = 0;
    int32_t m_nEnd = 0;
    QPixmap m_strip;
    int m_nStripCells = 0;
    Handle m_active = Handle::Start;  // the handle the keys move
    bool m_bDragging = false;
};
