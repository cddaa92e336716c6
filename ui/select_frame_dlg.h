// The frame selection window: lists the extracted frames by number, previews the selected one,
// and lets the user remove frames, start again, keep the selection (OK) or go on with every
// frame (Skip). The selection itself is CFrameSelection's; the window shows it.
#pragma once

#include <QDialog>
#include <string>

#include "pipeline/frame_list.h"

class CJPGStatic;
class QLabel;
class QListWidget;

class CSelectFrameDlg : public QDialog {
    Q_OBJECT

  public:
    CSelectFrameDlg(std::string frameListPath, std::string framePattern, int totalFrames);

  public slots:
    void OnReset();
    void OnRemove();
    void accept() override;  // OK: rewrites the frame list with the frames left

  private:
    void OnSelChange(int row);
    void RefreshCount();

    std::string m_strFrameListPath;
    std::string m_strFramePattern;
    int m_nTotalFrames;
    CFrameSelection m_selection;
    CJPGStatic* m_preview = nullptr;
    QListWidget* m_listFrames = nullptr;
    QLabel* m_staticCount = nullptr;
};
