/*
 * Reads a JPEG, scales it to the widget and keeps the result as a pixmap that painting only has to
 * centre. ShowJPG skips a path already shown and records a new one only after the file was read.
 */
#include "ui/jpg_static.h"

#include <QImage>
#include <QPainter>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "imaging/io.h"
#include "imaging/read_image.h"
#include "imaging/resize.h"
#include "ui/preview_fit.h"

CJPGStatic::CJPGStatic(QWidget* parent) : QWidget(parent) {}

void CJPGStatic::ShowJPG(const std::string& path) {
    if (path == m_strImagePath) return;

    std::unique_ptr<CISIO> source = is5_OpenFileSource(path);
    if (!source) return;
    int32_t width = 0;
    int32_t height = 0;
    const Is5Pixels picture = is5_ReadJPG(source.get(), &width, &height, 24, 0);
    // Closed before the result is judged, so a failed read closes the source too.
    const bool closed = is5_CloseSource(std::move(source)) == 1;
    if (picture.empty() || !closed) return;

    m_fitSize = size();
    const PreviewSize drawn = FitPicture(this->width(), this->height(), width, height);
    m_hBitmap = QPixmap();
    if (drawn.width > 0 && drawn.height > 0) {
        // Rows are packed without padding, 303 bytes for a width of 101, so QImage must be told
        // the stride.
        const int stride = drawn.width * 3;
        std::vector<uint8_t> scaled(static_cast<size_t>(stride) * drawn.height);
        if (is5_ResizeImage(picture.data(), width, height, width * 3, scaled.data(), drawn.width,
                            drawn.height, stride, 3, 1, 0)) {
            const QImage image(scaled.data(), drawn.width, drawn.height, stride,
                               QImage::Format_RGB888);
            m_hBitmap = QPixmap::fromImage(image);  // copies the pixels
            m_nDrawWidth = drawn.width;
            m_nDrawHeight = drawn.height;
        }
    }
    m_strImagePath = path;
    update();
}

void CJPGStatic::paintEvent(QPaintEvent*) {
    if (m_hBitmap.isNull()) return;
    QPainter painter(this);
    const QRect client = rect();
    painter.drawPixmap(client.left() + CentreOffset(client.width(), m_nDrawWidth),
                       client.top() + CentreOffset(client.height(), m_nDrawHeight), m_hBitmap);
}

void CJPGStatic::resizeEvent(QResizeEvent*) {
    if (m_strImagePath.empty() || size() == m_fitSize) return;
    // Emptying the path gets past ShowJPG's early return. If the read fails now, the path stays
    // empty and the old picture stays on show.
    const std::string path = std::exchange(m_strImagePath, std::string());
    ShowJPG(path);
}
