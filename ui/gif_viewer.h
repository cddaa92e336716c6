// Kelvara's own GIF window, for a desktop that has no program for GIF files: the GIF plays in
// it, looping, at its own frame delays, scaled down (never up) to fit the window.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

class QLabel;
class QMovie;

class CGifViewer : public QDialog {
    Q_OBJECT

  public:
    explicit CGifViewer(const QString& gifPath, QWidget* parent = nullptr);
    ~CGifViewer() override;

    const QMovie& Movie() const { return *m_pMovie; }
    // The label the frames are drawn in.
    const QLabel& Picture() const { return *m_pPicture; }
    // The size the frames are shown at.
    QSize ShownSize() const { return m_shownSize; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void FitMovie();

    std::unique_ptr<QMovie> m_pMovie;
    QLabel* m_pPicture = nullptr;
    QSize m_frameSize;
    QSize m_shownSize;
};
