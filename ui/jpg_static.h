// The frame preview: shows one JPEG file scaled to fit and centred, and draws nothing else.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <string>

class CJPGStatic : public QWidget {
    Q_OBJECT

  public:
    explicit CJPGStatic(QWidget* parent = nullptr);

    // Shows the JPEG at `path`. The picture already shown is not read again; a file that
    // cannot be read leaves the shown picture as it is and is tried again next time.
    void ShowJPG(const std::string& path);

    const std::string& ImagePath() const { return m_strImagePath; }
    // The scaled picture; null while nothing is shown.
    const QPixmap& Picture() const { return m_hBitmap; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    // A preview that grows or shrinks fits its picture anew.
    void resizeEvent(QResizeEvent* event) override;

  private:
    std::string m_strImagePath;
    int m_nDrawWidth = 0;
    int m_nDrawHeight = 0;
    QPixmap m_hBitmap;
    QSize m_fitSize;  // the control's size the picture was fitted to
};
