// The windows around a run, with the real converter: the progress window telling which frame
// is being worked on and how long it takes, the finished question with the GIF's facts and
// what happens when the desktop cannot open the GIF or its folder, Help with its page and its
// own window, and the frame selection for real clips (larger window, times, Play, several
// frames removed at once).
#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBrowser>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "test_support.h"
#include "ui/convert_dlg.h"
#include "ui/gif_viewer.h"
#include "ui/help_page.h"
#include "ui/jpg_static.h"
#include "ui/kelvara_app.h"
#include "ui/kelvara_dlg.h"
#include "ui/message_event.h"
#include "ui/progress_text.h"
#include "ui/prompts.h"
#include "ui/resources.h"
#include "ui/select_frame_dlg.h"
#include "ui_test_support.h"

using namespace kelvara;
using uitest::CPromptRecorder;
using uitest::RecordedBox;

namespace {

// The tests drive the real dialogs by clicks while a prompt recorder answers message boxes and
// file dialogs and notes what was asked. Answers and show watchers are set up before the click
// that starts a run, since the click comes back only after the run's windows have closed; the
// checks then read what was recorded. This text is both the key under which the answer to the
// finished question is registered and the mark by which callbacks recognise that box.
const QString kDone = QStringLiteral("Done! Open it now?");
// An upper limit for waiting on background work, in milliseconds: two minutes. The waits end as
// soon as their condition holds, so a fast machine does not pay for it.
constexpr int kRunTimeoutMs = 120000;

// The click is delivered before this returns. When the button's handler runs a modal window, the
// code after the call therefore sees the state once that window is gone; anything to be observed
// in between has to come from a callback.
void Click(const QWidget& window, int id) {
    QTest::mouseClick(DialogControl(window, id), Qt::LeftButton);
}

// Item views take mouse events on their viewport, and visualItemRect() is in viewport coordinates,
// so the click goes there and not to the list itself. The row has to be scrolled into view first,
// or its centre lies outside the visible area.
void ClickRow(QListWidget* list, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                      list->visualItemRect(list->item(row)).center());
}

QStringList Entries(const QListWidget& list) {
    QStringList entries;
    for (int row = 0; row < list.count(); ++row) entries << list.item(row)->text();
    return entries;
}

// Puts the application's palette back when the test is done with it.
class CPaletteGuard {
  public:
    CPaletteGuard() : m_saved(QApplication::palette()) {}
    // Runs on leaving the test function, also when a failed check returns early, so a dark palette
    // does not leak into the tests that follow. The guard has to be made before the palette is
    // changed, as the constructor takes the current one as the one to restore.
    ~CPaletteGuard() { QApplication::setPalette(m_saved); }
    CPaletteGuard(const CPaletteGuard&) = delete;
    CPaletteGuard& operator=(const CPaletteGuard&) = delete;

  private:
    QPalette m_saved;
};

// setColor() without a colour group sets the active, inactive and disabled colours alike, so the
// windows look equally dark whether or not they are active. Roles not listed here stay unset.
QPalette DarkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x21, 0x24));
    dark.setColor(QPalette::WindowText, QColor(0xe8, 0xea, 0xed));
    dark.setColor(QPalette::Base, QColor(0x17, 0x17, 0x17));
    dark.setColor(QPalette::Text, QColor(0xe8, 0xea, 0xed));
    dark.setColor(QPalette::Button, QColor(0x30, 0x31, 0x34));
    dark.setColor(QPalette::ButtonText, QColor(0xe8, 0xea, 0xed));
    dark.setColor(QPalette::Highlight, QColor(0x8a, 0xb4, 0xf8));
    dark.setColor(QPalette::HighlightedText, QColor(0x20, 0x21, 0x24));
    dark.setColor(QPalette::Mid, QColor(0x5f, 0x63, 0x68));
    dark.setColor(QPalette::Midlight, QColor(0x3c, 0x40, 0x43));
    dark.setColor(QPalette::Dark, QColor(0x11, 0x11, 0x11));
    return dark;
}

// The controls of `window` that Tab reaches, in the order it reaches them (not the parts a
// control is made of, such as a time field's text).
std::vector<QWidget*> TabChain(QWidget& window) {
    std::vector<QWidget*> chain;
    QWidget* first = window.nextInFocusChain();
    // The focus chain is a ring through the window and all its descendants, so the walk ends when
    // it comes back to the window.
    for (QWidget* widget = first; widget != &window; widget = widget->nextInFocusChain()) {
        // Only direct children count, which is what drops the inner editor of a spin box.
        // Visibility is part of the test, so the window must already be shown or the chain comes
        // out empty. The policy is tested by its Tab bit, which StrongFocus and WheelFocus contain
        // as well.
        if (widget->parentWidget() == &window && widget->isVisible() && widget->isEnabled() &&
            (widget->focusPolicy() & Qt::TabFocus)) {
            chain.push_back(widget);
        }
    }
    return chain;
}

// A size as the program shows it: kB and MB of 1000 and 1 000 000 bytes.
QString SizeText(qint64 bytes) {
    // Kilobytes are rounded to the nearest whole number by adding 500 before the integer division:
    // 345 499 bytes give "345 kB" and 345 500 give "346 kB". The unit is chosen before rounding,
    // so 999 999 bytes read "1000 kB" and not "1.0 MB".
    return bytes >= 1000000 ? QString::number(bytes / 1e6, 'f', 1) + " MB"
                            : QString::number((bytes + 500) / 1000) + " kB";
}

// A GIF's logical screen and its images' rectangles in it, as giftext lists them.
struct GifLayout {
    // Stays an invalid QSize when the file could not be listed or no screen line was found.
    QSize screen;
    std::vector<QRect> images;
};

// Lets giftext parse the file and picks the numbers out of its text output. When the tool fails,
// the layout comes back empty instead of failing the test here; the caller's check on the number
// of images catches that.
GifLayout ReadGifLayout(const std::string& path) {
    const test::CommandResult listed = test::RunCommand({test::GiftextPath(), path});
    GifLayout layout;
    if (listed.exitCode != 0) return layout;
    const QString text = QString::fromStdString(listed.output);
    const QRegularExpressionMatch screen =
        QRegularExpression(QStringLiteral("Screen Size - Width = (\\d+), Height = (\\d+)"))
            .match(text);
    if (screen.hasMatch())
        layout.screen = QSize(screen.captured(1).toInt(), screen.captured(2).toInt());
    // One match for each image descriptor, in the order of the listing, so images.front() is the
    // first frame. A frame that stores only its changed part shows up as a rectangle smaller than
    // the screen or moved away from its corner.
    QRegularExpressionMatchIterator images =
        QRegularExpression(
            QStringLiteral(
                "Image Size - Left = (\\d+), Top = (\\d+), Width = (\\d+), Height = (\\d+)"))
            .globalMatch(text);
    while (images.hasNext()) {
        const QRegularExpressionMatch image = images.next();
        layout.images.emplace_back(image.captured(1).toInt(), image.captured(2).toInt(),
                                   image.captured(3).toInt(), image.captured(4).toInt());
    }
    return layout;
}

// Whether two pictures of a control differ so that a user sees it: at least 20 pixels of
// clearly another colour (a focus frame's dots, not a shade of an outline); with `frameOnly`,
// only in their outer 3 pixels.
bool VisiblyDiffers(const QImage& a, const QImage& b, bool frameOnly) {
    // Pictures of different sizes cannot be compared pixel by pixel and count as different, which
    // also keeps b.pixel() within its bounds below.
    if (a.size() != b.size()) return true;
    constexpr int kFrame = 3;
    constexpr int kClearly = 48;  // in one colour channel, of 255
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const bool inFrame =
                x < kFrame || y < kFrame || x >= a.width() - kFrame || y >= a.height() - kFrame;
            if (frameOnly && !inFrame) continue;
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            // Each channel is judged by itself and the differences are not added up: a shift of 30
            // in red, green and blue together does not count, while 48 in red alone does.
            if (std::abs(qRed(p) - qRed(q)) >= kClearly ||
                std::abs(qGreen(p) - qGreen(q)) >= kClearly ||
                std::abs(qBlue(p) - qBlue(q)) >= kClearly) {
                ++differing;
            }
        }
    }
    return differing >= 20;
}

QString CountLine(const QWidget& window) {
    return DialogControlAs<QLabel>(window, IDC_FRAME_COUNT)->text();
}

}  // namespace

// Qt Test calls initTestCase() once, then init() before each test function and again before each
// of its data rows. A function named with the suffix _data fills the table for the test of the
// same name, and QFETCH reads the current row by column name.
class WindowsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ScratchDir> m_clips;
    // Lies inside the folder m_clips owns. It is made once and shared by the tests, which only
    // load it, so none of them may write to it.
    std::string m_strClip;  // 3 s, 160x120
    // Replaced before each test and each data row, so GIFs and cache folders of one run are not
    // seen by the next.
    std::unique_ptr<test::ScratchDir> m_scratch;
    // The cache folder used by the current test. Tests look for leftover work folders in it after
    // a run.
    std::string m_strCache;

    // Runs "Generate GIF!" on the loaded clip into `output`; returns when the progress window
    // has closed.
    void Generate(CKelvaraDlg& dlg, CPromptRecorder& prompts, const std::string& output) {
        // The save dialog comes up during the click, so its answer has to be queued before it.
        prompts.QueueSave(QString::fromStdString(output));
        Click(dlg, IDC_GENERATE);
    }

    // Loads the clip for a run of 15 frames (5 a second) that goes straight to the GIF.
    bool LoadForFifteenFrames(CKelvaraDlg& dlg, CPromptRecorder& prompts) {
        // A failed load is passed on as false so that the caller can stop with QVERIFY; a check in
        // this helper would only leave the helper.
        if (!uitest::LoadSource(dlg, prompts, m_strClip)) return false;
        // The clip lasts 3 s, so 5 frames a second give about 15. Callers accept 14 to 16, as the
        // frame count at the clip's end can be off by one.
        DialogControlAs<QComboBox>(dlg, IDC_GRAB_FPS)->setCurrentText("5");
        DialogControlAs<QCheckBox>(dlg, IDC_SELECT_FRAMES)->setChecked(false);
        return true;
    }

  private slots:
    void initTestCase() {
        m_clips = std::make_unique<test::ScratchDir>();
        m_strClip = m_clips->file("clip.mp4");
        test::MakeClip(m_strClip, 3, 160, 120);
    }

    void init() {
        m_scratch = std::make_unique<test::ScratchDir>();
        // The cache folder goes below the new scratch folder, so the folder must exist first.
        m_strCache = uitest::UseFreshCacheFolder(m_scratch->path());
    }

    // The count passed in is of frames already done, while the text names the one being worked on:
    // 36 done reads "frame 37". The number is capped at the total, so 100 or even 250 done of 100
    // both read "frame 100 of 100". With a total of 0 there is nothing to count against and the
    // numbers are left out.
    void stepTexts() {
        struct Case {
            RunStage stage;
            int done, total;
            const char* text;
        };
        const Case cases[] = {
            {RunStage::Extracting, 36, 100, "Extracting frame 37 of 100"},
            {RunStage::Extracting, 0, 100, "Extracting frame 1 of 100"},
            {RunStage::Extracting, 100, 100, "Extracting frame 100 of 100"},
            {RunStage::Extracting, 250, 100, "Extracting frame 100 of 100"},
            {RunStage::Encoding, 11, 100, "Encoding frame 12 of 100"},
            {RunStage::Encoding, 0, 2, "Encoding frame 1 of 2"},
            {RunStage::Extracting, 3, 0, "Extracting frames"},
            {RunStage::Sizing, 0, 0, "Choosing the size that fits the budget"},
        };
        for (const Case& c : cases) {
            QCOMPARE(StepText(c.stage, c.done, c.total), QString::fromUtf8(c.text));
        }
    }

    // The time left is the elapsed time scaled by the share of the bar still to go: 12 s at 25%
    // gives 12 * 75 / 25 = 36 s, and 10 minutes at 10% gives 90 minutes, shown with hours as
    // 1:30:00. At position 0 there is nothing to scale from, so the text says that it is still
    // estimating.
    void timeTexts() {
        struct Case {
            int64_t elapsedMs;
            int position;
            const char* text;
        };
        const Case cases[] = {
            {12000, 0, "0:12 elapsed, estimating the time left"},
            {12000, 25, "0:12 elapsed, about 0:36 left"},
            {12000, 50, "0:12 elapsed, about 0:12 left"},
            {3723000, 50, "1:02:03 elapsed, about 1:02:03 left"},
            {600000, 10, "10:00 elapsed, about 1:30:00 left"},
            {100, 99, "0:00 elapsed, about 0:01 left"},  // work left never reads 0:00
            {5000, 100, "0:05 elapsed, about 0:00 left"},
        };
        for (const Case& c : cases) {
            QCOMPARE(TimeText(c.elapsedMs, c.position), QString::fromUtf8(c.text));
        }
        // Part seconds are dropped, not rounded: 61.5 s reads 1:01, where rounding would give
        // 1:02.
        QCOMPARE(ElapsedText(61500), QStringLiteral("1:01 elapsed"));
    }

    void progressWindowSaysWhatItDoes() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        QVERIFY(uitest::LoadSource(dlg, prompts, m_strClip));  // grab rate 10: 30 frames
        DialogControlAs<QCheckBox>(dlg, IDC_SELECT_FRAMES)->setChecked(false);

        // These labels belong to the progress window. They are filled in when it shows and read
        // only while it exists: from its own bar's signal, and while the finished question is up.
        // What has to outlast it is copied into strings.
        QLabel* step = nullptr;
        QLabel* time = nullptr;
        QStringList steps;
        QStringList times;
        uitest::CShowWatcher progressWatcher("CConvertDlg", [&](QWidget* window) {
            step = DialogControlAs<QLabel>(*window, IDC_PROGRESS_STEP);
            time = DialogControlAs<QLabel>(*window, IDC_PROGRESS_TIME);
            // Each position of the bar comes with its step and time.
            connect(DialogControlAs<QProgressBar>(*window, IDC_PROGRESS),
                    &QProgressBar::valueChanged, window, [&] {
                        // Reads the labels at the moment the bar moves, so each entry is the text
                        // the user sees together with that position. The bar signals only real
                        // changes of its value; reports that leave it where it is add no entry.
                        steps << step->text();
                        times << time->text();
                    });
        });
        QString finalStep;
        QString finalTime;
        // The finished question comes up while the progress window still exists, which makes this
        // the last chance to read its closing texts.
        prompts.WhileBoxShown([&](const RecordedBox& box) {
            if (box.text != kDone) return;
            finalStep = step->text();
            finalTime = time->text();
        });

        Generate(dlg, prompts, m_scratch->file("steps.gif"));

        QCOMPARE(prompts.Texts(), QStringList{kDone});
        // The last report of the extraction: still shown when the encoding first moves the bar.
        const QStringList extractionSteps = steps.filter(QStringLiteral("Extracting"));
        QVERIFY(!extractionSteps.isEmpty());
        const QString extractionStep = extractionSteps.back();
        // The total of 30 is what the estimate expects from 3 s at 10 frames a second.
        const QRegularExpressionMatch extracting =
            QRegularExpression(QStringLiteral("^Extracting frame (\\d+) of 30$"))
                .match(extractionStep);
        QVERIFY2(extracting.hasMatch(), qPrintable(steps.join(QLatin1Char('|'))));
        // Not every extracted frame has to move the bar, so the last entry may stop short of 30.
        // At least 20 shows that the count followed the work and did not stay at its start.
        QVERIFY2(extracting.captured(1).toInt() >= 20, qPrintable(steps.join(QLatin1Char('|'))));
        // Every encoded frame is told with its move of the bar, in order, up to the last.
        const QStringList encoding = steps.filter(QStringLiteral("Encoding"));
        // One entry for each encoded frame. The loop below takes this length as the total as well,
        // so a skipped frame, a repeated one or a wrong total all fail: with 30 entries the third
        // must read "Encoding frame 3 of 30".
        const int listed = static_cast<int>(encoding.size());
        QVERIFY2(listed >= 29 && listed <= 31, qPrintable(QString::number(listed)));
        for (int k = 0; k < listed; ++k) {
            QCOMPARE(encoding[k], QStringLiteral("Encoding frame %1 of %2").arg(k + 1).arg(listed));
        }
        // Both %1 places are filled by the single arg() call, giving for example "Encoding frame
        // 30 of 30".
        QCOMPARE(finalStep, QStringLiteral("Encoding frame %1 of %1").arg(listed));
        // While the run goes on, the elapsed time is followed either by an estimate or by the note
        // that there is none yet. By the end of the list there must be an estimate, and once
        // finished the elapsed time stands alone.
        const QRegularExpression running(QStringLiteral(
            "^\\d+:\\d\\d elapsed, (about \\d+:\\d\\d left|estimating the time left)$"));
        for (const QString& shown : times)
            QVERIFY2(running.match(shown).hasMatch(), qPrintable(shown));
        QVERIFY(times.back().contains(QStringLiteral("about")));
        QVERIFY2(
            QRegularExpression(QStringLiteral("^\\d+:\\d\\d elapsed$")).match(finalTime).hasMatch(),
            qPrintable(finalTime));
    }

    void finishedRun_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("desktopOpens");
        QTest::addColumn<bool>("openFolder");   // what is handed to the desktop, if anything
        QTest::addColumn<bool>("viewerShown");  // Kelvara's own GIF window
        QTest::addColumn<QString>("note");      // a box that follows ("" for none)
        QTest::newRow("open: the desktop's viewer")
            << int(QMessageBox::Yes) << true << false << false << QString();
        // The GIF is offered to the desktop first in this case too; the own window follows only
        // after the desktop has declined.
        QTest::newRow("open: no viewer, Kelvara plays it")
            << int(QMessageBox::Yes) << false << false << true << QString();
        // Here the finished question's Open button, relabelled, hands over the folder instead of
        // the file.
        QTest::newRow("show in folder")
            << int(QMessageBox::Open) << true << true << false << QString();
        QTest::newRow("show in folder: no file manager")
            << int(QMessageBox::Open) << false << true << false
            << QStringLiteral("No file manager could be opened. The GIF is in:");
        QTest::newRow("no") << int(QMessageBox::No) << true << false << false << QString();
    }

    void finishedRun() {
        QFETCH(int, answer);
        QFETCH(bool, desktopOpens);
        QFETCH(bool, openFolder);
        QFETCH(bool, viewerShown);
        QFETCH(QString, note);
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        QVERIFY(LoadForFifteenFrames(dlg, prompts));
        prompts.Answer(kDone, static_cast<QMessageBox::StandardButton>(answer));
        prompts.SetDesktopOpens(desktopOpens);

        // The viewer is gone by the time the checks run, so its state is copied while it is shown.
        // The defaults are values that fail the checks, should the callback never run.
        struct ViewerSeen {
            bool valid = false;
            int frames = 0;
            QMovie::MovieState state = QMovie::NotRunning;
            bool playsInWindow = false;
            QString title;
        } seen;
        uitest::CShowWatcher viewerWatcher("CGifViewer", [&](QWidget* window) {
            // The watcher reports windows of this class name only, which is what makes the
            // unchecked cast valid.
            const auto* viewer = static_cast<CGifViewer*>(window);
            seen.valid = viewer->Movie().isValid();
            seen.frames = viewer->Movie().frameCount();
            seen.state = viewer->Movie().state();
            // Compares addresses: the label must play the very movie object the window reports on,
            // not a second one loaded from the same file.
            seen.playsInWindow = viewer->Picture().movie() == &viewer->Movie();
            seen.title = viewer->windowTitle();
            // Nobody else closes the viewer in this test, so the callback does it and lets the run
            // come to its end.
            window->close();
        });

        // The space in the name has to survive the converter, the URL handed to the desktop, the
        // details text and the viewer's title.
        const std::string output = m_scratch->file("finished clip.gif");
        Generate(dlg, prompts, output);

        const QString gifPath = QString::fromStdString(output);
        // There is one delay for each frame, so the length of the list is the GIF's real frame
        // count. The question's details and the viewer are held against this number and not
        // against the nominal 15.
        const int frames = static_cast<int>(uitest::GifFrameDelays(output).size());
        QVERIFY(frames >= 14 && frames <= 16);
        // Stops here if no box was recorded; the next line would otherwise read past the end of
        // the list.
        QVERIFY(!prompts.Boxes().empty());
        const RecordedBox& done = prompts.Boxes()[0];
        QCOMPARE(done.text, kDone);
        QCOMPARE(done.caption, QStringLiteral("Info"));
        QCOMPARE(done.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Open);
        QCOMPARE(done.details, QStringLiteral("finished clip.gif\n%1, %2 frames")
                                   .arg(SizeText(QFileInfo(gifPath).size()))
                                   .arg(frames));
        QCOMPARE(done.buttonTexts.size(), size_t(1));
        QCOMPARE(done.buttonTexts[0].first, QMessageBox::Open);
        QCOMPARE(done.buttonTexts[0].second, QStringLiteral("Show in Folder"));
        QCOMPARE(done.armAfterMs, kDoneQuestionArmMs);

        // A URL is expected whenever the answer was not No, also when the desktop is set to refuse
        // it: the recorder notes the attempt, not its success.
        std::vector<QUrl> handedOver;
        if (answer != QMessageBox::No) {
            handedOver.push_back(
                QUrl::fromLocalFile(openFolder ? QFileInfo(gifPath).absolutePath() : gifPath));
        }
        QCOMPARE(prompts.OpenedUrls(), handedOver);
        QCOMPARE(viewerWatcher.Shown(), viewerShown ? 1 : 0);
        if (viewerShown) {
            QVERIFY(seen.valid);
            QCOMPARE(seen.frames, frames);
            QCOMPARE(seen.state, QMovie::Running);
            QVERIFY(seen.playsInWindow);
            QCOMPARE(seen.title, QStringLiteral("finished clip.gif"));
        }
        if (note.isEmpty()) {
            QCOMPARE(prompts.Boxes().size(), size_t(1));
        } else {
            QCOMPARE(prompts.Boxes().size(), size_t(2));
            // Only the two ends of the note are compared: its wording and the folder it names,
            // which is where the user has to look when no file manager opens.
            QVERIFY(prompts.Boxes()[1].text.startsWith(note));
            QVERIFY(prompts.Boxes()[1].text.endsWith(QFileInfo(gifPath).absolutePath()));
        }
        // After the question is answered no converter process may still run and no work folder may
        // be left in the cache, whichever answer was given.
        QVERIFY(uitest::ChildProcesses().empty());
        QCOMPARE(uitest::WorkFolders(m_strCache), QStringList());
    }

    // A question that comes up by itself takes no click for a moment: the click meant for the
    // window it covers does not answer it; one made after the moment does.
    void aLateClickDoesNotAnswerTheFinishedQuestion() {
        MessageBoxRequest request;
        request.text = kDone;
        request.caption = QStringLiteral("Info");
        request.buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Open;
        request.buttonTexts = {{QMessageBox::Open, QStringLiteral("Show in Folder")}};
        request.armAfterMs = kDoneQuestionArmMs;
        const std::unique_ptr<QMessageBox> box = MakeMessageBox(request);
        // show() and not exec(), so the test keeps control and can send clicks and keys while the
        // question is up.
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        QAbstractButton* folder = box->button(QMessageBox::Open);
        // Both ways of answering are tried within the waiting time: a click on a button, and the
        // Return key, which would press the default one.
        QTest::mouseClick(folder, Qt::LeftButton);
        QTest::keyClick(box.get(), Qt::Key_Return);
        QVERIFY(box->isVisible());
        QCOMPARE(box->clickedButton(), nullptr);

        // Waits for the button to become enabled instead of sleeping for the fixed time. The extra
        // 2 s leave room for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(folder->isEnabled(), kDoneQuestionArmMs + 2000);
        QTest::mouseClick(folder, Qt::LeftButton);
        QVERIFY(!box->isVisible());
        // The question must be answered with the button that was clicked, which also shows that
        // the earlier Return left no answer behind.
        QCOMPARE(box->standardButton(box->clickedButton()), QMessageBox::Open);
    }

    void smallerFileAndBudgetReachTheGif_data() {
        QTest::addColumn<QString>("smaller");
        QTest::addColumn<double>("budgetShare");  // of the normal GIF's size; 0: no budget
        QTest::addColumn<bool>("cropped");        // some frames store only the part that changed
        QTest::newRow("smaller file, lossless") << QStringLiteral("Lossless") << 0.0 << false;
        QTest::newRow("smaller file, smallest") << QStringLiteral("Smallest") << 0.0 << true;
        // The budget is relative to the GIF made first, because the absolute size depends on the
        // encoder. With "Off" for the smaller file, the budget alone has to bring the size down.
        QTest::newRow("at most 60% of the normal size") << QStringLiteral("Off") << 0.6 << false;
    }

    // The "Smaller file" choice and the "At most ... MB" field reach the conversion: the same
    // clip is made normally, then with the window's choice.
    void smallerFileAndBudgetReachTheGif() {
        QFETCH(QString, smaller);
        QFETCH(double, budgetShare);
        QFETCH(bool, cropped);
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        QVERIFY(LoadForFifteenFrames(dlg, prompts));
        // The comparison GIF is made before any choice is set and under its own name, so both
        // files exist for the checks below.
        const std::string normal = m_scratch->file("normal.gif");
        Generate(dlg, prompts, normal);
        QCOMPARE(prompts.Texts(), QStringList{kDone});
        const qint64 normalBytes = QFileInfo(QString::fromStdString(normal)).size();
        const GifLayout normalLayout = ReadGifLayout(normal);
        QVERIFY(normalLayout.images.size() >= 14);

        DialogControlAs<QComboBox>(dlg, IDC_SMALLER)->setCurrentText(smaller);
        // Rounds the budget to whole kilobytes, as the field is filled with three decimals of a
        // megabyte: 60% of 1 234 567 bytes is 740 740, rounded to 741 000 and typed as 0.741. The
        // byte limit checked later is thus exactly the one entered. A share of 0 gives 0, which
        // stands for no budget.
        const qint64 budget = std::llround(normalBytes * budgetShare / 1000) * 1000;
        QWidget* field = DialogControl(dlg, IDC_MAX_SIZE);
        field->setFocus();
        // Typed as key presses, as a user would enter it. Without a budget the string is empty and
        // no key is sent.
        QTest::keyClicks(field, budget ? QString::number(budget / 1e6, 'f', 3) : QString());
        // Forgets the first run's boxes, so that Boxes()[0] below is the question about the second
        // GIF.
        prompts.Clear();
        const std::string output = m_scratch->file("chosen.gif");
        Generate(dlg, prompts, output);
        QCOMPARE(prompts.Texts(), QStringList{kDone});

        const qint64 bytes = QFileInfo(QString::fromStdString(output)).size();
        const GifLayout layout = ReadGifLayout(output);
        // The smaller file must come from how frames are stored or scaled, not from dropping some
        // of them.
        QCOMPARE(layout.images.size(), normalLayout.images.size());
        const QString details = prompts.Boxes()[0].details;
        if (budget == 0) {
            // The same size in fewer bytes; the first frame whole. (The test clip changes all
            // over from frame to frame: the lossy level crops the others, lossless need not.)
            QVERIFY2(bytes < normalBytes,
                     qPrintable(QStringLiteral("%1 of %2 bytes").arg(bytes).arg(normalBytes)));
            QCOMPARE(layout.screen, normalLayout.screen);
            const QRect whole(QPoint(0, 0), layout.screen);
            QCOMPARE(layout.images.front(), whole);
            if (cropped) {
                // Starts at the second image, since the first has just been checked to cover the
                // screen. The images are known to number at least 14 at this point.
                QVERIFY(std::any_of(layout.images.begin() + 1, layout.images.end(),
                                    [&](const QRect& image) { return image != whole; }));
            }
            QVERIFY(!details.contains(QStringLiteral("Made at")));
        } else {
            // Within the budget at a smaller size in the same proportions, which the
            // finished question names.
            QVERIFY2(
                bytes <= budget,
                qPrintable(QStringLiteral("%1 bytes for a budget of %2").arg(bytes).arg(budget)));
            QVERIFY(layout.screen.width() < normalLayout.screen.width());
            // Width and height must both be even, which is why the proportions below can only be
            // held approximately.
            QCOMPARE(layout.screen.width() % 2, 0);
            QCOMPARE(layout.screen.height() % 2, 0);
            // The clip is 4:3, so width * 3 should equal height * 4. A size of 126x94 gives 378
            // against 376, a difference of 2. The limit of 8 is what a height off by 2 pixels
            // amounts to.
            QVERIFY(std::abs(layout.screen.width() * 3 - layout.screen.height() * 4) <= 8);
            QVERIFY2(details.endsWith(QStringLiteral("\nMade at %1x%2 to stay within %3")
                                          .arg(layout.screen.width())
                                          .arg(layout.screen.height())
                                          .arg(SizeText(budget))),
                     qPrintable(details));
        }
        QVERIFY(uitest::ChildProcesses().empty());
        QCOMPARE(uitest::WorkFolders(m_strCache), QStringList());
    }

    // A budget the estimate found no size meets is refused at "Generate GIF!", in words and
    // file sizes, before the save dialog and before any question; the run would say the same.
    void anUnreachableBudgetIsRefusedBeforeTheSaveDialog() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        QVERIFY(LoadForFifteenFrames(dlg, prompts));
        auto* label = DialogControlAs<QLabel>(dlg, IDC_ESTIMATE);
        // The smallest size tried is captured as a whole, for example 64x48, so that it can be
        // compared with the size the estimate line names. The height is left open because it
        // follows from the picture's proportions.
        const QRegularExpression refusal(QStringLiteral(
            "^No picture size keeps the GIF within 1 kB: even at (64x[0-9]+) the GIF would take "
            "about [0-9.]+ (kB|MB)\\.\n\nAllow more, or choose a shorter stretch or a lower "
            "frame rate\\.$"));
        // The second width is large enough to bring up the question about the output size in a
        // normal run. With an unreachable budget the refusal has to come before it.
        for (const QString& width : {QStringLiteral("160"), QStringLiteral("1200")}) {
            DialogControlAs<QCheckBox>(dlg, IDC_ASPECT_LOCK)->setChecked(false);
            DialogControlAs<QLineEdit>(dlg, IDC_WIDTH)->setText(width);
            DialogControlAs<QLineEdit>(dlg, IDC_MAX_SIZE)->setText(QStringLiteral("0.001"));
            // The estimate is worked out in the background after each change. The refusal rests on
            // its result, so Generate may be clicked only once it is ready.
            QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kRunTimeoutMs));
            QVERIFY2(label->text().startsWith(QStringLiteral("Estimated size: over 1 kB even at ")),
                     qPrintable(label->text()));
            prompts.Clear();
            // A prepared answer keeps the run going should the size question appear after all; the
            // check on the number of boxes would then report it.
            prompts.Answer(QStringLiteral("The output image size"), QMessageBox::Yes);
            Click(dlg, IDC_GENERATE);

            // Told once, as a warning over the main window; a large size is not even asked
            // about first.
            QCOMPARE(prompts.Boxes().size(), size_t(1));
            const RecordedBox& box = prompts.Boxes()[0];
            const QRegularExpressionMatch match = refusal.match(box.text);
            QVERIFY2(match.hasMatch(), qPrintable(box.text));
            // The refusal and the estimate line must name the same size, since both speak of the
            // same result.
            QVERIFY2(label->text().endsWith(match.captured(1)), qPrintable(label->text()));
            QCOMPARE(box.caption, QStringLiteral("Warning"));
            QCOMPARE(box.ownerClass, QStringLiteral("CKelvaraDlg"));
            // No file request means that the user was not asked for a name that could not be used.
            QVERIFY(prompts.FileRequests().empty());
            QCOMPARE(uitest::WorkFolders(m_strCache), QStringList());
        }

        // Once the budget is met, Generate goes on to the save dialog.
        DialogControlAs<QLineEdit>(dlg, IDC_WIDTH)->setText(QStringLiteral("160"));
        DialogControlAs<QLineEdit>(dlg, IDC_MAX_SIZE)->setText(QStringLiteral("50"));
        // Raising the budget starts a new estimate. Until that is done the old verdict would still
        // be the latest one.
        QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kRunTimeoutMs));
        prompts.Clear();
        Click(dlg, IDC_GENERATE);
        // No answer is queued for the save dialog here, so the attempt ends there: one file
        // request is recorded and no box, not even the finished question.
        QVERIFY(prompts.Boxes().empty());
        QCOMPARE(prompts.FileRequests().size(), size_t(1));
        QVERIFY(uitest::ChildProcesses().empty());
    }

    // The open dialog gives file sizes in the decimal units Kelvara uses everywhere else.
    void fileDialogSizesAreDecimal() {
        const std::string folder = m_scratch->file("sizes");
        std::filesystem::create_directories(folder);
        // The two larger sizes tell decimal from binary units: 2 500 000 bytes would be about 2.4
        // MB and 345 000 about 337 kB if divided by 1024.
        const struct {
            const char* name;
            size_t bytes;
            const char* shown;
        } files[] = {{"big.mp4", 2500000, "2.5 MB"},
                     {"middle.mp4", 345000, "345 kB"},
                     {"small.mp4", 500, "500 bytes"}};
        for (const auto& file : files) {
            // Only the length of the files matters; they are not playable clips, and the dialog
            // goes by their names.
            test::WriteBytes(folder + "/" + file.name, std::vector<uint8_t>(file.bytes, 7));
        }
        const std::unique_ptr<QFileDialog> dialog =
            MakeFileDialog({nullptr, false, ToQtFileFilter(QString::fromUtf8(kSourceFileFilter)),
                            QString(), QString::fromStdString(folder)});
        // The decimal sizes are made in a proxy model over Qt's file system model, so the text has
        // to be read through the proxy. Both are checked for null before use, as either would be
        // missing if the dialog used the platform's native window.
        const QAbstractProxyModel* shown = dialog->proxyModel();
        QVERIFY(shown);
        auto* model = qobject_cast<QFileSystemModel*>(shown->sourceModel());
        QVERIFY(model);
        for (const auto& file : files) {
            // Column 1 of QFileSystemModel is the size.
            const QModelIndex index =
                model->index(QString::fromStdString(folder + "/" + file.name), 1);
            // The file system model gathers file facts in a thread of its own, so the size may not
            // be there at once; the comparison is repeated until it holds or times out.
            QTRY_COMPARE(shown->mapFromSource(index).data().toString(),
                         QString::fromLatin1(file.shown));
        }
    }

    void helpShowsTheFaqPage_data() {
        QTest::addColumn<bool>("desktopOpens");
        QTest::newRow("in the browser") << true;
        QTest::newRow("no browser: in Kelvara's window") << false;
    }

    void helpShowsTheFaqPage() {
        QFETCH(bool, desktopOpens);
        CPromptRecorder prompts;
        prompts.SetDesktopOpens(desktopOpens);
        CKelvaraDlg dlg(test::BinaryDir());
        QString shownSource;
        QString shownText;
        // Source and text are copied while the help window is up, since closing it ends its part
        // in the test. With a working browser the callback does not run and both strings stay
        // empty.
        uitest::CShowWatcher helpWatcher("CHelpDlg", [&](QWidget* window) {
            const auto* help = static_cast<CHelpDlg*>(window);
            shownSource = help->Browser().source().toLocalFile();
            shownText = help->Browser().toPlainText();
            window->close();
        });

        Click(dlg, IDC_HELP_PAGE);

        const QString page = QString::fromStdString(test::BinaryDir() + "/faq.htm");
        // The page goes to the desktop in both rows. The own window is only the way out when that
        // fails, so exactly one URL is expected either way.
        QCOMPARE(prompts.OpenedUrls(), std::vector<QUrl>{QUrl::fromLocalFile(page)});
        // Makes sure that the page lies beside the program and is the real one: the URL check by
        // itself would also pass for a file that does not exist.
        QVERIFY(test::ReadText(page.toStdString()).find("<title>Kelvara") != std::string::npos);
        QCOMPARE(helpWatcher.Shown(), desktopOpens ? 0 : 1);
        if (!desktopOpens) {
            QCOMPARE(shownSource, page);
            QVERIFY(shownText.contains(QStringLiteral("How do I make a GIF?")));
        }
        QVERIFY(prompts.Boxes().empty());
    }

    // Kelvara's own GIF window shows the GIF at its own size, and one larger than the screen
    // scaled down inside a window that fits there; the help window opens at a size to read the
    // page by. Both are shown over the main window as the program shows them.
    void ownWindowsOpenAtAUsefulSize_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("a small GIF") << 110 << 62;
        QTest::newRow("a common GIF") << 480 << 270;
        QTest::newRow("larger than the screen") << 2400 << 1600;
    }

    void ownWindowsOpenAtAUsefulSize() {
        QFETCH(int, width);
        QFETCH(int, height);
        const std::string gif = m_scratch->file("own size.gif");
        // Makes a test GIF of 0.3 s at 10 frames a second, three frames, in exactly the size under
        // test. A failed conversion stops the test here and not later with a misleading size.
        QCOMPARE(test::RunCommand({test::FfmpegPath(), "-v", "error", "-f", "lavfi", "-i",
                                   "testsrc2=d=0.3:r=10:s=" + std::to_string(width) + "x" +
                                       std::to_string(height),
                                   gif})
                     .exitCode,
                 0);
        CKelvaraDlg dlg(test::BinaryDir());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // The available area leaves out panels and docks, so a window that fits in it is not
        // covered by them.
        const QRect screen = dlg.screen()->availableGeometry();

        QSize window;
        QSize shown;
        QRect placed;
        uitest::CShowWatcher viewerWatcher("CGifViewer", [&](QWidget* opened) {
            const auto* viewer = static_cast<CGifViewer*>(opened);
            window = opened->size();
            // frameGeometry() includes the title bar and borders, which size() does not. Whether
            // the window fits on the screen has to be judged with them.
            placed = opened->frameGeometry();
            shown = viewer->ShownSize();
            opened->close();
        });
        CGifViewer viewer(QString::fromStdString(gif));
        // Runs the viewer modally over the main window; the call returns because the watcher
        // closes the viewer as soon as it has measured it.
        ExecOver(viewer, &dlg);
        QCOMPARE(viewerWatcher.Shown(), 1);
        QVERIFY2(screen.contains(placed), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                         .arg(placed.x())
                                                         .arg(placed.y())
                                                         .arg(placed.width())
                                                         .arg(placed.height())));
        // The margins leave room for the window's own parts around the picture. On a screen area
        // of 1280x720, for example, a GIF of up to 1239x639 has to appear unscaled.
        if (width < screen.width() - 40 && height < screen.height() - 80) {
            QCOMPARE(shown, QSize(width, height));
            QVERIFY(window.width() > width && window.height() > height);
        } else {
            // Scaled down to the room there is, its proportions kept.
            QVERIFY(shown.width() < width && shown.height() < height);
            // The proportions are compared by cross-multiplying, which avoids division. For
            // 2400x1600, one pixel too many in height changes the difference by 2400 and one in
            // width by 1600, so the limit of 4000 allows one pixel of rounding in each direction.
            QVERIFY(std::abs(shown.width() * height - shown.height() * width) <= width + height);
            QVERIFY(window.width() <= screen.width() && window.height() <= screen.height());
        }

        QSize help;
        uitest::CShowWatcher helpWatcher("CHelpDlg", [&](QWidget* opened) {
            help = opened->size();
            opened->close();
        });
        CHelpDlg helpDlg(QString::fromStdString(test::BinaryDir() + "/faq.htm"));
        ExecOver(helpDlg, &dlg);
        QCOMPARE(helpWatcher.Shown(), 1);
        // On a screen smaller than 600x480 the screen's own size is the most that can be asked
        // for.
        QVERIFY2(help.width() >= std::min(600, screen.width()) &&
                     help.height() >= std::min(480, screen.height()),
                 qPrintable(QStringLiteral("%1x%2").arg(help.width()).arg(help.height())));
    }

    void helpFindsTheInstalledPageOrSaysItIsMissing() {
        // Installed, the page lies in the documentation folder below the same prefix.
        const std::string programs = m_scratch->path() + "/usr/libexec/kelvara";
        const std::string installed =
            HelpPagePath(programs);  // nothing beside the program: the installed page
        QVERIFY(QString::fromStdString(installed).endsWith(QStringLiteral("/doc/kelvara/faq.htm")));
        // cleanPath() folds any ".." in the returned path, so the place is compared and not the
        // way it is written.
        QCOMPARE(QDir::cleanPath(QString::fromStdString(installed)),
                 QString::fromStdString(m_scratch->path() + "/usr/share/doc/kelvara/faq.htm"));

        CPromptRecorder prompts;
        // The installed page does not exist in this empty scratch folder, so the help has to
        // report that instead of handing a dead link to the desktop.
        ShowHelp(nullptr, installed);
        QCOMPARE(prompts.Boxes().size(), size_t(1));
        QVERIFY(prompts.Boxes()[0].text.startsWith(QStringLiteral("The help page is missing")));
        QCOMPARE(prompts.Boxes()[0].caption, QStringLiteral("Error"));
        QVERIFY(prompts.OpenedUrls().empty());
    }

    void frameSelectionForRealClips() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        QVERIFY(uitest::LoadSource(dlg, prompts, m_strClip));  // grab rate 10: 30 frames
        DialogControlAs<QCheckBox>(dlg, IDC_SELECT_FRAMES)->setChecked(true);
        DialogControlAs<QComboBox>(dlg, IDC_PLAY_FPS)->setCurrentText("5");  // 20/100 s

        // The selection window exists only while Generate runs. Everything seen in it is therefore
        // stored in these variables and checked afterwards.
        QStringList opened;
        QSize previewGrowth;
        QPoint okMoved;
        int listGrowth = 0;
        QSize pictureBefore;
        QSize pictureAfter;
        bool played = false;
        bool stoppedStays = false;
        QString playText;
        QString countAfterRemoval;
        QStringList entriesAfterRemoval;
        std::string previewAfterRemoval;
        int selectedByCtrlA = 0;
        QString countAfterRefusal;
        // Measures how long the selection window was open, so that this time can be taken off the
        // whole run's below.
        QElapsedTimer choosing;
        int64_t choosingMs = 0;
        uitest::CShowWatcher selectWatcher("CSelectFrameDlg", [&](QWidget* window) {
            choosing.start();
            auto* list = DialogControlAs<QListWidget>(*window, IDC_FRAME_LIST);
            auto* preview = DialogControlAs<CJPGStatic>(*window, IDC_PREVIEW);
            QWidget* ok = DialogControl(*window, IDOK);
            auto* play = DialogControlAs<QPushButton>(*window, IDC_PLAY);
            opened = Entries(*list);

            // A larger window: the preview takes the room, and its picture with it.
            const QSize previewBefore = preview->size();
            const QPoint okBefore = ok->pos();
            const int listBefore = list->height();
            pictureBefore = preview->Picture().size();
            // The layout follows the resize at once, so the sizes and positions read right after
            // it are the new ones.
            window->resize(window->size() + QSize(240, 180));
            previewGrowth = preview->size() - previewBefore;
            okMoved = ok->pos() - okBefore;
            listGrowth = list->height() - listBefore;
            pictureAfter = preview->Picture().size();

            // Play runs through the frames; stopping leaves the frame shown.
            Click(*window, IDC_PLAY);
            playText = play->text();
            // At 5 frames a second the third row is reached after less than half a second; the 10
            // s are only for a slow machine.
            played = QTest::qWaitFor([&] { return list->currentRow() >= 2; }, 10000);
            Click(*window, IDC_PLAY);
            const int stoppedAt = list->currentRow();
            // 500 ms are more than two frames at this speed, so playback that had not stopped
            // would have moved on by now.
            QTest::qWait(500);
            stoppedStays = list->currentRow() == stoppedAt && !play->isChecked();

            // Frames 2-4 by Shift, frame 7 by Ctrl, removed with the Delete key.
            window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(window));
            // Playing may have scrolled the list, and the clicks need rows that are in view.
            list->scrollToTop();
            // Rows count from 0 and frames from 1: rows 1 to 3 are frames 2 to 4, and row 6 is
            // frame 7. The Ctrl click adds to the range that the Shift click made.
            ClickRow(list, 1);
            ClickRow(list, 3, Qt::ShiftModifier);
            ClickRow(list, 6, Qt::ControlModifier);
            QTest::keyClick(list, Qt::Key_Delete);
            countAfterRemoval = CountLine(*window);
            entriesAfterRemoval = Entries(*list);
            previewAfterRemoval = preview->ImagePath();

            // Ctrl+A and Remove: one frame must stay, so nothing goes.
            QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
            // Shows that all remaining rows really were selected; otherwise the refusal that
            // follows would prove nothing.
            selectedByCtrlA = static_cast<int>(list->selectionModel()->selectedRows().size());
            Click(*window, IDC_REMOVE);
            countAfterRefusal = CountLine(*window);
            // The user takes their time: it does not count as the run's.
            QTest::qWait(3000);
            choosingMs = choosing.elapsed();
            Click(*window, IDOK);
        });
        QLabel* time = nullptr;
        uitest::CShowWatcher progressWatcher("CConvertDlg", [&](QWidget* window) {
            time = DialogControlAs<QLabel>(*window, IDC_PROGRESS_TIME);
        });
        QString finalTime;
        prompts.WhileBoxShown([&](const RecordedBox& box) {
            if (box.text == kDone) finalTime = time->text();
        });

        const std::string output = m_scratch->file("selected.gif");
        QElapsedTimer run;
        run.start();
        Generate(dlg, prompts, output);
        const int64_t runMs = run.elapsed();

        QCOMPARE(selectWatcher.Shown(), 1);
        const int total = static_cast<int>(opened.size());
        QVERIFY2(total >= 29 && total <= 31, qPrintable(QString::number(total)));
        QCOMPARE(opened[0], QStringLiteral("1   (0.00 s)"));
        // The grab rate of 10 sets the times: frame 13 is the twelfth step after the first, 12 *
        // 0.1 = 1.20 s. The play rate of 5 has no part in them.
        QCOMPARE(opened[12], QStringLiteral("13   (1.20 s)"));
        QCOMPARE(opened[28], QStringLiteral("29   (2.80 s)"));

        // The growth in width goes to the preview alone, while the list gains only height and the
        // OK button keeps its distance from the lower right corner.
        QCOMPARE(previewGrowth, QSize(240, 180));
        QCOMPARE(okMoved, QPoint(240, 180));
        QCOMPARE(listGrowth, 180);
        QVERIFY(pictureAfter.width() > pictureBefore.width());
        QVERIFY(pictureAfter.height() > pictureBefore.height());

        QVERIFY(played);
        QCOMPARE(playText, QStringLiteral("&Stop"));
        QVERIFY(stoppedStays);

        // Four frames are gone. For 30 this reads "26 remained / 30 total"; the total stays that
        // of the extraction.
        const QString countLeft =
            QStringLiteral("Frame list (%1 remained / %2 total)").arg(total - 4).arg(total);
        QCOMPARE(countAfterRemoval, countLeft);
        QCOMPARE(entriesAfterRemoval.size(), total - 4);
        // The remaining entries keep their number and time from the clip and are not counted anew,
        // so the gaps tell the user what was taken out.
        QCOMPARE(entriesAfterRemoval[0], QStringLiteral("1   (0.00 s)"));
        QCOMPARE(entriesAfterRemoval[1], QStringLiteral("5   (0.40 s)"));
        QCOMPARE(entriesAfterRemoval[2], QStringLiteral("6   (0.50 s)"));
        QCOMPARE(entriesAfterRemoval[3], QStringLiteral("8   (0.70 s)"));
        // After the removal the preview moves to the first frame that follows the removed range,
        // number 5.
        QVERIFY(QString::fromStdString(previewAfterRemoval).endsWith("/output-5.jpg"));
        QCOMPARE(selectedByCtrlA, total - 4);
        QCOMPARE(countAfterRefusal, countLeft);

        QCOMPARE(prompts.Texts(), (QStringList{"At least 1 frame must be left!", kDone}));
        // The time shown leaves out the time spent choosing.
        const QRegularExpressionMatch shown =
            QRegularExpression(QStringLiteral("^(\\d+):(\\d\\d) elapsed$")).match(finalTime);
        QVERIFY2(shown.hasMatch(), qPrintable(finalTime));
        const int64_t shownSeconds = shown.captured(1).toInt() * 60 + shown.captured(2).toInt();
        // For a run of 8000 ms with 6000 ms of choosing, at most 3 s may be shown. Had the
        // choosing been counted, the label would read about 8 s and fail.
        QVERIFY2(shownSeconds * 1000 <= runMs - choosingMs + 1000,
                 qPrintable(QStringLiteral("%1 shown, run %2 ms, choosing %3 ms")
                                .arg(finalTime)
                                .arg(runMs)
                                .arg(choosingMs)));
        // The frames left keep the play rate's delay of 20 hundredths of a second; a removed frame
        // does not lengthen the one before it.
        QCOMPARE(uitest::GifFrameDelays(output),
                 std::vector<int>(static_cast<size_t>(total - 4), 20));
        QVERIFY(uitest::ChildProcesses().empty());
        QCOMPARE(uitest::WorkFolders(m_strCache), QStringList());
    }

    void skinFollowsTheDesktopPalette_data() {
        QTest::addColumn<QPalette>("wanted");
        // Built from a button colour alone, this constructor works out the other colours from it,
        // which gives a light palette.
        QTest::newRow("light desktop") << QPalette(QColor(0xef, 0xef, 0xef));
        QTest::newRow("dark desktop") << DarkPalette();
    }

    void skinFollowsTheDesktopPalette() {
        QFETCH(QPalette, wanted);
        const CPaletteGuard guard;
        // Has to be set before the dialog is made, so that skin and controls start out with these
        // colours.
        QApplication::setPalette(wanted);
        // Roles the desktop leaves open come from the style.
        const QPalette palette = QApplication::palette();
        CKelvaraDlg dlg(test::BinaryDir(), LoadSkin(test::BinaryDir() + "/ui.smf"));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        const QImage shot = dlg.grab().toImage();
        // A point this close to the corner lies in the margin, where only the window's background
        // is drawn.
        QCOMPARE(shot.pixelColor(2, 2), palette.color(QPalette::Window));
        // "Generate GIF!" wears the desktop's accent colour, inside its border.
        const QRect generate = DialogControl(dlg, IDC_GENERATE)->geometry();
        // The offset steps over the button's border and stays clear of its centred text, so the
        // pixel shows the plain fill.
        QCOMPARE(shot.pixelColor(generate.topLeft() + QPoint(6, 4)),
                 palette.color(QPalette::Highlight));
        const QRect help = DialogControl(dlg, IDC_HELP_PAGE)->geometry();
        QCOMPARE(shot.pixelColor(help.topLeft() + QPoint(6, 4)), palette.color(QPalette::Button));
    }

    void focusIsVisibleOnEveryControl_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("dark");
        QTest::newRow("main window with the default skin") << QStringLiteral("main") << false;
        QTest::newRow("main window with the default skin, dark desktop")
            << QStringLiteral("main") << true;
        QTest::newRow("frame selection") << QStringLiteral("selection") << false;
        QTest::newRow("frame selection, dark desktop") << QStringLiteral("selection") << true;
    }

    // (The tab order itself, in reading order, is the layout test's.)
    void focusIsVisibleOnEveryControl() {
        QFETCH(QString, window);
        QFETCH(bool, dark);
        const CPaletteGuard guard;
        if (dark) QApplication::setPalette(DarkPalette());
        std::unique_ptr<QWidget> shown;
        if (window == QLatin1String("main")) {
            shown = std::make_unique<CKelvaraDlg>(test::BinaryDir(),
                                                  LoadSkin(test::BinaryDir() + "/ui.smf"));
        } else {
            // The list file and pictures are not there in the fresh scratch folder; only the
            // window's controls matter to this test.
            shown = std::make_unique<CSelectFrameDlg>(m_scratch->file("framelist.txt"),
                                                      m_scratch->file("output-%d.jpg"), 5, 10, 10);
        }
        shown->show();
        shown->activateWindow();
        // A widget has the keyboard focus only in the active window, so without this wait the
        // hasFocus() checks below could not hold.
        QVERIFY(QTest::qWaitForWindowActive(shown.get()));
        const std::vector<QWidget*> chain = TabChain(*shown);
        QVERIFY(chain.size() >= 5);
        // Tab goes round the chain; each control looks different while it has the focus than
        // when the focus has moved on (as a user moving with the keyboard sees it). A text
        // field's caret goes with the focus anyway: there the frame must show it.
        chain.front()->setFocus(Qt::TabFocusReason);
        for (size_t i = 0; i < chain.size(); ++i) {
            QWidget* control = chain[i];
            QTRY_VERIFY(control->hasFocus());
            const QImage focused = control->grab().toImage();
            // A time field takes Tab through its hours, minutes and seconds first.
            for (int press = 0; press < 4 && control->hasFocus(); ++press) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            QVERIFY(!control->hasFocus());
            const bool textField =
                qobject_cast<QLineEdit*>(control) || qobject_cast<QAbstractSpinBox*>(control);
            QVERIFY2(VisiblyDiffers(control->grab().toImage(), focused, textField),
                     qPrintable(QStringLiteral("%1 (%2) shows no focus")
                                    .arg(control->metaObject()->className())
                                    .arg(control->property("dialogId").toInt())));
            // Focus must go to the next control in the chain, and the remainder closes the ring:
            // with 5 controls, the one after index 4 is index 0.
            QCOMPARE(QApplication::focusWidget(), chain[(i + 1) % chain.size()]);
        }
    }
};

// Supplies main() with a QApplication, which the widgets need. The generated moc code is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(WindowsTest)
#include "windows_test.moc"
