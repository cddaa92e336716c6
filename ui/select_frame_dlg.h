// The frame selection window: lists the frames by number and time in the stretch, in the order
// they will play, previews the current one, and lets the user remove frames (several at once),
// play the ones left, start again, keep the selection (OK), go on with every frame (Skip) or stop
// the whole conversion (Esc or the close box, after a question). The selection itself is
// CFrameSelection's; the window shows it. The window can be made larger; the preview and the list
// grow with it.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/frame_list.h"
#include "pipeline/play_timing.h"

class CJPGStatic;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;

class CSelectFrameDlg : public QDialog {
    Q_OBJECT

  public:
    // `grabRate`: frames a second taken from the video (for the entries' times); `timing`:
    // when each frame of the GIF ends (for Play).
    CSelectFrameDlg(std::string frameListPath, std::string framePattern, int totalFrames,
                    int grabRate, PlayTiming timing);
    // The frames `order` names, in the order they play (a frame may come more than once).
    CSelectFrameDlg(std::string frameListPath, std::string framePattern, std::vector<int32_t> order,
                    int grabRate, PlayTiming timing);

    // The entry's text for `frame`: its number and its time in the stretch.
    static QString EntryText(int frame, int grabRate);
    // The window's result when the user stopped the whole conversion (Esc or the close box,
    // answered Yes); Skip ends it with QDialog::Rejected, OK with QDialog::Accepted.
    static constexpr int kStopRun = 2;

  public slots:
    void OnReset();
    // Removes every selected entry (the current one when none is selected).
    void OnRemove();
    // Play starts or stops showing the entries left, one after another, each for as long as
    // the GIF will show it.
    void OnPlay(bool play);
    void accept() override;  // OK: rewrites the frame list with the frames left
    // Esc and the close box: asks whether to stop the conversion (Skip is the button's).
    void reject() override;
    // Skip: goes on with every frame.
    void OnSkip();

  private:
    void OnSelChange(int row);
    void OnPlayTick();
    // Plays the current entry for its time in the GIF.
    void ScheduleNextFrame();
    void RefreshCount();
    void FillList();

    std::string m_strFrameListPath;
    std::string m_strFramePattern;
    int m_nGrabRate;
    PlayTiming m_timing;
    CFrameSelection m_selection;
    CJPGStatic* m_preview = nullptr;
    QListWidget* m_listFrames = nullptr;
    QLabel* m_staticCount = nullptr;
    QPushButton* m_buttonPlay = nullptr;
    QTimer* m_pPlayTimer = nullptr;
};
