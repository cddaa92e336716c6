// The main window with the real converter: the first start, loading a source (and failing to),
// the checks of "Generate GIF!", "Loop GIF", Reset, Help, About, and the switches kept across
// a restart.
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeDatabase>
#include <QProcess>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "pipeline/locked_folder.h"
#include "platform/version.h"
#include "test_support.h"
#include "ui/about_dlg.h"
#include "ui/kelvara_app.h"
#include "ui/kelvara_dlg.h"
#include "ui/prompts.h"
#include "ui/resources.h"
#include "ui/time_edit.h"
#include "ui_test_support.h"

using namespace kelvara;
using uitest::CPromptRecorder;
using uitest::RecordedBox;

namespace {

// Upper limit in milliseconds for each wait on a probe, on background work or on a run. The waits
// end as soon as their condition holds, so the full minute is spent only when something fails.
constexpr int kProbeTimeoutMs = 60000;

// The controls "EnableControls" switches; the others stay usable during a probe.
const int kRunControls[] = {IDC_BROWSE, IDC_START_TIME, IDC_END_TIME, IDC_WIDTH,   IDC_HEIGHT,
                            IDC_RESET,  IDC_GRAB_FPS,   IDC_PLAY_FPS, IDC_GENERATE};
// Checked separately from kRunControls, because a probe that disabled the whole window would also
// pass the check that the run controls are off.
const int kAlwaysUsable[] = {IDC_SOURCE,         IDC_SELECT_FRAMES, IDC_LOOP,
                             IDC_COLOR_MATCHING, IDC_DETAIL,        IDC_HELP_PAGE};

// Reads what a control shows, whatever its kind: each cast gives null for a control of another
// kind, so the first match answers. An id that fits none gives a null string, which compares equal
// to an empty one; add a cast here before testing a new kind of control.
QString Text(const QWidget& dlg, int id) {
    if (auto* edit = DialogControlAs<QLineEdit>(dlg, id)) return edit->text();
    if (auto* label = DialogControlAs<QLabel>(dlg, id)) return label->text();
    if (auto* combo = DialogControlAs<QComboBox>(dlg, id)) return combo->currentText();
    if (auto* picker = DialogControlAs<CTenthsTimeEdit>(dlg, id)) return picker->text();
    return QString();
}

// The result is used unchecked by the tests, so `id` must be that of a check box.
QCheckBox* Check(const QWidget& dlg, int id) { return DialogControlAs<QCheckBox>(dlg, id); }
CTenthsTimeEdit* Picker(const QWidget& dlg, int id) {
    return DialogControlAs<CTenthsTimeEdit>(dlg, id);
}

// QTest delivers the press and the release before it returns, so the button's handler has already
// run when the next line of a test is reached. Answers to the prompts it raises must therefore be
// queued before the click.
void Click(const QWidget& dlg, int id) {
    QTest::mouseClick(DialogControl(dlg, id), Qt::LeftButton);
}

// True only if every listed control is in the asked state. With some controls on and others off it
// is false for both values of `enabled`, so "not all disabled" is not the same as "all enabled".
bool AllEnabled(const QWidget& dlg, const int* ids, size_t count, bool enabled) {
    for (size_t i = 0; i < count; ++i) {
        if (DialogControl(dlg, ids[i])->isEnabled() != enabled) return false;
    }
    return true;
}

bool RunControlsEnabled(const QWidget& dlg, bool enabled) {
    return AllEnabled(dlg, kRunControls, std::size(kRunControls), enabled);
}

}  // namespace

// Qt Test runs the private slots in order: initTestCase() once, then init() before each test
// function and before each row of its `_data` table, and cleanupTestCase() at the end. A test that
// stands alone builds its own CPromptRecorder before its window, so that no prompt waits for a
// person; the two checks run straight after a click or a wait return from the slot when they fail.
class MainWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ScratchDir> m_clips;  // clips shared by every test
    // The space in the name makes every load of this clip a test of a path with a space as well.
    std::string m_strShortClip;                 // 3 s, 160x120
    // Ten seconds over the 120 s that a run accepts without asking, so generateChecks can set a
    // stretch of 121 s or 123 s inside the video. One frame per second leaves only 130 frames.
    std::string m_strLongClip;                  // 130 s, 160x120, one frame per second
    // Plain text under a video's extension, so only the content can show that it is no video.
    std::string m_strNotVideo;
    // Built by the first row of generateChecks that runs and kept for the later ones, so a row
    // must set every field it depends on.
    std::unique_ptr<CKelvaraDlg> m_checksDlg;     // the loaded window of generateChecks
    std::unique_ptr<test::ScratchDir> m_scratch;  // one per test function
    // Set by init() together with m_scratch. The program's private folder and its settings file
    // are found from this path.
    std::string m_strCache;

    // Browses to `path` and waits for the probe's message box; gives that box.
    RecordedBox Load(CKelvaraDlg& dlg, CPromptRecorder& prompts, const std::string& path) {
        // Boxes of earlier loads may still be recorded, so the wait is for one more than there
        // were. With 1 box before the click it ends at 2.
        const size_t before = prompts.Boxes().size();
        // The open dialog is answered during the click below, so the path has to be queued first.
        prompts.QueueOpen(QString::fromStdString(path));
        Click(dlg, IDC_BROWSE);
        if (!QTest::qWaitFor([&] { return prompts.Boxes().size() > before; }, kProbeTimeoutMs)) {
            // An empty box stands for a timeout. Its text equals none of the expected ones, so the
            // caller's comparison fails instead of hanging.
            return RecordedBox{};
        }
        // The timeline's pictures and the size estimate of a loaded video come from converters
        // of their own.
        if (!QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kProbeTimeoutMs)) {
            // The box came, but the work behind it did not end; this too is reported as an empty
            // box.
            return RecordedBox{};
        }
        // Returned as a copy, so it stays valid when the caller clears the recorder or loads
        // again.
        return prompts.Boxes().back();
    }

  private slots:
    // Makes the clips once for the whole run. The tests only read them; one that needs a changed
    // file, such as an unreadable one or one with an odd name, copies a clip into its own scratch
    // folder first.
    void initTestCase() {
        m_clips = std::make_unique<test::ScratchDir>();
        m_strShortClip = m_clips->file("short clip.mp4");
        m_strLongClip = m_clips->file("long.mp4");
        m_strNotVideo = m_clips->file("notes.mp4");
        test::MakeClip(m_strShortClip, 3, 160, 120);
        test::MakeClip(m_strLongClip, 130, 160, 120, 1);
        test::WriteText(m_strNotVideo, "These are notes, not a video.\n");
    }

    // Ends the window that generateChecks left behind. If that test was not run the pointer is
    // empty and reset() does nothing.
    void cleanupTestCase() { m_checksDlg.reset(); }

    void init() {
        // The new folder is made before the assignment drops the old one, so two tests in a row do
        // not share a path.
        m_scratch = std::make_unique<test::ScratchDir>();
        // Without a cache folder of its own a test would read the settings saved by the one
        // before, and firstStart, for one, would no longer see the defaults.
        m_strCache = uitest::UseFreshCacheFolder(m_scratch->path());
    }

    void startUpWearsTheSkinBesideTheProgram_data() {
        QTest::addColumn<bool>("skin");
        QTest::newRow("with ui.smf") << true;
        QTest::newRow("without ui.smf") << false;
    }

    // Runs the program's real start. InitInstance() returns only once the window has closed, so
    // the style sheet has to be read, and the window closed, from the watcher's callback.
    void startUpWearsTheSkinBesideTheProgram() {
        QFETCH(bool, skin);
        const std::string folder = m_scratch->file("program");
        std::filesystem::create_directories(folder);
        const QString sheet = "CKelvaraDlg { background-color: #203040; }\n";
        // The row without a skin leaves the folder empty, and the window must then have no style
        // sheet at all.
        if (skin) test::WriteText(folder + "/ui.smf", sheet.toStdString());

        // Differs from both expected results, so the last comparison fails if the callback did not
        // run.
        QString worn = "not shown";
        // Must exist before InitInstance(): with nobody to close the window that call would not
        // come back.
        uitest::CShowWatcher watcher("CKelvaraDlg", [&](QWidget* window) {
            worn = window->styleSheet();
            static_cast<QDialog*>(window)->reject();  // closing the window ends the program
        });
        CKelvaraApp kelvara(folder);
        QCOMPARE(kelvara.InitInstance(), 0);
        QCOMPARE(watcher.Shown(), 1);
        QCOMPARE(worn, skin ? sheet : QString());
    }

    // Fixes the defaults of a window that finds no settings file, since init() has just given it
    // an empty cache folder.
    void firstStart() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        for (const int id : {IDC_SELECT_FRAMES, IDC_LOOP, IDC_COLOR_MATCHING, IDC_DETAIL}) {
            QVERIFY(Check(dlg, id)->isChecked());
        }
        auto* grab = DialogControlAs<QComboBox>(dlg, IDC_GRAB_FPS);
        auto* play = DialogControlAs<QComboBox>(dlg, IDC_PLAY_FPS);
        // The grab list starts at 1, so the entry at index i is the rate i + 1: index 0 is "1" and
        // index 19 is "20".
        QCOMPARE(grab->count(), 20);
        QCOMPARE(grab->itemText(0), QStringLiteral("1"));
        QCOMPARE(grab->itemText(19), QStringLiteral("20"));
        QCOMPARE(grab->currentText(), QStringLiteral("10"));
        // One entry more than the grab list, because "Same as above" stands in front. Here the
        // index is the rate itself, so the same index means different rates in the two lists.
        QCOMPARE(play->count(), 21);
        QCOMPARE(play->itemText(1), QStringLiteral("1"));
        QCOMPARE(play->currentText(), QStringLiteral("Same as above"));
        auto* smaller = DialogControlAs<QComboBox>(dlg, IDC_SMALLER);
        QCOMPARE(smaller->count(), 3);
        QCOMPARE(smaller->currentText(), QStringLiteral("Off"));
        QCOMPARE(smaller->itemText(1), QStringLiteral("Lossless"));
        QCOMPARE(smaller->itemText(2), QStringLiteral("Smallest"));
        QCOMPARE(Text(dlg, IDC_MAX_SIZE), QString());  // no budget
        QCOMPARE(Text(dlg, IDC_SOURCE), QString());
        QCOMPARE(Text(dlg, IDC_DURATION), QStringLiteral("Duration: 00:00:00"));
        QCOMPARE(Text(dlg, IDC_IMAGE_SIZE), QStringLiteral("Image Size: 0x0"));
        QCOMPARE(Text(dlg, IDC_WIDTH), QStringLiteral("0"));
        QCOMPARE(Text(dlg, IDC_HEIGHT), QStringLiteral("0"));
        // With no video both pickers have the range 0 to 0, so no time can be set before a source
        // is loaded.
        for (const int id : {IDC_START_TIME, IDC_END_TIME}) {
            QCOMPARE(Text(dlg, id), QStringLiteral("00:00:00.0"));
            QCOMPARE(Picker(dlg, id)->Maximum(), 0);  // cannot be moved
        }
        QVERIFY(RunControlsEnabled(dlg, true));
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Kelvara"));
        QVERIFY(!dlg.windowIcon().isNull());
        QCOMPARE(dlg.cursor().shape(), Qt::ArrowCursor);
        QVERIFY(prompts.Boxes().empty());
    }

    void loadingASource() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        dlg.show();
        // Starts with the value that fails the test, so a callback that is not run cannot pass for
        // controls that were disabled.
        bool runControlsEnabledDuringBox = true;
        QString durationDuringBox;
        // Runs while the box is up, the only moment at which the order "show the source, then the
        // box, then enable the controls" can be seen. Once the box has gone, both orders look
        // alike.
        prompts.WhileBoxShown([&](const RecordedBox&) {
            // Becomes true if even one run control is already usable, not only if all of them are.
            runControlsEnabledDuringBox = !RunControlsEnabled(dlg, false);
            durationDuringBox = Text(dlg, IDC_DURATION);
        });

        prompts.QueueOpen(QString::fromStdString(m_strShortClip));
        Click(dlg, IDC_BROWSE);
        // The click has returned, so the request for a file is already recorded and needs no wait.
        QCOMPARE(prompts.FileRequests().size(), size_t(1));
        QVERIFY(!prompts.FileRequests()[0].save);
        QCOMPARE(prompts.FileRequests()[0].filter, ToQtFileFilter(kSourceFileFilter));
        // Probing: busy, the run controls disabled, the rest usable; the new path shows.
        QCOMPARE(Text(dlg, IDC_SOURCE), QString::fromStdString(m_strShortClip));
        QCOMPARE(dlg.cursor().shape(), Qt::WaitCursor);
        // A line edit has a text cursor of its own, which would hide the window's. The wait cursor
        // must therefore reach the fields too, not just the window behind them.
        QCOMPARE(DialogControl(dlg, IDC_WIDTH)->cursor().shape(), Qt::WaitCursor);
        // These checks follow the click with no wait between, while the probe is still under way.
        // Put after a wait, they could find it finished.
        QVERIFY(RunControlsEnabled(dlg, false));
        QVERIFY(AllEnabled(dlg, kAlwaysUsable, std::size(kAlwaysUsable), true));

        // Runs the event loop until the box comes, which is what lets the probe's result reach the
        // window.
        QTRY_VERIFY_WITH_TIMEOUT(!prompts.Boxes().empty(), kProbeTimeoutMs);
        QCOMPARE(prompts.Boxes().size(), size_t(1));
        const RecordedBox& box = prompts.Boxes()[0];
        QCOMPARE(box.text, QStringLiteral("Source video loaded!"));
        QCOMPARE(box.caption, QStringLiteral("Success"));
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.ownerClass, QStringLiteral("CKelvaraDlg"));
        // The window showed the source before the box, and gave the controls back after it.
        QCOMPARE(durationDuringBox, QStringLiteral("Duration: 00:00:03"));
        QVERIFY(!runControlsEnabledDuringBox);

        QCOMPARE(Text(dlg, IDC_SOURCE), QString::fromStdString(m_strShortClip));
        QCOMPARE(Text(dlg, IDC_DURATION), QStringLiteral("Duration: 00:00:03"));
        QCOMPARE(Text(dlg, IDC_IMAGE_SIZE), QStringLiteral("Image Size: 160x120"));
        QCOMPARE(Text(dlg, IDC_WIDTH), QStringLiteral("160"));
        QCOMPARE(Text(dlg, IDC_HEIGHT), QStringLiteral("120"));
        QCOMPARE(Text(dlg, IDC_START_TIME), QStringLiteral("00:00:00.0"));
        QCOMPARE(Text(dlg, IDC_END_TIME), QStringLiteral("00:00:03.0"));
        for (const int id : {IDC_START_TIME, IDC_END_TIME}) {
            QCOMPARE(Picker(dlg, id)->Minimum(), 0);
            // The pickers count in tenths of a second, so a clip of 3 s gives a maximum of 30.
            QCOMPARE(Picker(dlg, id)->Maximum(), 30);
        }
        // 600 tenths would be a full minute; the picker cuts it to its maximum of 30, shown as
        // 00:00:03.0.
        Picker(dlg, IDC_END_TIME)->SetTenths(600);
        QCOMPARE(Text(dlg, IDC_END_TIME), QStringLiteral("00:00:03.0"));
        QVERIFY(RunControlsEnabled(dlg, true));
        QCOMPARE(dlg.cursor().shape(), Qt::ArrowCursor);
        // The timeline pictures and the size estimate run converters as child processes, so the
        // check for leftover children makes sense only after they have ended.
        QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kProbeTimeoutMs));
        QVERIFY(uitest::ChildProcesses().empty());

        // Cancelling the open dialog later keeps the source.
        Click(dlg, IDC_BROWSE);
        // No path was queued for this second click, which the recorder answers as a cancelled
        // dialog. Still one box, so neither a probe's success nor a failure was announced.
        QCOMPARE(prompts.Boxes().size(), size_t(1));
        QCOMPARE(Text(dlg, IDC_SOURCE), QString::fromStdString(m_strShortClip));
        QCOMPARE(Text(dlg, IDC_DURATION), QStringLiteral("Duration: 00:00:03"));
        QVERIFY(RunControlsEnabled(dlg, true));
    }

    // A file that does not load leaves the video loaded before as it was (with the stretch and
    // size chosen for it), and the box says why under "Failed to load!".
    void aBadFileOverALoadedOneSaysWhyAndKeepsIt_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("a text") << "text"
                                << "not a video";
        QTest::newRow("a playlist") << "playlist"
                                    << "not a video";
        QTest::newRow("no such file") << "missing"
                                      << "There is no such file.";
        QTest::newRow("a folder") << "folder"
                                  << "not a file but a folder";
        QTest::newRow("a file that cannot be read") << "unreadable"
                                                    << "cannot be read";
    }

    // Loads a good clip, changes two settings, then browses to a bad file. The box must give the
    // reason, the window must keep the clip with its changed settings, and a real run must still
    // convert that clip.
    void aBadFileOverALoadedOneSaysWhyAndKeepsIt() {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        // The row "text" uses this file as it is; the other kinds replace it below.
        std::string bad = m_strNotVideo;
        if (kind == "playlist") {
            // The playlist names a clip that loads well by itself. A converter that followed the
            // entry would succeed, so the refusal has to come from the file being a playlist.
            bad = m_scratch->file("list.m3u8");
            test::WriteText(bad, "#EXTM3U\n#EXTINF:3,\n" + m_strShortClip + "\n");
        } else if (kind == "missing") {
            // Only the name is made up; nothing is created under it.
            bad = m_scratch->file("gone.mp4");
        } else if (kind == "folder") {
            // The folder has a video's extension, so its name does not give it away.
            bad = m_scratch->file("folder.mp4");
            std::filesystem::create_directories(bad);
        } else if (kind == "unreadable") {
            bad = m_scratch->file("locked.mp4");
            // A copy of a good clip, so the missing permission is the only thing that can stop it
            // from loading.
            std::filesystem::copy_file(m_strShortClip, bad);
            std::filesystem::permissions(bad, std::filesystem::perms::none);
            // Permissions do not stop root, but a write-only file of the kernel's does.
            if (access(bad.c_str(), R_OK) == 0) bad = "/proc/sys/vm/compact_memory";
            // Without a file that really is unreadable this row would test nothing, so it is
            // skipped rather than passed.
            if (access(bad.c_str(), R_OK) == 0) QSKIP("no file here is unreadable to this user");
        }

        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        QCOMPARE(Load(dlg, prompts, m_strShortClip).text, QStringLiteral("Source video loaded!"));
        // Neither 80 nor 22 tenths is what loading the clip sets (160 and 30), so a reload or a
        // reset caused by the bad file would show in the checks below.
        DialogControlAs<QLineEdit>(dlg, IDC_WIDTH)->setText("80");
        Picker(dlg, IDC_END_TIME)->SetTenths(22);

        // Load() takes the newest box, so the success box of the first clip does not get in the
        // way.
        const RecordedBox box = Load(dlg, prompts, bad);
        // The fixed first line is followed by a blank line and then the reason, which differs from
        // row to row and is only searched for its telling part.
        QVERIFY2(box.text.startsWith(QStringLiteral("Failed to load!\n\n")), qPrintable(box.text));
        QVERIFY2(box.text.contains(why), qPrintable(box.text));
        QCOMPARE(box.caption, QStringLiteral("Error"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(Text(dlg, IDC_SOURCE), QString::fromStdString(m_strShortClip));
        QCOMPARE(Text(dlg, IDC_DURATION), QStringLiteral("Duration: 00:00:03"));
        QCOMPARE(Text(dlg, IDC_IMAGE_SIZE), QStringLiteral("Image Size: 160x120"));
        QCOMPARE(Text(dlg, IDC_WIDTH), QStringLiteral("80"));
        QCOMPARE(Text(dlg, IDC_END_TIME), QStringLiteral("00:00:02.2"));
        QVERIFY(RunControlsEnabled(dlg, true));
        QCOMPARE(dlg.cursor().shape(), Qt::ArrowCursor);

        // The video kept is the one a run converts.
        const std::string output = m_scratch->file("kept.gif");
        // With this switch off the run goes on to write its file with nothing but the save path
        // answered.
        Check(dlg, IDC_SELECT_FRAMES)->setChecked(false);
        // Completes the size as 80x60: both sides even, not zero and far below the limits, so
        // Generate neither refuses nor asks.
        DialogControlAs<QLineEdit>(dlg, IDC_HEIGHT)->setText("60");
        // Forgets the two boxes of the loads before the save path is queued.
        prompts.Clear();
        prompts.QueueSave(QString::fromStdString(output));
        Click(dlg, IDC_GENERATE);
        QTRY_VERIFY_WITH_TIMEOUT(test::FileExists(output), kProbeTimeoutMs);
        // The width is read back from the finished GIF, which shows that the kept clip was
        // converted and at the size typed before the bad load.
        QCOMPARE(test::DecodeGifWithFfmpeg(output).width, 80);
    }

    // A name is any bytes but '/' and NUL: a line break in it loads like any other name.
    void aNameWithALineBreakLoads() {
        // A name with a line break would be torn in two wherever names are passed or parsed line
        // by line.
        const std::string odd = m_scratch->file("two\nlines.mp4");
        std::filesystem::copy_file(m_strShortClip, odd);
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        QCOMPARE(Load(dlg, prompts, odd).text, QStringLiteral("Source video loaded!"));
        QCOMPARE(Text(dlg, IDC_DURATION), QStringLiteral("Duration: 00:00:03"));
        QVERIFY(uitest::ChildProcesses().empty());
    }

    // The private folder that cannot take the probe's picture is named, under "Failed to check
    // file!": a link in its place, or a folder nothing can be written to.
    void aPrivateFolderThatWillNotDoIsNamed_data() {
        QTest::addColumn<bool>("link");
        QTest::newRow("a link") << true;
        QTest::newRow("read-only") << false;
    }

    // Spoils the private folder in one of two ways and then loads a good clip, so the failure can
    // only come from the folder. The controls must come back and no converter may stay behind.
    void aPrivateFolderThatWillNotDoIsNamed() {
        QFETCH(bool, link);
        // The path ends in a slash, which is cut off for the link below: with the slash it would
        // not name the link itself.
        const std::string folder = uitest::ProgramTempFolder(m_strCache);
        const std::string elsewhere = m_scratch->file("elsewhere");
        std::filesystem::create_directories(elsewhere);
        if (link)
            std::filesystem::create_directory_symlink(elsewhere,
                                                      folder.substr(0, folder.size() - 1));
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        // Declared after the window and therefore destroyed before it, so the folder is unlocked
        // again by the time the window is torn down and the scratch folder removed.
        std::unique_ptr<test::CLockedFolder> locked;
        if (!link) {
            // Locked only after the window is built, so it is the probe, not the window's
            // construction, that meets the locked folder.
            locked = std::make_unique<test::CLockedFolder>(folder);
            // Where the lock has no effect the load would succeed, so the row is skipped.
            if (!locked->Locked()) QSKIP("this file system cannot lock a folder");
        }
        const RecordedBox box = Load(dlg, prompts, m_strShortClip);
        QVERIFY2(box.text.startsWith(
                     QStringLiteral("Failed to check file!\n\nKelvara's private folder")),
                 qPrintable(box.text));
        QVERIFY2(box.text.contains(link ? QStringLiteral("is a link")
                                        : QStringLiteral("cannot be written")),
                 qPrintable(box.text));
        QVERIFY(RunControlsEnabled(dlg, true));
        QVERIFY(uitest::ChildProcesses().empty());
    }

    // Browse's "All Supported Files" holds every file name extension of every type the desktop
    // entry offers Kelvara for, as the shared MIME database knows them.
    void browseShowsEveryTypeTheDesktopEntryOffers() {
        const QString filter = ToQtFileFilter(QString::fromUtf8(kSourceFileFilter));
        // The entries of a Qt file filter are separated by ";;"; the first is the one that gathers
        // all the types.
        const QString supported = filter.section(QStringLiteral(";;"), 0, 0);
        QVERIFY(supported.startsWith(QStringLiteral("All Supported Files (")));
        // Takes what stands between the brackets: "All Supported Files (*.mp4 *.avi)" becomes
        // "*.mp4 *.avi)", loses its last character and is split at the space into two patterns.
        const QStringList patterns =
            supported.mid(supported.indexOf('(') + 1).chopped(1).split(QLatin1Char(' '));
        const std::string entry =
            test::ReadText(std::string(KELVARA_TEST_SOURCE_DIR) + "/res/kelvara.desktop");
        // The leading line break ties the match to the start of a line, so a key that merely ends
        // in "MimeType=" is not taken.
        const size_t line = entry.find("\nMimeType=");
        QVERIFY(line != std::string::npos);
        // `line` is the position of the line break, and that plus "MimeType=" makes 10 characters
        // to skip. For "\nMimeType=a;b;\n" at 0 the next break is at 14, and 14 - 0 - 10 = 4
        // characters give "a;b;". The part after the last semicolon is empty and is dropped.
        const QStringList types =
            QString::fromStdString(entry.substr(line + 10, entry.find('\n', line + 1) - line - 10))
                .split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // Shows that the list was really read: with an empty one the loop below would check
        // nothing and pass.
        QVERIFY(types.contains(QStringLiteral("video/webm")));
        const QMimeDatabase mime;
        for (const QString& type : types) {
            const QMimeType known = mime.mimeTypeForName(type);
            QVERIFY2(known.isValid(), qPrintable(type));
            // A type without extensions would skip the inner loop and pass unchecked, so it counts
            // as a failure.
            QVERIFY2(!known.suffixes().isEmpty(), qPrintable(type));
            for (const QString& suffix : known.suffixes()) {
                // The message names the type and the pattern, such as "video/webm: *.webm", so it
                // tells what to add to the filter.
                QVERIFY2(patterns.contains(QStringLiteral("*.") + suffix),
                         qPrintable(type + QStringLiteral(": *.") + suffix));
            }
        }
    }

    void aMissingConverterCannotCheckTheFile() {
        // A program folder of the test's own, whose converter can be taken away.
        const std::string folder = m_scratch->file("program");
        std::filesystem::create_directories(folder);
        // The window is given this folder as its program folder and starts the converter found
        // under this name in it. The name is a link to the real one, so the first load works.
        const std::string converter = folder + "/conv.dll";
        std::filesystem::create_symlink(test::FfmpegPath(), converter);

        CPromptRecorder prompts;
        CKelvaraDlg dlg(folder);
        QCOMPARE(Load(dlg, prompts, m_strShortClip).text, QStringLiteral("Source video loaded!"));

        // Removes only the link; the converter it points to stays for the other tests.
        std::filesystem::remove(converter);
        prompts.QueueOpen(QString::fromStdString(m_strLongClip));
        Click(dlg, IDC_BROWSE);  // the probe's thread finds no converter to start
        // Ten seconds are enough, as no video is read. The count is 2 because the success box of
        // the first load has not been cleared.
        QTRY_COMPARE_WITH_TIMEOUT(prompts.Boxes().size(), size_t(2), 10000);
        const RecordedBox& box = prompts.Boxes()[1];
        // The whole path is part of the text, so the user can see which program is missing.
        QCOMPARE(box.text,
                 QStringLiteral("Failed to check file!\n\nThe converter cannot be started: ") +
                     QString::fromStdString(converter));
        QCOMPARE(box.caption, QStringLiteral("Error"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // The earlier source stays loaded, and shows.
        QCOMPARE(Text(dlg, IDC_SOURCE), QString::fromStdString(m_strShortClip));
        QCOMPARE(Text(dlg, IDC_DURATION), QStringLiteral("Duration: 00:00:03"));
        QCOMPARE(Text(dlg, IDC_WIDTH), QStringLiteral("160"));
        QVERIFY(RunControlsEnabled(dlg, true));
        QCOMPARE(dlg.cursor().shape(), Qt::ArrowCursor);
        QVERIFY(uitest::ChildProcesses().empty());
    }

    // Each row fills the fields and lists the boxes Generate must show, in order. Several rows
    // hold more than one mistake on purpose: they fix the order of the checks, which is source,
    // zero, odd, too large, times, and only then the two questions.
    void generateChecks_data() {
        QTest::addColumn<QString>("source");  // "" keeps the loaded source
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QStringList>("yes");  // questions answered Yes
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("saveDialog");

        const QString noSource = "Please select a source video first!";
        const QString zero = "Width and Height should not be 0!";
        const QString odd = "Width and Height should be multiple of 2!";
        const QString tooLarge = "Width and Height should not be larger than 65535!";
        const QString order = "Start Time must be earlier than End Time!";
        // Builds the full text of the size question, so the row checks the numbers in it as well.
        auto size = [](int w, int h) {
            return QStringLiteral(
                       "The output image size is %1x%2. It is a large image size and not "
                       "common for animated GIF.\n\nAre you sure to continue?")
                .arg(w)
                .arg(h);
        };
        auto duration = [](int s) {
            return QStringLiteral(
                       "The output duration is %1 seconds. It may result in a GIF file with "
                       "large file size.\n\nAre you sure to continue?")
                .arg(s);
        };
        // With no question listed the recorder answers No, which ends the run at the first
        // question.
        const QStringList none;
        // Blanks count as no source. The zero width, the odd height and the equal times are wrong
        // too, yet only the source is named, as it is checked first.
        QTest::newRow("no source") << "   "
                                   << "0"
                                   << "3" << 0 << 0 << none << QStringList{noSource} << false;
        QTest::newRow("zero comes before odd")
            << ""
            << "0"
            << "121" << 0 << 10 << none << QStringList{zero} << false;
        // An empty field is treated like 0, not as a mistake of its own kind.
        QTest::newRow("empty width") << ""
                                     << ""
                                     << "120" << 0 << 10 << none << QStringList{zero} << false;
        QTest::newRow("odd height") << ""
                                    << "160"
                                    << "121" << 0 << 10 << none << QStringList{odd} << false;
        // 65535 is the largest side a GIF can hold, since its format stores width and height in 16
        // bits.
        QTest::newRow("beyond a GIF") << ""
                                      << "70000"
                                      << "120" << 0 << 10 << none << QStringList{tooLarge} << false;
        // The largest values that pass without a question; 1002 and 121 in other rows are just
        // beyond. No Yes is prepared here, so a question would be answered No and the save dialog
        // would not come.
        QTest::newRow("1000x1000 and 120 s ask nothing")
            << ""
            << "1000"
            << "1000" << 0 << 120 << none << QStringList{} << true;
        // The width of 1002 would raise the size question, and Yes stands ready for it, but the
        // equal times are refused first. Start and end at the same second already count as wrong.
        QTest::newRow("the times are refused before the size is asked about")
            << ""
            << "1002"
            << "1000" << 5 << 5 << QStringList{"The output image size"} << QStringList{order}
            << false;
        QTest::newRow("an odd size is refused before the times")
            << ""
            << "1001"
            << "1000" << 9 << 3 << none << QStringList{odd} << false;
        // One long side is enough: 160x1002 has far fewer pixels than 1000x1000, which asks
        // nothing, so it is the side that counts and not the area.
        QTest::newRow("size question answered No stops")
            << ""
            << "160"
            << "1002" << 0 << 10 << none << QStringList{size(160, 1002)} << false;
        QTest::newRow("start after end") << ""
                                         << "160"
                                         << "120" << 9 << 3 << none << QStringList{order} << false;
        QTest::newRow("121 s answered No")
            << ""
            << "160"
            << "120" << 0 << 121 << none << QStringList{duration(121)} << false;
        // From 2 s to 125 s makes 123 s: the question gives the length of the stretch, not its
        // end. Yes to both is the only way past them to the save dialog.
        QTest::newRow("both questions answered Yes")
            << ""
            << "1200"
            << "1000" << 2 << 125 << QStringList{"The output image size", "The output duration"}
            << QStringList{size(1200, 1000), duration(123)} << true;
    }

    void generateChecks() {
        QFETCH(QString, source);
        QFETCH(QString, width);
        QFETCH(QString, height);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QStringList, yes);
        QFETCH(QStringList, boxes);
        QFETCH(bool, saveDialog);

        CPromptRecorder prompts;
        // The recorder is new for each row while the window is kept, so only the row that builds
        // the window has the box of a load to clear away.
        if (!m_checksDlg) {  // one window, loaded once, serves every row
            m_checksDlg = std::make_unique<CKelvaraDlg>(test::BinaryDir());
            QCOMPARE(Load(*m_checksDlg, prompts, m_strLongClip).text,
                     QStringLiteral("Source video loaded!"));
            QCOMPARE(Text(*m_checksDlg, IDC_DURATION), QStringLiteral("Duration: 00:02:10"));
            // Drops the box of the load, which would otherwise stand first in the list compared
            // with the row's boxes.
            prompts.Clear();
        }
        CKelvaraDlg& dlg = *m_checksDlg;
        // Only the beginning of a question is given, as its numbers change from row to row.
        // Whatever is not listed here is answered No.
        for (const QString& question : yes) prompts.Answer(question, QMessageBox::Yes);

        DialogControlAs<QLineEdit>(dlg, IDC_SOURCE)
            ->setText(source.isEmpty() ? QString::fromStdString(m_strLongClip) : source);
        DialogControlAs<QLineEdit>(dlg, IDC_WIDTH)->setText(width);
        DialogControlAs<QLineEdit>(dlg, IDC_HEIGHT)->setText(height);
        // The rows give seconds and the pickers take tenths, so 125 becomes 1250. The pickers do
        // not hold each other back: a start of 9 s with an end of 3 s is accepted here and refused
        // only by Generate.
        Picker(dlg, IDC_START_TIME)->SetTenths(start * 10);
        Picker(dlg, IDC_END_TIME)->SetTenths(end * 10);
        Click(dlg, IDC_GENERATE);

        // Compares the whole list, so an extra box, a missing one or a changed order fails the
        // row.
        QCOMPARE(prompts.Texts(), boxes);
        for (const RecordedBox& box : prompts.Boxes()) {
            QCOMPARE(box.caption, QStringLiteral("Warning"));
            QCOMPARE(box.icon, QMessageBox::Warning);
            QCOMPARE(box.ownerClass, QStringLiteral("CKelvaraDlg"));
            // The ending tells a question, with Yes and No, from a refusal, which has only OK.
            const bool question = box.text.endsWith(QStringLiteral("Are you sure to continue?"));
            QCOMPARE(box.buttons, question ? (QMessageBox::Yes | QMessageBox::No)
                                           : QMessageBox::StandardButtons(QMessageBox::Ok));
        }
        // A refusal or a No must stop before the save dialog; the dialog may come once at most.
        QCOMPARE(prompts.FileRequests().size(), size_t(saveDialog ? 1 : 0));
        if (saveDialog) {
            const FileDialogRequest& request = prompts.FileRequests()[0];
            QVERIFY(request.save);
            QCOMPARE(request.filter, QStringLiteral("GIF Image (*.gif)"));
            QCOMPARE(request.defaultSuffix, QStringLiteral("gif"));
        }
        // The save dialog was cancelled, or never came: nothing was started (the timeline's
        // pictures of the times typed aside).
        QVERIFY(uitest::WorkFolders(m_strCache).isEmpty());
        QVERIFY(RunControlsEnabled(dlg, true));
        // Typing new times can start converters for the timeline pictures. They have to end first,
        // or they would be taken for a run that was started.
        QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kProbeTimeoutMs));
        QVERIFY(uitest::ChildProcesses().empty());
    }

    // Only unchecking "Loop GIF" asks, and the box is unchecked only after a Yes.
    void uncheckingLoopGifAsks() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        QCheckBox* loop = Check(dlg, IDC_LOOP);
        const QString question = "Normally we create loop GIF. Are you sure to uncheck this?";

        QTest::mouseClick(loop, Qt::LeftButton);  // answered No: checked again
        QCOMPARE(prompts.Texts(), QStringList{question});
        QCOMPARE(prompts.Boxes()[0].caption, QStringLiteral("Confirm"));
        QCOMPARE(prompts.Boxes()[0].icon, QMessageBox::Question);
        QCOMPARE(prompts.Boxes()[0].buttons, QMessageBox::Yes | QMessageBox::No);
        QVERIFY(loop->isChecked());

        // From here on the same question is answered Yes, so the second click goes through.
        prompts.Answer(question, QMessageBox::Yes);
        QTest::mouseClick(loop, Qt::LeftButton);
        QCOMPARE(prompts.Boxes().size(), size_t(2));
        QVERIFY(!loop->isChecked());

        QTest::mouseClick(loop, Qt::LeftButton);  // checking asks nothing
        QCOMPARE(prompts.Boxes().size(), size_t(2));
        QVERIFY(loop->isChecked());

        // No other switch asks anything.
        for (const int id : {IDC_SELECT_FRAMES, IDC_COLOR_MATCHING, IDC_DETAIL}) {
            // All three start out checked, so one click must leave them unchecked, with the number
            // of boxes still at 2.
            QTest::mouseClick(Check(dlg, id), Qt::LeftButton);
            QVERIFY(!Check(dlg, id)->isChecked());
        }
        QCOMPARE(prompts.Boxes().size(), size_t(2));
    }

    // Reset brings back only what came from the video, that is size and stretch. The rates and the
    // switches are the user's choice and stay.
    void resetBringsBackTheSource() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        QCOMPARE(Load(dlg, prompts, m_strShortClip).text, QStringLiteral("Source video loaded!"));
        DialogControlAs<QLineEdit>(dlg, IDC_WIDTH)->setText("80");
        DialogControlAs<QLineEdit>(dlg, IDC_HEIGHT)->setText("60");
        Picker(dlg, IDC_START_TIME)->SetTenths(10);
        Picker(dlg, IDC_END_TIME)->SetTenths(20);
        // Index 4 is the rate 5 in the grab list, while index 7 below is the rate 7 in the play
        // list, which has an extra first entry.
        DialogControlAs<QComboBox>(dlg, IDC_GRAB_FPS)->setCurrentIndex(4);
        DialogControlAs<QComboBox>(dlg, IDC_PLAY_FPS)->setCurrentIndex(7);
        Check(dlg, IDC_DETAIL)->setChecked(false);

        Click(dlg, IDC_RESET);
        QCOMPARE(Text(dlg, IDC_WIDTH), QStringLiteral("160"));
        QCOMPARE(Text(dlg, IDC_HEIGHT), QStringLiteral("120"));
        QCOMPARE(Text(dlg, IDC_START_TIME), QStringLiteral("00:00:00.0"));
        QCOMPARE(Text(dlg, IDC_END_TIME), QStringLiteral("00:00:03.0"));
        QCOMPARE(Text(dlg, IDC_GRAB_FPS), QStringLiteral("5"));
        QCOMPARE(Text(dlg, IDC_PLAY_FPS), QStringLiteral("7"));
        QVERIFY(!Check(dlg, IDC_DETAIL)->isChecked());
    }

    // Two windows one after the other on the same cache folder stand for a restart. The first is
    // destroyed before the file is read, and the second has nothing but that file to learn from.
    void switchesAreKeptAcrossARestart() {
        const std::string optionFile = uitest::ProgramTempFolder(m_strCache) + "kelvaraoption.ini";
        {
            CPromptRecorder prompts;
            CKelvaraDlg dlg(test::BinaryDir());
            dlg.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dlg));
            QTest::mouseClick(Check(dlg, IDC_DETAIL), Qt::LeftButton);
            QTest::mouseClick(Check(dlg, IDC_SELECT_FRAMES), Qt::LeftButton);
            // Two different indexes for the same rate: index 2 in the grab list and index 3 in the
            // play list are both 3, and the file holds the rates and not the indexes.
            DialogControlAs<QComboBox>(dlg, IDC_GRAB_FPS)->setCurrentIndex(2);
            DialogControlAs<QComboBox>(dlg, IDC_PLAY_FPS)->setCurrentIndex(3);
            DialogControlAs<QComboBox>(dlg, IDC_SMALLER)->setCurrentText("Smallest");
            // The budget field takes a number with up to three decimals, nothing else.
            QWidget* budget = DialogControl(dlg, IDC_MAX_SIZE);
            budget->setFocus();
            // The keys x, space, M and B are refused one by one, while the digits and the comma go
            // in, which leaves "2,500". The comma works as the decimal sign.
            QTest::keyClicks(budget, "2x,5 MB00");
            QCOMPARE(Text(dlg, IDC_MAX_SIZE), QStringLiteral("2,500"));
            QTest::keyClick(&dlg, Qt::Key_Escape);  // closing the window saves the switches
            QVERIFY(!dlg.isVisible());
        }
        // Compares the file byte for byte, with its order of keys and its CR LF line ends. The
        // budget of 2,500 is kept as 2500, in thousandths of what was typed, and "Smallest" as its
        // index 2.
        QCOMPARE(QString::fromStdString(test::ReadText(optionFile)),
                 QStringLiteral("[Option]\r\nHighQualityColorMatching=1\r\nHighQualityDetail=0\r\n"
                                "LoopGIF=1\r\nSelectFrames=0\r\nGrabFPS=3\r\nPlayFPS=3\r\n"
                                "LargestSide=0\r\nOpenFolder=\r\nSaveFolder=\r\n"
                                "SmallerFile=2\r\nMaxSizeKB=2500\r\n"));
        {
            CKelvaraDlg dlg(test::BinaryDir());
            QVERIFY(!Check(dlg, IDC_DETAIL)->isChecked());
            QVERIFY(!Check(dlg, IDC_SELECT_FRAMES)->isChecked());
            QVERIFY(Check(dlg, IDC_LOOP)->isChecked());
            QVERIFY(Check(dlg, IDC_COLOR_MATCHING)->isChecked());
            // The rates are kept with the switches.
            QCOMPARE(Text(dlg, IDC_GRAB_FPS), QStringLiteral("3"));
            QCOMPARE(Text(dlg, IDC_PLAY_FPS), QStringLiteral("3"));
            QCOMPARE(Text(dlg, IDC_SMALLER), QStringLiteral("Smallest"));
            // The text is made anew from the stored 2500, so the comma and the trailing zeros that
            // were typed do not come back.
            QCOMPARE(Text(dlg, IDC_MAX_SIZE), QStringLiteral("2.5"));
        }
    }

    // Settings that cannot be saved must not keep the window open: it closes, and one warning
    // names the file.
    void aSettingsFileThatCannotBeSavedIsSaid() {
        const std::string optionFile = uitest::ProgramTempFolder(m_strCache) + "kelvaraoption.ini";
        CPromptRecorder prompts;
        // Built before the folder is put in the file's place, since create_directory() makes one
        // level only and needs the private folder to be there already.
        CKelvaraDlg dlg(test::BinaryDir());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // A folder where the file should be: no file can take its place, not even for root.
        QVERIFY(std::filesystem::create_directory(optionFile));
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QVERIFY(!dlg.isVisible());
        QCOMPARE(prompts.Boxes().size(), size_t{1});
        const RecordedBox& box = prompts.Boxes()[0];
        QCOMPARE(box.text, QString::fromStdString("Kelvara could not save its settings to " +
                                                  optionFile + "."));
        QCOMPARE(box.caption, QStringLiteral("Warning"));
        QCOMPARE(box.icon, QMessageBox::Warning);
    }

    // The inner block destroys the window before the last check, so what is tested is that neither
    // closing nor destroying it leaves a converter running.
    void closingDuringAProbeStopsTheConverter() {
        const std::string optionFile = uitest::ProgramTempFolder(m_strCache) + "kelvaraoption.ini";
        {
            CPromptRecorder prompts;
            CKelvaraDlg dlg(test::BinaryDir());
            dlg.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dlg));
            prompts.QueueOpen(QString::fromStdString(m_strLongClip));
            Click(dlg, IDC_BROWSE);
            QVERIFY(RunControlsEnabled(dlg, false));  // probing
            // No video has been loaded yet, only a probe started, so Esc closes without a
            // question. If one came, the recorder would answer No and the window would stay.
            QTest::keyClick(&dlg, Qt::Key_Escape);
            QVERIFY(!dlg.isVisible());
            QVERIFY(test::FileExists(optionFile));
        }
        QVERIFY(uitest::ChildProcesses().empty());
    }

    void enterInAFieldKeepsTheWindowAndEscEndsIt() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTest::mouseClick(Check(dlg, IDC_LOOP), Qt::LeftButton);
        auto* width = DialogControlAs<QLineEdit>(dlg, IDC_WIDTH);
        width->setFocus();
        // Typed behind the "0" already in the field, which gives the "02" expected below.
        QTest::keyClicks(width, "2");
        // Enter and the keypad's Enter in a field: the typed settings stay.
        QTest::keyClick(width, Qt::Key_Return);
        QTest::keyClick(width, Qt::Key_Enter);
        QTest::keyClick(DialogControl(dlg, IDC_START_TIME), Qt::Key_Return);
        auto* budget = DialogControlAs<QLineEdit>(dlg, IDC_MAX_SIZE);
        budget->setFocus();
        QTest::keyClicks(budget, "2.5");
        QTest::keyClick(budget, Qt::Key_Return);
        QTest::keyClick(DialogControl(dlg, IDC_SMALLER), Qt::Key_Enter);
        QVERIFY(dlg.isVisible());
        QCOMPARE(width->text(), QStringLiteral("02"));
        QCOMPARE(budget->text(), QStringLiteral("2.5"));
        // A size and a budget typed without a video are not worth a question, so Esc closes at
        // once and the settings are still saved.
        QTest::keyClick(width, Qt::Key_Escape);
        QVERIFY(!dlg.isVisible());
        const std::string optionFile = uitest::ProgramTempFolder(m_strCache) + "kelvaraoption.ini";
        QVERIFY(test::FileExists(optionFile));
    }

    // With a video loaded, Esc asks before it throws the video, the stretch and the size away;
    // No keeps everything. The About box still closes on Esc without a question.
    void escAsksBeforeClosingOverALoadedVideo() {
        const std::string optionFile = uitest::ProgramTempFolder(m_strCache) + "kelvaraoption.ini";
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QCOMPARE(Load(dlg, prompts, m_strShortClip).text, QStringLiteral("Source video loaded!"));
        // Forgets the box of the load, so the counts below are those of the close question alone.
        prompts.Clear();
        auto* width = DialogControlAs<QLineEdit>(dlg, IDC_WIDTH);
        width->setFocus();
        width->setText(QStringLiteral("80"));

        QTest::keyClick(width, Qt::Key_Escape);  // answered No
        QCOMPARE(prompts.Texts(), QStringList{QString::fromUtf8(kCloseQuestion)});
        QCOMPARE(prompts.Boxes()[0].caption, QStringLiteral("Confirm"));
        QCOMPARE(prompts.Boxes()[0].icon, QMessageBox::Question);
        QCOMPARE(prompts.Boxes()[0].buttons, QMessageBox::Yes | QMessageBox::No);
        QVERIFY(dlg.isVisible());
        QCOMPARE(Text(dlg, IDC_SOURCE), QString::fromStdString(m_strShortClip));
        QCOMPARE(width->text(), QStringLiteral("80"));

        // The About box is modal and holds up OnAbout() until it closes, so the watcher has to be
        // in place beforehand to press Esc in it.
        uitest::CShowWatcher aboutWatcher(
            "CAboutDlg", [](QWidget* about) { QTest::keyClick(about, Qt::Key_Escape); });
        dlg.OnAbout();
        QCOMPARE(aboutWatcher.Shown(), 1);
        // Still the one question from the first Esc: closing the About box added none.
        QCOMPARE(prompts.Boxes().size(), size_t(1));

        prompts.Answer(QString::fromUtf8(kCloseQuestion), QMessageBox::Yes);
        QTest::keyClick(width, Qt::Key_Escape);
        QCOMPARE(prompts.Boxes().size(), size_t(2));
        QVERIFY(!dlg.isVisible());
        QVERIFY(test::FileExists(optionFile));
    }

    // The counterpart of the test on Enter in a field: on a focused button Enter does press it.
    // With no source loaded the refusal box is the proof that Generate ran.
    void enterOnAButtonPressesIt() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QWidget* generate = DialogControl(dlg, IDC_GENERATE);
        generate->setFocus();
        QTest::keyClick(generate, Qt::Key_Return);
        QVERIFY(dlg.isVisible());
        QCOMPARE(prompts.Texts(), QStringList{"Please select a source video first!"});
    }

    // `kelvara --help` and `--version` answer on the terminal as programs do, with no display
    // at all; a command line that will not do is refused there too. Both programs and the About
    // box give the one version.
    void commandLineIsAnsweredWithoutAWindow_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");  // what standard output starts with
        QTest::addColumn<QString>("err");  // what standard error starts with
        // Taken from the same function the About box is checked against, so a new version number
        // needs no change here.
        const QString version = QStringLiteral("kelvara ") + KelvaraVersion() + "\n";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QString();
        // Options meant for Qt, with their values, must be passed over and not be mistaken for a
        // video or an unknown option.
        QTest::newRow("--version after Qt's options")
            << QStringList{"-platform", "xcb", "-style=fusion", "--version"} << 0 << version
            << QString();
        QTest::newRow("--help") << QStringList{"--help"} << 0
                                << QStringLiteral("Usage: kelvara [VIDEO]\n") << QString();
        QTest::newRow("-h") << QStringList{"-h"} << 0 << QStringLiteral("Usage: kelvara [VIDEO]\n")
                            << QString();
        // A command line that is refused gives status 2, with the reason and the usage on standard
        // error and nothing on standard output.
        QTest::newRow("an unknown option")
            << QStringList{"--frobnicate"} << 2 << QString()
            << QStringLiteral("kelvara: unknown option '--frobnicate'\nUsage: kelvara [VIDEO]");
        QTest::newRow("two videos") << QStringList{"a.mp4", "b.mp4"} << 2 << QString()
                                    << QStringLiteral("kelvara: one video at a time\n");
    }

    void commandLineIsAnsweredWithoutAWindow() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcess program;
        // No display: a program that tried to open a window would fail at once.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        program.setProcessEnvironment(environment);
        program.start(QString::fromStdString(test::BinaryDir() + "/kelvara"), args);
        // Also false if the program could not be started, so a missing binary fails here.
        QVERIFY(program.waitForFinished(20000));
        // Checked before the exit code, which means something only if the program did not crash.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), status);
        const QString printed = QString::fromUtf8(program.readAllStandardOutput());
        const QString complained = QString::fromUtf8(program.readAllStandardError());
        // Every text starts with an empty one, so an empty expectation is handled apart: it
        // demands that nothing at all was printed.
        QVERIFY2(out.isEmpty() ? printed.isEmpty() : printed.startsWith(out), qPrintable(printed));
        QVERIFY2(err.isEmpty() ? complained.isEmpty() : complained.startsWith(err),
                 qPrintable(complained));

        QProcess cli;
        cli.start(QString::fromStdString(test::BinaryDir() + "/kelvara-cli"), {"--version"});
        QVERIFY(cli.waitForFinished(20000));
        QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()),
                 QStringLiteral("kelvara-cli ") + KelvaraVersion() + "\n");
    }

    // A video named after "--" may start with '-'; Qt's options are left to Qt.
    void commandLineVideo() {
        // The arguments stand without the program's name. They go straight to the parser, as a
        // program started with them would open its window.
        const struct {
            std::vector<std::string> args;
            std::string source;
        } cases[] = {
            {{}, ""},
            {{"clip.mp4"}, "clip.mp4"},
            {{"--", "-dash.mp4"}, "-dash.mp4"},
            {{"--", "--help"}, "--help"},
            {{"-platform", "offscreen", "clip.mp4"}, "clip.mp4"},
            {{"-style=fusion", "-reverse", "/v/clip.mp4"}, "/v/clip.mp4"},
        };
        // "offscreen" is the value of -platform and not a video, and behind "--" even "--help" is
        // a file name, so each of these must end in Run.
        for (const auto& c : cases) {
            const ProgramRequest request = ReadProgramArguments(c.args);
            QCOMPARE(request.m_action, ProgramRequest::Action::Run);
            QCOMPARE(request.m_strSource, c.source);
        }
    }

    void aboutFromTheContextMenuAndTheKeyboard() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QStringList aboutTexts;
        uitest::CShowWatcher aboutWatcher("CAboutDlg", [&](QWidget* about) {
            for (QLabel* label : about->findChildren<QLabel*>()) {
                // Labels without text are left out, so only the name and the version remain to be
                // compared.
                if (!label->text().isEmpty()) aboutTexts << label->text();
            }
            static_cast<QDialog*>(about)->accept();
        });
        QStringList menuItems;
        // An open menu takes over the input, so the watcher chooses the entry and closes the menu
        // from its callback.
        uitest::CShowWatcher menuWatcher("QMenu", [&](QWidget* menu) {
            for (QAction* action : menu->actions()) menuItems << action->text();
            menu->actions().first()->trigger();
            menu->close();
        });

        // The event is built by hand with its place in the window and on the screen, five pixels
        // in from the lower left corner.
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(5, dlg.height() - 5),
                                     dlg.mapToGlobal(QPoint(5, dlg.height() - 5)));
        QApplication::sendEvent(&dlg, &rightClick);
        QTRY_COMPARE(aboutWatcher.Shown(), 1);
        QCOMPARE(menuItems, QStringList{"&About..."});
        // Compared before the About box is opened again, because the second showing adds its texts
        // to the same list.
        QCOMPARE(aboutTexts,
                 (QStringList{"Kelvara", QStringLiteral("Version ") + KelvaraVersion()}));

        // Ctrl+F1 is tried on the active window, as Qt's shortcuts work only there.
        dlg.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        QTest::keyClick(&dlg, Qt::Key_F1, Qt::ControlModifier);
        // The watcher counts both showings, so 2 means that the keys opened the box once more.
        QTRY_COMPARE(aboutWatcher.Shown(), 2);
        QVERIFY(prompts.Boxes().empty());
    }
};

// Makes the QApplication and runs the slots. The class is defined in this source file, so the moc
// output has to be included after it.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
