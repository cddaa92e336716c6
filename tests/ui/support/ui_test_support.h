// Helpers of the desktop program's tests: answering and recording every message box, file
// dialog and desktop hand-over; acting on a window as soon as it is shown; a private cache
// folder; and looking at what a run leaves behind (child processes, work folders, the GIF).
#pragma once

#include <sys/types.h>

#include <QEvent>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/prompts.h"

class CKelvaraDlg;

namespace kelvara::uitest {

struct RecordedBox {
    QString ownerClass;  // class of the owning window ("" when none)
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QString details;
    std::vector<std::pair<QMessageBox::StandardButton, QString>> buttonTexts;
    int armAfterMs = 0;
};

// Answers and records message boxes, file dialogs and desktop hand-overs while it lives.
// A box is answered OK when it offers OK, otherwise No, unless Answer() says otherwise.
class CPromptRecorder {
  public:
    CPromptRecorder();
    ~CPromptRecorder();
    CPromptRecorder(const CPromptRecorder&) = delete;
    CPromptRecorder& operator=(const CPromptRecorder&) = delete;

    // Boxes whose text starts with `textStart` are answered `button` (the latest rule wins).
    void Answer(const QString& textStart, QMessageBox::StandardButton button);
    // The next open or save dialog gives `path`; with none queued it is cancelled.
    void QueueOpen(const QString& path);
    void QueueSave(const QString& path);
    // Called while a box is up (the program is inside its message box call).
    void WhileBoxShown(std::function<void(const RecordedBox&)> hook);
    // Whether the desktop takes what it is handed (it does unless told otherwise); the
    // hand-over is recorded either way.
    void SetDesktopOpens(bool opens) { m_bDesktopOpens = opens; }

    const std::vector<RecordedBox>& Boxes() const { return m_boxes; }
    QStringList Texts() const;
    bool HasBox(const QString& text) const;
    const std::vector<FileDialogRequest>& FileRequests() const { return m_fileRequests; }
    const std::vector<QUrl>& OpenedUrls() const { return m_openedUrls; }
    void Clear();

  private:
    std::vector<RecordedBox> m_boxes;
    std::vector<std::pair<QString, QMessageBox::StandardButton>> m_answers;
    QStringList m_openQueue;
    QStringList m_saveQueue;
    std::vector<FileDialogRequest> m_fileRequests;
    std::vector<QUrl> m_openedUrls;
    bool m_bDesktopOpens = true;
    std::function<void(const RecordedBox&)> m_hook;
};

// Calls `action` (from the window's own event loop) each time a window of class `className`
// is shown, while the watcher lives.
class CShowWatcher : public QObject {
    Q_OBJECT

  public:
    CShowWatcher(const char* className, std::function<void(QWidget*)> action);
    ~CShowWatcher() override;

    int Shown() const { return m_nShown; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    const char* m_szClassName;
    std::function<void(QWidget*)> m_action;
    int m_nShown = 0;
};

// Calls `action` when `target` receives an event of `type` (before the target handles it).
class CEventWatcher : public QObject {
    Q_OBJECT

  public:
    CEventWatcher(QObject* target, QEvent::Type type, std::function<void()> action);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QEvent::Type m_type;
    std::function<void()> m_action;
};

// Loads `path` into the main window through Browse, as a user does; true when the answer was
// "Source video loaded!". The recorder's boxes are cleared afterwards.
bool LoadSource(CKelvaraDlg& mainWindow, CPromptRecorder& prompts, const std::string& path);

// Points XDG_CACHE_HOME at a fresh folder, so the program's temporary folder, settings file
// and work folders are the test's own.
std::string UseFreshCacheFolder(const std::string& scratch);
// The program's temporary folder under the cache folder (with a trailing '/').
std::string ProgramTempFolder(const std::string& cacheFolder);
// Work folders ("{GUID}") left in the program's temporary folder.
QStringList WorkFolders(const std::string& cacheFolder);

// Processes whose parent is this test program.
std::vector<pid_t> ChildProcesses();

// The delay of each frame of a GIF, in hundredths of a second, as ffprobe reads them.
std::vector<int> GifFrameDelays(const std::string& path);

}  // namespace kelvara::uitest
