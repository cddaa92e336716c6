/*
 * Puts scripted replies in place of the program's message boxes, file dialogs and desktop
 * hand-overs, and reads back what a run leaves behind. The recorder's handlers feed its lists
 * while the program runs, and LoadSource drives the real window by queueing a path, clicking
 * Browse and polling those lists. Handlers are installed globally and reset to empty ones
 * afterwards, not to earlier ones, so recorders must follow one another and not overlap. The cache
 * folder has to be set before the program looks it up.
 */
#include "ui_test_support.h"

#include <dirent.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "test_support.h"
#include "ui/kelvara_dlg.h"
#include "ui/resources.h"

namespace kelvara::uitest {

CPromptRecorder::CPromptRecorder() {
    SetMessageBoxHandler([this](const MessageBoxRequest& request) {
        RecordedBox box{request.owner
                            ? QString::fromLatin1(request.owner->metaObject()->className())
                            : QString(),
                        request.text,
                        request.caption,
                        request.icon,
                        request.buttons,
                        request.details,
                        request.buttonTexts,
                        request.armAfterMs};
        // Recorded before the hook and the reply, so a test polling Boxes() sees the box while it
        // is still up. The hook gets the local copy, which stays valid even if it calls Clear().
        m_boxes.push_back(box);
        if (m_hook) m_hook(box);
        // Searched newest first, after the hook, so a rule the hook adds already counts for this
        // box. With "Source" answered Yes and later "Source video" answered No, "Source video
        // loaded!" gets No.
        for (auto it = m_answers.rbegin(); it != m_answers.rend(); ++it) {
            if (request.text.startsWith(it->first)) return it->second;
        }
        return request.buttons.testFlag(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::No;
    });
    SetFileDialogHandler([this](const FileDialogRequest& request) {
        m_fileRequests.push_back(request);
        QStringList& queue = request.save ? m_saveQueue : m_openQueue;
        // Each queued path serves one dialog, whereas rules from Answer() stay in force.
        return queue.isEmpty() ? QString() : queue.takeFirst();
    });
    SetOpenUrlHandler([this](const QUrl& url) {
        m_openedUrls.push_back(url);
        return m_bDesktopOpens;
    });
}

CPromptRecorder::~CPromptRecorder() {
    // The handlers capture `this`, so they must be gone before the members are.
    SetMessageBoxHandler({});
    SetFileDialogHandler({});
    SetOpenUrlHandler({});
}

void CPromptRecorder::Answer(const QString& textStart, QMessageBox::StandardButton button) {
    m_answers.emplace_back(textStart, button);
}

void CPromptRecorder::QueueOpen(const QString& path) { m_openQueue << path; }
void CPromptRecorder::QueueSave(const QString& path) { m_saveQueue << path; }

void CPromptRecorder::WhileBoxShown(std::function<void(const RecordedBox&)> hook) {
    m_hook = std::move(hook);
}

QStringList CPromptRecorder::Texts() const {
    QStringList texts;
    for (const RecordedBox& box : m_boxes) texts << box.text;
    return texts;
}

// Compares the whole text, unlike the prefix match of Answer().
bool CPromptRecorder::HasBox(const QString& text) const { return Texts().contains(text); }

void CPromptRecorder::Clear() {
    // Only the records go; answer rules, queued paths and the hook stay for the next step.
    m_boxes.clear();
    m_fileRequests.clear();
    m_openedUrls.clear();
}

CShowWatcher::CShowWatcher(const char* className, std::function<void(QWidget*)> action)
    : m_szClassName(className), m_action(std::move(action)) {
    // A filter on the application object sees events before their receivers do, so windows not yet
    // created are caught too.
    QCoreApplication::instance()->installEventFilter(this);
}

CShowWatcher::~CShowWatcher() { QCoreApplication::instance()->removeEventFilter(this); }

bool CShowWatcher::eventFilter(QObject* watched, QEvent* event) {
    // The widget check comes first because it makes the cast valid. Subclasses match as well, and
    // child widgets are left out by isWindow().
    if (event->type() == QEvent::Show && watched->isWidgetType() &&
        watched->inherits(m_szClassName) && static_cast<QWidget*>(watched)->isWindow()) {
        // Counted at once, while the action is only queued, so Shown() can run ahead of it.
        ++m_nShown;
        QWidget* window = static_cast<QWidget*>(watched);
        // Posted: the action runs inside the window's own modal loop, before any timer that
        // falls due meanwhile (the progress window's start of the run, for one).
        QMetaObject::invokeMethod(
            window, [this, window] { m_action(window); }, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

// The target becomes the parent and deletes the watcher with itself.
CEventWatcher::CEventWatcher(QObject* target, QEvent::Type type, std::function<void()> action)
    : QObject(target), m_type(type), m_action(std::move(action)) {
    target->installEventFilter(this);
}

bool CEventWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == m_type) m_action();
    return QObject::eventFilter(watched, event);
}

bool LoadSource(CKelvaraDlg& mainWindow, CPromptRecorder& prompts, const std::string& path) {
    prompts.QueueOpen(QString::fromStdString(path));
    QTest::mouseClick(DialogControl(mainWindow, IDC_BROWSE), Qt::LeftButton);
    // Any recorded box ends this wait, so the recorder must hold none on entry.
    if (!QTest::qWaitFor([&] { return !prompts.Boxes().empty(); }, 120000)) return false;
    const bool loaded = prompts.Texts() == QStringList{"Source video loaded!"};
    prompts.Clear();
    // The timeline's pictures come from converters of their own: let them finish, so the
    // children a run leaves are the run's own.
    return loaded && QTest::qWaitFor([&] { return !mainWindow.BackgroundBusy(); }, 120000);
}

std::string UseFreshCacheFolder(const std::string& scratch) {
    const std::string cache = scratch + "/cache";
    std::filesystem::create_directories(cache);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    return cache;
}

std::string ProgramTempFolder(const std::string& cacheFolder) { return cacheFolder + "/kelvara/"; }

QStringList WorkFolders(const std::string& cacheFolder) {
    // A missing folder gives an empty list, just as a clean one does.
    return QDir(QString::fromStdString(ProgramTempFolder(cacheFolder)))
        .entryList({QStringLiteral("{*}")}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

std::vector<pid_t> ChildProcesses() {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (!proc) return children;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        // Names that are not numbers, such as "self", become 0 and are skipped.
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        // A process can end between the listing and this read; it is then passed over.
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        // For "70 (a) b) S 42 1", the last parenthesis leaves " S 42 1", so the state is S and the
        // parent 42. A child that has ended but was not waited for still counts.
        rest >> state >> parent;
        if (parent == getpid()) children.push_back(pid);
    }
    closedir(proc);
    return children;
}

std::vector<int> GifFrameDelays(const std::string& path) {
    const test::CommandResult result =
        test::RunCommand({test::FfprobePath(), "-v", "error", "-select_streams", "v:0",
                          "-show_entries", "packet=duration", "-of", "csv=p=0", path});
    // Throwing keeps an unreadable file from passing as a GIF without frames.
    if (result.exitCode != 0) throw std::runtime_error("ffprobe cannot read " + path);
    std::vector<int> delays;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty()) delays.push_back(std::atoi(line.c_str()));
    }
    return delays;
}

}  // namespace kelvara::uitest
