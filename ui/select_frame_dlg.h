// The frame selection window: lists the extracted frames by number and time in the stretch,
// previews the current one, and lets the user remove frames (several at once), play the ones
// left, start again, keep the selection (OK), go on with every frame (Skip) or stop the whole
// conversion (Esc or the close box, after a question). The selection
// itself is CFrameSelection's; the window shows it. The window can be made larger; the preview
// and the list grow with it.
#pragma once

#include <QDialog>
#include <string>

#include "pipeline/frame_list.h"

class CJPGStatic;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

class CSelectFrameDlg : public QDialog {
    Q_OBJECT

  public:
    // `grabRate`: frames a second taken from the video (for the entries' times); `playRate`:
    // frames a second the GIF plays (for Play).
    CSelectFrameDlg(std::string frameListPath, std::string framePattern, int totalFrames,
                    int grabRate, int playRate);

    // The entry's text for `frame`: its number and its time in the stretch.
    static QString EntryText(int frame, int grabRate);
    // The window's result when the user stopped the whole conversion (Esc or the close box,
    // answered Yes); Skip ends it with QDialog::Rejected, OK with QDialog::Accepted.
    static constexpr int kStopRun = 2;

  public slots:
    void OnReset();
    // Removes every selected entry (the current one when none is selected).
    void OnRemove();
    // Play starts or stops showing the entries left, one after another, at the play rate.
    void OnPlay(bool play);
    void accept() override;  // OK: rewrites the frame list with the frames left
    // Esc and the close box: asks whether to stop the conversion (Skip is the button's).
    void reject() override;
    // Skip: goes on with every frame.
    void OnSkip();

  private:
    void OnSelChange(int row);
    void OnPlayTick();
    void RefreshCount();
    void FillList();

    std::string m_strFrameListPath;
    std::string m_strFramePattern;
    int m_nTotalFrames;
    int m_nGrabRate;
    int m_nPlayRate;
    CFrameSelection m_selection;
    CJPGStatic* m_preview = nullptr;
    QListWidget* m_listFrames = nullptr;
    QLabel* m_staticCount = nullptr;
    QPushButton* m_buttonPlay = nullptr;
    QTimer* m_pPlayTimer = nullptr;
};
