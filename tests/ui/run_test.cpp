// Whole runs driven through the windows with the real converter: load a clip, "Generate GIF!",
// the progress window, the frame selection window, the GIF checked with ffprobe; Cancel before,
// during extraction and during encoding; and runs that fail.
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "test_support.h"
#include "ui/convert_dlg.h"
#include "ui/jpg_static.h"
#include "ui/kelvara_dlg.h"
#include "ui/message_event.h"
#include "ui/resources.h"
#include "ui/select_frame_dlg.h"
#include "ui/time_edit.h"
#include "ui_test_support.h"

using namespace kelvara;
using uitest::CPromptRecorder;
using uitest::RecordedBox;

namespace {

// The waits return as soon as their condition holds, so this long limit costs time only in a run
// that hangs or fails.
constexpr int kRunTimeoutMs = 120000;

// These texts are compared whole. The same string also tells the recorder which question an answer
// belongs to, as in prompts.Answer(kDone, ...), so a change to a message in the program must be
// made here too.
const QString kDone = QStringLiteral("Done! Open it now?");
const QString kCancelled = QStringLiteral("Cancelled!");
const QString kExtractionFailed = QStringLiteral("Failed to extract frames from source video!");

// A real mouse event on the control, not a call of its slot. When the click opens a window that
// runs its own event loop, this returns only after that loop has ended, so whatever is to happen
// inside must be set up before the click.
void Click(const QWidget& window, int id) {
    QTest::mouseClick(DialogControl(window, id), Qt::LeftButton);
}

QCheckBox* Check(const QWidget& dlg, int id) { return DialogControlAs<QCheckBox>(dlg, id); }

// One disabled control is enough for false. The tests use this both ways: polled after a run to
// see that the window is usable again, and read in the progress window's first moment to see that
// the run has not yet taken the controls.
bool RunControlsEnabled(const QWidget& dlg) {
    for (const int id : {IDC_BROWSE, IDC_START_TIME, IDC_END_TIME, IDC_WIDTH, IDC_HEIGHT, IDC_RESET,
                         IDC_GRAB_FPS, IDC_PLAY_FPS, IDC_GENERATE}) {
        if (!DialogControl(dlg, id)->isEnabled()) return false;
    }
    return true;
}

// NETSCAPE2.0 names the GIF application extension that makes players repeat the animation. The
// search goes over the raw bytes, zero bytes included, without parsing the blocks.
bool HasLoopExtension(const std::string& gifPath) {
    const std::string bytes = test::ReadText(gifPath);
    return bytes.find("NETSCAPE2.0") != std::string::npos;
}

// What the frame selection window showed when it opened.
struct SelectionSeen {
    int total = 0;
    int entries = 0;
    // -1 is Qt's value for no current row. A selection window that never opened therefore fails
    // the comparison with row 0 instead of passing it by accident.
    int currentRow = -1;
    QString firstEntry;
    QString countLine;
    std::string previewPath;
    bool previewShown = false;
};

// Everything is copied out of the widgets, because the tests compare these values after the run,
// when the window has closed.
SelectionSeen Look(QWidget* window) {
    SelectionSeen seen;
    auto* list = DialogControlAs<QListWidget>(*window, IDC_FRAME_LIST);
    auto* preview = DialogControlAs<CJPGStatic>(*window, IDC_PREVIEW);
    seen.entries = list->count();
    seen.currentRow = list->currentRow();
    // item(0) is null in an empty list, hence the test of the count first.
    seen.firstEntry = list->count() ? list->item(0)->text() : QString();
    seen.countLine = DialogControlAs<QLabel>(*window, IDC_FRAME_COUNT)->text();
    seen.previewPath = preview->ImagePath();
    // Checked apart from the path: a path can be set without the picture having been loaded from
    // it.
    seen.previewShown = !preview->Picture().isNull();
    // This is the number of frames in the run only as long as nothing has been removed, so callers
    // must call Look before their first click on Remove.
    seen.total = list->count();
    return seen;
}

// The user picks a row of the frame list, as a click does.
void SelectRow(QWidget* window, int row) {
    // Rows count from 0 and frames from 1: in an untouched list, row 2 is frame 3. Once frames are
    // removed, the rows below move up and this relation no longer holds.
    DialogControlAs<QListWidget>(*window, IDC_FRAME_LIST)->setCurrentRow(row);
}

}  // namespace

// The tests share one clip that is made once and only read; a test that spoils its source works on
// ClipCopy(). They follow one pattern: queue the save name and the answers, install the watchers,
// then click Generate. That click blocks while the progress and selection windows are open, so the
// watchers are what acts inside the run, and the checks come after it. CheckRunOver closes each
// test.
class RunTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ScratchDir> m_clips;
    std::string m_strClip;  // 2 s, 160x120
    // Replaced before each test and each data row, so a file name used in one run cannot meet a
    // file left by another.
    std::unique_ptr<test::ScratchDir> m_scratch;
    // Where the run's work folders are looked for; it belongs to the current m_scratch and is set
    // together with it.
    std::string m_strCache;

    // A copy of the clip the test may spoil once it is loaded.
    std::string ClipCopy() {
        // The name has a space in it, so the path also shows that the converter gets it as one
        // argument. copy_file refuses an existing target, so a test can call this only once.
        const std::string copy = m_scratch->file("source clip.mp4");
        std::filesystem::copy_file(m_strClip, copy);
        return copy;
    }

    bool Load(CKelvaraDlg& dlg, CPromptRecorder& prompts, const std::string& path) {
        return uitest::LoadSource(dlg, prompts, path);
    }

    // Checks what every finished run leaves: no converter, no work folder, the window usable.
    void CheckRunOver(CKelvaraDlg& dlg) {
        // A cancelled run ends on its own thread shortly after its window has closed.
        QTRY_VERIFY_WITH_TIMEOUT(RunControlsEnabled(dlg), kRunTimeoutMs);
        // The timeline's pictures asked for at the load may still be on their way.
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.BackgroundBusy(), kRunTimeoutMs);
        // This is a single look, not a wait, so it has to come after the two waits above. A failed
        // check here returns from this function only and the calling test goes on, which is why
        // the tests call it as their last step.
        QVERIFY(uitest::ChildProcesses().empty());
        QCOMPARE(uitest::WorkFolders(m_strCache), QStringList());
        QVERIFY(RunControlsEnabled(dlg));
        QCOMPARE(dlg.cursor().shape(), Qt::ArrowCursor);
    }

  private slots:
    // Qt Test runs this once before all tests; making the clip here spares each test an encoding
    // of its own.
    void initTestCase() {
        m_clips = std::make_unique<test::ScratchDir>();
        m_strClip = m_clips->file("clip.mp4");
        test::MakeClip(m_strClip, 2, 160, 120);
    }

    // Runs before each test function and again for each data row. It comes before any main window
    // is built, so the run's work folders are made in the fresh cache folder and those found
    // afterwards are its own.
    void init() {
        m_scratch = std::make_unique<test::ScratchDir>();
        m_strCache = uitest::UseFreshCacheFolder(m_scratch->path());
    }

    // Both rows run the same checks: the choice of palette must not change the number of frames,
    // their delays or the size of the picture.
    void wholeRunWithFrameSelection_data() {
        QTest::addColumn<bool>("colorMatching");
        QTest::newRow("fixed palette") << false;
        QTest::newRow("a palette per frame") << true;
    }

    void wholeRunWithFrameSelection() {
        QFETCH(bool, colorMatching);
        // Declared before the main window, and so destroyed after it: boxes that the window still
        // raises while it goes away find the recorder in place.
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        dlg.show();
        QVERIFY(Load(dlg, prompts, m_strClip));
        Check(dlg, IDC_COLOR_MATCHING)->setChecked(colorMatching);
        // 7 a second: the frames end at 14, 29, 43, 57, 71, 86 and 100 hundredths, and on.
        DialogControlAs<QComboBox>(dlg, IDC_PLAY_FPS)->setCurrentText("7");
        const std::string output = m_scratch->file("my clip.gif");
        // Generate asks for the output file first, and the whole run happens inside that one
        // click, so the name must be waiting before it.
        prompts.QueueSave(QString::fromStdString(output));
        prompts.Answer(kDone, QMessageBox::Yes);

        std::vector<int> bar;
        // The callback runs when the window is shown. Connecting there, before the work starts,
        // catches the bar's changes from the first one on.
        uitest::CShowWatcher progressWatcher("CConvertDlg", [&](QWidget* window) {
            connect(DialogControlAs<QProgressBar>(*window, IDC_PROGRESS),
                    &QProgressBar::valueChanged, [&](int value) { bar.push_back(value); });
        });
        SelectionSeen opened;
        QString countAfterRemoval;
        uitest::CShowWatcher selectWatcher("CSelectFrameDlg", [&](QWidget* window) {
            opened = Look(window);
            // Removing frame 2 leaves 1, 3, 4, 5 and on, so row 2 then holds frame 4. Two removals
            // in a row show that the window follows the shifted rows and not the original numbers.
            SelectRow(window, 1);  // frame 2
            Click(*window, IDC_REMOVE);
            SelectRow(window, 2);  // frame 4, now third in the list
            Click(*window, IDC_REMOVE);
            countAfterRemoval = DialogControlAs<QLabel>(*window, IDC_FRAME_COUNT)->text();
            Click(*window, IDOK);
        });

        Click(dlg, IDC_GENERATE);  // returns when the progress window has closed

        QCOMPARE(selectWatcher.Shown(), 1);
        const int total = opened.total;
        // The clip lasts 2 s and the grab rate is 10 a second, which makes 20 frames; one more or
        // less is allowed for how the converter rounds at the ends.
        QVERIFY2(total >= 19 && total <= 21, qPrintable(QString::number(total)));
        QCOMPARE(opened.currentRow, 0);
        QCOMPARE(opened.firstEntry, QStringLiteral("1   (0.00 s)"));
        // One arg() call fills both places marked %1, so with 20 frames this reads "20 remained /
        // 20 total".
        QCOMPARE(opened.countLine,
                 QStringLiteral("Frame list (%1 remained / %1 total)").arg(total));
        // Only the end of the path is compared, since the name of the run's work folder is not
        // known beforehand.
        QVERIFY(QString::fromStdString(opened.previewPath).endsWith("/output-1.jpg"));
        QVERIFY(opened.previewShown);
        QCOMPARE(countAfterRemoval,
                 QStringLiteral("Frame list (%1 remained / %2 total)").arg(total - 2).arg(total));

        QCOMPARE(prompts.Texts(), QStringList{kDone});
        // Index 0 exists: the comparison above has already left the test if there was not exactly
        // one box.
        const RecordedBox& done = prompts.Boxes()[0];
        QCOMPARE(done.caption, QStringLiteral("Info"));
        QCOMPARE(done.icon, QMessageBox::Question);
        QCOMPARE(done.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Open);
        // A finished run asks from the progress window, which is still open then. "Cancelled!"
        // comes from the main window instead, as the cancel tests check.
        QCOMPARE(done.ownerClass, QStringLiteral("CConvertDlg"));
        QCOMPARE(prompts.OpenedUrls(),
                 std::vector<QUrl>{QUrl::fromLocalFile(QString::fromStdString(output))});

        const std::vector<int> delays = uitest::GifFrameDelays(output);
        // Differences between the frame ends listed above: 14, 29-14=15, 43-29=14, 57-43=14,
        // 71-57=14, 86-71=15, 100-86=14. They add up to 100 hundredths, so seven frames last
        // exactly one second with no drift.
        const int sevenASecond[] = {14, 15, 14, 14, 14, 15, 14};
        QCOMPARE(static_cast<int>(delays.size()), total - 2);
        // k counts the frames written, not the frames grabbed: the pattern runs on over the two
        // removed frames without a gap or a longer delay. With 18 frames the last is k=17, and 17
        // % 7 = 3 gives 14.
        for (size_t k = 0; k < delays.size(); ++k) QCOMPARE(delays[k], sevenASecond[k % 7]);
        QVERIFY(HasLoopExtension(output));
        const test::DecodedGif gif = test::DecodeGifWithFfmpeg(output);
        QCOMPARE(gif.width, 160);
        QCOMPARE(gif.height, 120);

        // The bar: extraction up to 50, then one step per frame; with two frames removed it
        // stops short of 100.
        QVERIFY(!bar.empty());
        QVERIFY(std::is_sorted(bar.begin(), bar.end()));
        // The full bar stands for 2 * total steps, one per frame extracted and one per frame
        // encoded. With 20 frames and two removed, 38 of 40 steps are done: 38 * 100 / 40 = 95.
        QCOMPARE(bar.back(), (2 * total - 2) * 100 / (2 * total));
        // valueChanged comes only when the value differs from the last, so each encoded frame must
        // give a value of its own. With 40 steps one step is 2.5 points, and the 18 frames do,
        // from 52 to 95. The cast to long matches the type count_if returns, as QCOMPARE wants
        // equal types.
        QCOMPARE(std::count_if(bar.begin(), bar.end(), [](int v) { return v > 50; }),
                 long(total - 2));
        CheckRunOver(dlg);
    }

    void skippingTheSelectionKeepsEveryFrame() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        QVERIFY(Load(dlg, prompts, m_strClip));
        const std::string output = m_scratch->file("all.gif");
        prompts.QueueSave(QString::fromStdString(output));
        int total = 0;
        QString countWithOneLeft;
        QString countAfterReset;
        int rowAfterReset = -1;
        uitest::CShowWatcher selectWatcher("CSelectFrameDlg", [&](QWidget* window) {
            total = Look(window).total;
            // Remove every frame: the last one stays, with a warning.
            for (int i = 0; i < total; ++i) Click(*window, IDC_REMOVE);
            countWithOneLeft = DialogControlAs<QLabel>(*window, IDC_FRAME_COUNT)->text();
            // Reset must bring back all the removed frames, not only the last, and put the
            // selection on the first row.
            Click(*window, IDC_FRAMES_RESET);
            countAfterReset = DialogControlAs<QLabel>(*window, IDC_FRAME_COUNT)->text();
            rowAfterReset = DialogControlAs<QListWidget>(*window, IDC_FRAME_LIST)->currentRow();
            // A removal that Skip must discard: the GIF is checked below for all the frames, this
            // one included.
            Click(*window, IDC_REMOVE);
            Click(*window, IDCANCEL);  // Skip: the frame list keeps every frame
        });

        Click(dlg, IDC_GENERATE);

        QCOMPARE(countWithOneLeft, QStringLiteral("Frame list (1 remained / %1 total)").arg(total));
        QCOMPARE(countAfterReset, QStringLiteral("Frame list (%1 remained / %1 total)").arg(total));
        QCOMPARE(rowAfterReset, 0);
        // As many clicks as there are frames give a single warning: with 20 frames, 19 clicks
        // remove one each and the 20th is refused. The removal after the reset adds none.
        QCOMPARE(prompts.Texts(), (QStringList{"At least 1 frame must be left!", kDone}));
        QCOMPARE(prompts.Boxes()[0].caption, QStringLiteral("Warning"));
        QCOMPARE(prompts.Boxes()[0].icon, QMessageBox::Warning);
        QCOMPARE(prompts.Boxes()[0].ownerClass, QStringLiteral("CSelectFrameDlg"));
        // "Done! Open it now?" answered No: nothing is opened.
        QVERIFY(prompts.OpenedUrls().empty());
        // Guards the comparison of delays below, which would otherwise also pass for a run of no
        // frames at all.
        QVERIFY(total >= 19);
        // "Same as above" plays at the grab rate: 10 frames a second.
        QCOMPARE(uitest::GifFrameDelays(output), std::vector<int>(static_cast<size_t>(total), 10));
        CheckRunOver(dlg);
    }

    // Esc in the frame selection window asks whether to stop the conversion: Yes stops it
    // there (no GIF, nothing left behind), No goes back to choosing.
    void escInTheFrameSelectionStopsTheRun_data() {
        QTest::addColumn<bool>("stop");
        QTest::newRow("stopped") << true;
        QTest::newRow("not stopped") << false;
    }

    void escInTheFrameSelectionStopsTheRun() {
        QFETCH(bool, stop);
        const QString question = QStringLiteral(
            "Stop the conversion?\n\nNo GIF is made. Skip goes on with every "
            "frame instead.");
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        QVERIFY(Load(dlg, prompts, m_strClip));
        // Without an answer set, the recorder gives its default, and that must keep the selection
        // window open: the second row depends on it.
        if (stop) prompts.Answer(question, QMessageBox::Yes);
        const std::string output = m_scratch->file("stopped.gif");
        prompts.QueueSave(QString::fromStdString(output));
        bool stillChoosing = false;
        uitest::CShowWatcher selectWatcher("CSelectFrameDlg", [&](QWidget* window) {
            QTest::keyClick(window, Qt::Key_Escape);
            // The question is asked and answered inside the key press, so the window's state is
            // already settled here. When the run was stopped the window is gone and OK must not be
            // clicked.
            stillChoosing = window->isVisible();
            if (stillChoosing) Click(*window, IDOK);
        });

        Click(dlg, IDC_GENERATE);

        QCOMPARE(selectWatcher.Shown(), 1);
        QCOMPARE(stillChoosing, !stop);
        // at() checks the index, since nothing before this line has shown that a box was raised;
        // the plain [0] below relies on it.
        QCOMPARE(prompts.Boxes().at(0).text, question);
        QCOMPARE(prompts.Boxes()[0].caption, QStringLiteral("Confirm"));
        QCOMPARE(prompts.Boxes()[0].ownerClass, QStringLiteral("CSelectFrameDlg"));
        // The run ends on its own thread shortly after its window has closed.
        QTRY_COMPARE_WITH_TIMEOUT(
            prompts.Texts(), (QStringList{question, stop ? kCancelled : kDone}), kRunTimeoutMs);
        QCOMPARE(test::FileExists(output), !stop);
        CheckRunOver(dlg);
    }

    // The rows differ only in the loop box; the extension is looked for in both, so it must be
    // there when looping and missing when not.
    void runWithoutSelection_data() {
        QTest::addColumn<bool>("loop");
        QTest::newRow("looping") << true;
        QTest::newRow("playing once") << false;
    }

    void runWithoutSelection() {
        QFETCH(bool, loop);
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        QVERIFY(Load(dlg, prompts, m_strClip));
        Check(dlg, IDC_SELECT_FRAMES)->setChecked(false);
        Check(dlg, IDC_LOOP)->setChecked(loop);
        // 5 a second over 2 s makes about 10 frames, and each is shown for 100 / 5 = 20 hundredths
        // of a second.
        DialogControlAs<QComboBox>(dlg, IDC_GRAB_FPS)->setCurrentText("5");
        // Half the clip's 160x120 each way, so the shape of the picture stays the same and the new
        // size can be read back from the GIF.
        DialogControlAs<QLineEdit>(dlg, IDC_WIDTH)->setText("80");
        DialogControlAs<QLineEdit>(dlg, IDC_HEIGHT)->setText("60");
        const std::string output = m_scratch->file("small.gif");
        prompts.QueueSave(QString::fromStdString(output));
        // The window is not expected. Should it open, it is turned away rather than left waiting
        // for a user, and the count below reports it.
        uitest::CShowWatcher selectWatcher(
            "CSelectFrameDlg", [](QWidget* window) { static_cast<QDialog*>(window)->reject(); });

        Click(dlg, IDC_GENERATE);

        QCOMPARE(selectWatcher.Shown(), 0);
        QCOMPARE(prompts.Texts(), QStringList{kDone});
        const std::vector<int> delays = uitest::GifFrameDelays(output);
        QVERIFY2(delays.size() >= 9 && delays.size() <= 11,
                 qPrintable(QString::number(delays.size())));
        QCOMPARE(delays, std::vector<int>(delays.size(), 20));
        QCOMPARE(HasLoopExtension(output), loop);
        const test::DecodedGif gif = test::DecodeGifWithFfmpeg(output);
        QCOMPARE(gif.width, 80);
        QCOMPARE(gif.height, 60);
        CheckRunOver(dlg);
    }

    void cancelBeforeTheExtractionStarts() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        QVERIFY(Load(dlg, prompts, m_strClip));
        const std::string output = m_scratch->file("never.gif");
        prompts.QueueSave(QString::fromStdString(output));
        bool controlsEnabledAtCancel = false;
        bool openAfterOk = false;
        uitest::CShowWatcher cancelAtOnce("CConvertDlg", [&](QWidget* window) {
            controlsEnabledAtCancel = RunControlsEnabled(dlg);  // the converter never started
            // accept() is called directly, as the Enter key would in a plain dialog; the window
            // must stay open and let the run go on.
            static_cast<QDialog*>(window)->accept();            // OK does nothing here
            openAfterOk = window->isVisible();
            QTest::keyClick(window, Qt::Key_Escape);  // Esc is Cancel
        });

        Click(dlg, IDC_GENERATE);

        QVERIFY(controlsEnabledAtCancel);
        QVERIFY(openAfterOk);
        // A run cancelled this early says nothing. "Cancelled!" is shown only when the extraction
        // had begun, as in the next two tests.
        QVERIFY(prompts.Boxes().empty());
        QVERIFY(!test::FileExists(output));
        CheckRunOver(dlg);
    }

    void cancelDuringTheExtraction() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        // A copy, because the file is replaced below. The load has to come first: it reads the
        // video, and on the pipe it would wait without end.
        const std::string source = ClipCopy();
        QVERIFY(Load(dlg, prompts, source));
        // The converter now waits on a pipe nobody writes to: it is surely still extracting.
        std::filesystem::remove(source);
        // mkfifo fails if the name is taken, so the copy is removed just before. Opening a pipe
        // for reading blocks until someone opens it for writing, which holds the converter still
        // for as long as the test needs.
        QCOMPARE(mkfifo(source.c_str(), 0600), 0);
        const std::string output = m_scratch->file("cancelled.gif");
        prompts.QueueSave(QString::fromStdString(output));

        std::vector<int> bar;
        // QPointer turns null when the window is destroyed, so the later callbacks can test it
        // instead of following a dead pointer.
        QPointer<QWidget> progressWindow;
        uitest::CShowWatcher progressWatcher("CConvertDlg", [&](QWidget* window) {
            progressWindow = window;
            connect(DialogControlAs<QProgressBar>(*window, IDC_PROGRESS),
                    &QProgressBar::valueChanged, [&](int value) { bar.push_back(value); });
        });
        std::vector<pid_t> childrenWhileExtracting;
        bool waitCursors = false;
        QTimer waitForConverter;
        // Nothing signals that the converter process exists, so the timer asks every 10 ms. It
        // runs in the event loop that the progress window keeps going inside the click.
        waitForConverter.setInterval(10);
        // The extraction has started once the main window's controls are disabled.
        uitest::CEventWatcher started(DialogControl(dlg, IDC_GENERATE), QEvent::EnabledChange, [&] {
            // The event comes for both directions, also when the controls are enabled again at the
            // end of the run. Only the change to disabled, with the progress window open, counts
            // as the start.
            if (!progressWindow || DialogControl(dlg, IDC_GENERATE)->isEnabled()) return;
            // Busy: the wait cursor over both windows, the Cancel button included.
            waitCursors =
                dlg.cursor().shape() == Qt::WaitCursor &&
                progressWindow->cursor().shape() == Qt::WaitCursor &&
                DialogControl(*progressWindow, IDCANCEL)->cursor().shape() == Qt::WaitCursor;
            // The converter, started on the run's thread, reads nothing and so reports nothing;
            // once it runs, the user cancels.
            waitForConverter.start();
        });
        connect(&waitForConverter, &QTimer::timeout, [&] {
            // Each tick overwrites the list, so what remains is the one look that found the
            // converter, to be counted after the run.
            childrenWhileExtracting = uitest::ChildProcesses();
            if (childrenWhileExtracting.empty()) return;
            // Stopped before the click is queued, so that Cancel is pressed once and not on each
            // further tick.
            waitForConverter.stop();
            // Queued, so the click is handled from the event loop after this handler has returned,
            // as a user's click would be.
            QMetaObject::invokeMethod(DialogControl(*progressWindow, IDCANCEL), "click",
                                      Qt::QueuedConnection);
        });

        Click(dlg, IDC_GENERATE);  // the progress window closes at once on Cancel

        QCOMPARE(childrenWhileExtracting.size(), size_t(1));
        QVERIFY(waitCursors);
        // No step of progress was reported, which shows that the cancel fell before the first
        // frame and not between two.
        QVERIFY(bar.empty());
        // The click on Generate returns when the progress window closes, but the run ends on its
        // own thread after that, and only then is the box shown.
        QTRY_VERIFY_WITH_TIMEOUT(!prompts.Boxes().empty(), kRunTimeoutMs);
        QCOMPARE(prompts.Texts(), QStringList{kCancelled});
        const RecordedBox& box = prompts.Boxes()[0];
        QCOMPARE(box.caption, QStringLiteral("Info"));
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // The progress window has already closed, so the message belongs to the main window.
        QCOMPARE(box.ownerClass, QStringLiteral("CKelvaraDlg"));
        QVERIFY(!test::FileExists(output));
        CheckRunOver(dlg);
    }

    void cancelDuringTheEncoding() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        // Frames enough that the encoding outlasts the window's handling of the progress it
        // reports: the frames of the short clip are all in before the click is handled.
        const std::string clip = m_scratch->file("longer.mp4");
        test::MakeClip(clip, 8, 640, 480);
        QVERIFY(Load(dlg, prompts, clip));
        // Without the selection window the encoding follows the extraction directly, with no stop
        // for a user in between.
        Check(dlg, IDC_SELECT_FRAMES)->setChecked(false);
        const std::string output = m_scratch->file("short.gif");
        prompts.QueueSave(QString::fromStdString(output));
        bool cancelQueued = false;
        uitest::CShowWatcher progressWatcher("CConvertDlg", [&](QWidget* window) {
            QWidget* cancel = DialogControl(*window, IDCANCEL);
            // cancel is captured by value: it is a local of the outer callback, which has returned
            // long before the bar moves. The rest are locals of the test and outlive the run.
            connect(DialogControlAs<QProgressBar>(*window, IDC_PROGRESS),
                    &QProgressBar::valueChanged, [&, cancel](int value) {
                        // The first frame is in: the user presses Cancel, which the program
                        // handles between two frames.
                        if (value > 50 && !cancelQueued) {
                            // More progress may arrive before the queued click is handled; the
                            // flag keeps it to one click.
                            cancelQueued = true;
                            QMetaObject::invokeMethod(cancel, "click", Qt::QueuedConnection);
                        }
                    });
        });

        Click(dlg, IDC_GENERATE);

        // Shows that the bar did pass 50, so the cancel fell in the encoding and this is not a
        // second test of the extraction.
        QVERIFY(cancelQueued);
        QTRY_COMPARE_WITH_TIMEOUT(prompts.Texts(), QStringList{kCancelled}, kRunTimeoutMs);
        QCOMPARE(prompts.Boxes()[0].ownerClass, QStringLiteral("CKelvaraDlg"));
        // A cancelled run leaves no GIF, not even the frames appended before the cancel.
        QVERIFY(!test::FileExists(output));
        CheckRunOver(dlg);
    }

    void tooFewFramesFailTheRun() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        const std::string source = ClipCopy();
        QVERIFY(Load(dlg, prompts, source));
        // Spoiled only after the load, so the main window accepts the source and the failure comes
        // from the converter in the run itself.
        test::WriteText(source, "no longer a video");
        const std::string output = m_scratch->file("old.gif");
        // The output name is already taken. A run that fails before it has a GIF must leave the
        // older file as it was, which is compared at the end.
        test::WriteText(output, "an older file of that name");
        prompts.QueueSave(QString::fromStdString(output));

        Click(dlg, IDC_GENERATE);

        // The converter failed on the file: its exit status is named.
        QCOMPARE(prompts.Boxes().size(), size_t(1));
        const RecordedBox& box = prompts.Boxes()[0];
        // Only the start is compared, as what follows depends on how the converter failed.
        QVERIFY2(box.text.startsWith(kExtractionFailed + QStringLiteral("\n\nThe converter")),
                 qPrintable(box.text));
        QCOMPARE(box.caption, QStringLiteral("Error"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.ownerClass, QStringLiteral("CConvertDlg"));
        QCOMPARE(test::ReadText(output), std::string("an older file of that name"));
        CheckRunOver(dlg);
    }

    // A stretch too short for two frames at the grab rate: the message says so.
    void aStretchTooShortForAGifSaysWhy() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        QVERIFY(Load(dlg, prompts, ClipCopy()));
        DialogControlAs<QComboBox>(dlg, IDC_GRAB_FPS)->setCurrentText("1");
        // SetTenths counts in tenths of a second: the stretch ends at 0.3 s, and at 1 frame a
        // second only the frame at its start falls into it.
        DialogControlAs<CTenthsTimeEdit>(dlg, IDC_END_TIME)->SetTenths(3);
        const std::string output = m_scratch->file("short.gif");
        prompts.QueueSave(QString::fromStdString(output));

        Click(dlg, IDC_GENERATE);

        QCOMPARE(prompts.Boxes().size(), size_t(1));
        QCOMPARE(prompts.Boxes()[0].text,
                 kExtractionFailed +
                     QStringLiteral("\n\nThe stretch gave only one frame, and a GIF needs two: "
                                    "choose a longer stretch or more frames per second."));
        QVERIFY(!test::FileExists(output));
        CheckRunOver(dlg);
    }

    // The file lasts 3 s, its pictures 2 s (the sound runs on): the GIF has what there is, and
    // the window says so before it offers the GIF.
    void aVideoThatEndsBeforeItsStretchIsSaidSo() {
        const std::string source = m_scratch->file("sound runs on.mp4");
        // Both inputs are generated by ffmpeg's lavfi sources: 2 s of pictures and 3 s of a tone.
        // The file takes the longer of the two as its length, so the window offers a 3 s stretch.
        // The exit code is checked first, so a failure to make the clip is not mistaken for a
        // failure of the run.
        QCOMPARE(test::RunCommand({test::FfmpegPath(), "-v", "error", "-f", "lavfi", "-i",
                                   "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                                   "sine=duration=3", "-pix_fmt", "yuv420p", "-c:v", "mpeg4",
                                   "-c:a", "aac", source})
                     .exitCode,
                 0);
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        QVERIFY(Load(dlg, prompts, source));
        Check(dlg, IDC_SELECT_FRAMES)->setChecked(false);
        // The numbers in the message follow from this rate: 3 s at 10 a second asks for 30 frames,
        // and the 2 s of pictures give 20.
        DialogControlAs<QComboBox>(dlg, IDC_GRAB_FPS)->setCurrentText("10");
        const std::string output = m_scratch->file("short.gif");
        prompts.QueueSave(QString::fromStdString(output));

        Click(dlg, IDC_GENERATE);

        // The order counts as well: the warning first, then the question whether to open the GIF.
        QCOMPARE(prompts.Texts(),
                 (QStringList{"The video ended at about 00:00:02, before the stretch did "
                              "(00:00:03): 20 of the 30 frames could be made.",
                              kDone}));
        QCOMPARE(prompts.Boxes()[0].caption, QStringLiteral("Warning"));
        QCOMPARE(uitest::GifFrameDelays(output).size(), size_t(20));
        CheckRunOver(dlg);
    }

    void anOutputFileThatCannotBeWrittenIsReported() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        QVERIFY(Load(dlg, prompts, m_strClip));
        Check(dlg, IDC_SELECT_FRAMES)->setChecked(false);
        const std::string output = m_scratch->file("no such folder/out.gif");
        prompts.QueueSave(QString::fromStdString(output));
        int progressWindows = 0;
        // Only counts; the window is not expected to open at all.
        uitest::CShowWatcher progressWatcher("CConvertDlg", [&](QWidget*) { ++progressWindows; });

        Click(dlg, IDC_GENERATE);

        // Refused at once, before any extraction.
        QCOMPARE(progressWindows, 0);
        QCOMPARE(prompts.Boxes().size(), size_t(1));
        const RecordedBox& box = prompts.Boxes()[0];
        // The message must name the missing folder, not just the file. The full path is compared
        // because the scratch folder's name differs from run to run.
        QVERIFY2(box.text.contains(QString::fromStdString(m_scratch->file("no such folder")) +
                                   " cannot be found"),
                 qPrintable(box.text));
        QCOMPARE(box.caption, QStringLiteral("Warning"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.ownerClass, QStringLiteral("CKelvaraDlg"));
        QVERIFY(uitest::WorkFolders(m_strCache).isEmpty());
        CheckRunOver(dlg);
    }

    void aFrameThatCannotBeReadStopsTheRun() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        QVERIFY(Load(dlg, prompts, m_strClip));
        const std::string output = m_scratch->file("broken.gif");
        prompts.QueueSave(QString::fromStdString(output));
        int total = 0;
        std::string shownAfterSelectingTheLostFrame;
        uitest::CShowWatcher selectWatcher("CSelectFrameDlg", [&](QWidget* window) {
            total = Look(window).total;
            const QStringList folders = uitest::WorkFolders(m_strCache);
            // Exactly one folder, so folders[0] below is surely the one of this run.
            QCOMPARE(folders.size(), 1);
            const std::string frame3 =
                uitest::ProgramTempFolder(m_strCache) + folders[0].toStdString() + "/output-3.jpg";
            QVERIFY(std::filesystem::remove(frame3));
            SelectRow(window, 2);  // frame 3: its file is gone, the preview keeps frame 1
            shownAfterSelectingTheLostFrame =
                DialogControlAs<CJPGStatic>(*window, IDC_PREVIEW)->ImagePath();
            Click(*window, IDOK);
        });

        Click(dlg, IDC_GENERATE);

        QVERIFY(QString::fromStdString(shownAfterSelectingTheLostFrame).endsWith("/output-1.jpg"));
        QCOMPARE(prompts.Boxes().size(), size_t(1));
        const RecordedBox& box = prompts.Boxes()[0];
        QVERIFY2(box.text.startsWith("Failed to encode the frames into GIF!"),
                 qPrintable(box.text));
        // The message must name both the frame that stopped the run and the GIF that was not made,
        // each with its path.
        QVERIFY2(box.text.contains("/output-3.jpg cannot be opened"), qPrintable(box.text));
        QVERIFY2(box.text.contains(QString::fromStdString(output) + " was not written"),
                 qPrintable(box.text));
        // Frames follow the lost one, so the run stopped in the middle and did not merely lack its
        // end.
        QVERIFY(total > 3);
        QCOMPARE(box.caption, QStringLiteral("Error"));
        QCOMPARE(box.ownerClass, QStringLiteral("CConvertDlg"));
        // Frames 1 and 2 come before the lost one and can be read, yet no partial GIF may stay
        // behind.
        QVERIFY(!test::FileExists(output));
        CheckRunOver(dlg);
    }

    void aConverterThatCannotStartEndsTheRun() {
        const std::string folder = m_scratch->file("program");
        std::filesystem::create_directories(folder);
        const std::string converter = folder + "/conv.dll";
        // A link and not a copy: removing it later takes the converter away from this program
        // folder only, and the other tests keep theirs.
        std::filesystem::create_symlink(test::FfmpegPath(), converter);
        CPromptRecorder prompts;
        CKelvaraDlg dlg(folder);
        QVERIFY(Load(dlg, prompts, m_strClip));
        // Removed after the load, so the main window opens with a working converter and the start
        // fails only once the run is under way.
        std::filesystem::remove(converter);
        const std::string output = m_scratch->file("none.gif");
        prompts.QueueSave(QString::fromStdString(output));

        Click(dlg, IDC_GENERATE);

        QCOMPARE(prompts.Texts(), QStringList{"Failed to start the converter!"});
        QCOMPARE(prompts.Boxes()[0].caption, QStringLiteral("Error"));
        QCOMPARE(prompts.Boxes()[0].ownerClass, QStringLiteral("CConvertDlg"));
        QVERIFY(!test::FileExists(output));
        CheckRunOver(dlg);
    }
};

// QTEST_MAIN supplies main() with the application object that widgets need and runs the private
// slots in order. The .moc file is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_MAIN(RunTest)
#include "run_test.moc"
