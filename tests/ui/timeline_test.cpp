// The main window's preview and timeline with the real converter: trimming by handle and by
// field to a tenth of a second (and the tenths reaching the GIF), the pictures and the strip
// made in the background without leaving files, the aspect lock, a dropped file, a video named
// on the command line, and the folders and size remembered across a restart.
#include "ui/timeline.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"
#include "ui/kelvara_app.h"
#include "ui/kelvara_dlg.h"
#include "ui/resources.h"
#include "ui/time_edit.h"
#include "ui_test_support.h"

using namespace kelvara;
using uitest::CPromptRecorder;

namespace {

constexpr int kTimeoutMs = 120000;

void Click(const QWidget& dlg, int id) {
    QTest::mouseClick(DialogControl(dlg, id), Qt::LeftButton);
}

QString Text(const QWidget& dlg, int id) {
    if (auto* edit = DialogControlAs<QLineEdit>(dlg, id)) return edit->text();
    if (auto* picker = DialogControlAs<CTenthsTimeEdit>(dlg, id)) return picker->text();
    return QString();
}

// Types into a field as a user does: everything selected, then the keys.
void TypeInto(QWidget* field, const QString& text) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
}

// The files in the private folder other than the settings file and the probe's preview.
QStringList StrayFiles(const std::string& cache) {
    QStringList stray;
    const QDir folder(QString::fromStdString(uitest::ProgramTempFolder(cache)));
    for (const QString& name : folder.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (name != QLatin1String("kelvaraoption.ini") &&
            name != QLatin1String("kelvaratemp.jpg")) {
            stray << name;
        }
    }
    return stray;
}

// A clip whose every frame carries its own number in a bar code: ten blocks across the top
// sixth of the picture, block b white when bit b of the number is set. The blocks stay readable
// at the size of a strip's cell.
void MakeNumberedClip(const std::string& path, int seconds, const std::vector<std::string>& codec) {
    std::string filters = "drawbox=x=0:y=0:w=320:h=30:color=black:t=fill";
    for (int bit = 0; bit < 10; ++bit) {
        filters += ",drawbox=x=" + std::to_string(bit * 32 + 3) +
                   ":y=0:w=26:h=30:color=white:t=fill:enable='eq(mod(floor(n/" +
                   std::to_string(1 << bit) + "),2),1)'";
    }
    std::vector<std::string> args = {test::FfmpegPath(),
                                     "-v",
                                     "error",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc2=s=320x180:r=25:d=" + std::to_string(seconds),
                                     "-vf",
                                     filters};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(path);
    const test::CommandResult made = test::RunCommand(args);
    if (made.exitCode != 0) qFatal("cannot make %s: %s", path.c_str(), made.output.c_str());
}

// The frame number each cell of the strip shows (-1: no picture there, or a black one).
std::vector<int> StripFrameNumbers(const CTimeline& timeline) {
    std::vector<int> numbers;
    const QImage strip = timeline.Strip().toImage();
    const int cells = timeline.StripCells();
    if (cells < 1) return numbers;
    const int width = strip.width() / cells;
    for (int cell = 0; cell < cells; ++cell) {
        int64_t light = 0;
        for (int y = 0; y < strip.height(); ++y) {
            for (int x = cell * width; x < (cell + 1) * width; ++x) {
                const QRgb pixel = strip.pixel(x, y);
                light += qAlpha(pixel) ? qGray(pixel) : 0;
            }
        }
        if (light < int64_t{20} * width * strip.height()) {
            numbers.push_back(-1);
            continue;
        }
        int number = 0;
        for (int bit = 0; bit < 10; ++bit) {
            const QRgb pixel =
                strip.pixel(cell * width + (bit * 32 + 16) * width / 320, strip.height() / 12);
            if (qGray(pixel) > 128) number |= 1 << bit;
        }
        numbers.push_back(number);
    }
    return numbers;
}

}  // namespace

class TimelineTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ScratchDir> m_clips;
    std::string m_strClip;  // 4 s, 320x180
    std::unique_ptr<test::ScratchDir> m_scratch;
    std::string m_strCache;
    std::unique_ptr<CKelvaraDlg> m_typedDlg;  // the loaded window of typedTimes

    // Waits for the probe's box and for the timeline's pictures; true when the video loaded.
    bool WaitLoaded(CKelvaraDlg& dlg, CPromptRecorder& prompts) {
        if (!QTest::qWaitFor([&] { return !prompts.Boxes().empty(); }, kTimeoutMs)) return false;
        const bool loaded = prompts.Texts() == QStringList{"Source video loaded!"};
        prompts.Clear();
        return loaded && QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kTimeoutMs);
    }

    // Browses to `path`; `startPath` is where the open dialog started.
    bool Load(CKelvaraDlg& dlg, CPromptRecorder& prompts, const std::string& path,
              QString* startPath = nullptr) {
        prompts.QueueOpen(QString::fromStdString(path));
        Click(dlg, IDC_BROWSE);
        if (startPath && !prompts.FileRequests().empty()) {
            *startPath = prompts.FileRequests().back().startPath;
        }
        return WaitLoaded(dlg, prompts);
    }

  private slots:
    void initTestCase() {
        m_clips = std::make_unique<test::ScratchDir>();
        m_strClip = m_clips->file("holiday clip.mp4");
        test::MakeClip(m_strClip, 4, 320, 180);
    }

    void cleanupTestCase() { m_typedDlg.reset(); }

    void init() {
        m_scratch = std::make_unique<test::ScratchDir>();
        m_strCache = uitest::UseFreshCacheFolder(m_scratch->path());
    }

    void handlesFieldsAndPictures() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto* timeline = DialogControlAs<CTimeline>(dlg, IDC_TIMELINE);
        auto* picture = DialogControlAs<QLabel>(dlg, IDC_PICTURE);
        QVERIFY(Load(dlg, prompts, m_strClip));

        // The strip and the picture at the start came from the converter.
        QCOMPARE(timeline->Duration(), 40);
        QVERIFY(timeline->HasStrip());
        QVERIFY(!picture->pixmap().isNull());
        QCOMPARE(picture->pixmap().width() % 2, 0);
        const QImage first = picture->pixmap().toImage();

        // Dragging the start handle to the middle sets the start field to the tenth there and
        // shows the picture at that time.
        const int y = timeline->height() / 2;
        QTest::mousePress(timeline, Qt::LeftButton, {}, QPoint(timeline->XOfTenths(0), y));
        QTest::mouseMove(timeline, QPoint(timeline->XOfTenths(10), y));
        QTest::mouseMove(timeline, QPoint(timeline->XOfTenths(23), y));
        QTest::mouseRelease(timeline, Qt::LeftButton, {}, QPoint(timeline->XOfTenths(23), y));
        QCOMPARE(timeline->Start(), 23);
        QCOMPARE(Text(dlg, IDC_START_TIME), QStringLiteral("00:00:02.3"));
        QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kTimeoutMs));
        QVERIFY(picture->pixmap().toImage() != first);

        // The end handle cannot pass the start; it stops a tenth after it.
        const int endX = timeline->XOfTenths(40);
        QTest::mousePress(timeline, Qt::LeftButton, {}, QPoint(endX, y));
        QTest::mouseMove(timeline, QPoint(timeline->XOfTenths(5), y));
        QTest::mouseRelease(timeline, Qt::LeftButton, {}, QPoint(timeline->XOfTenths(5), y));
        QCOMPARE(timeline->End(), 24);
        QCOMPARE(Text(dlg, IDC_END_TIME), QStringLiteral("00:00:02.4"));

        // Typing a time moves its handle; the arrows step the tenths by a tenth.
        auto* end = DialogControlAs<CTenthsTimeEdit>(dlg, IDC_END_TIME);
        TypeInto(end, QStringLiteral("00:00:03.7"));
        QCOMPARE(end->Tenths(), 37);
        QCOMPARE(timeline->End(), 37);
        QTest::keyClick(end, Qt::Key_End);
        QTest::keyClick(end, Qt::Key_Up);
        QTest::keyClick(end, Qt::Key_Up);
        QCOMPARE(Text(dlg, IDC_END_TIME), QStringLiteral("00:00:03.9"));
        QCOMPARE(timeline->End(), 39);
        end->stepBy(5);  // no further than the video's end
        QCOMPARE(end->Tenths(), 40);

        // The keys move the handle dragged last (the end) by a tenth; Space switches handles.
        timeline->setFocus();
        QTest::keyClick(timeline, Qt::Key_Left);
        QCOMPARE(timeline->End(), 39);
        QTest::keyClick(timeline, Qt::Key_Space);
        QTest::keyClick(timeline, Qt::Key_Left);
        QCOMPARE(Text(dlg, IDC_START_TIME), QStringLiteral("00:00:02.2"));

        // A larger window: the converter makes the picture and the strip again at the sizes
        // the preview and the timeline now have.
        QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kTimeoutMs));
        const QSize pictureBefore = picture->pixmap().size();
        const int stripBefore = timeline->Strip().width();
        QVERIFY(stripBefore >= timeline->width() - 8);
        dlg.resize(dlg.size() + QSize(300, 240));
        QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kTimeoutMs));
        const QSize pictureAfter = picture->pixmap().size();
        const QRect room = picture->contentsRect();
        QVERIFY2(pictureAfter.width() > pictureBefore.width() &&
                     pictureAfter.height() > pictureBefore.height(),
                 qPrintable(
                     QStringLiteral("%1x%2").arg(pictureAfter.width()).arg(pictureAfter.height())));
        QVERIFY(pictureAfter.width() <= room.width() && pictureAfter.height() <= room.height());
        QVERIFY(pictureAfter.width() >= room.width() - 2 ||
                pictureAfter.height() >= room.height() - 2);
        QVERIFY(timeline->Strip().width() > stripBefore);
        QVERIFY(timeline->Strip().width() >= timeline->width() - 8);

        QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kTimeoutMs));
        QVERIFY(uitest::ChildProcesses().empty());
        QCOMPARE(StrayFiles(m_strCache), QStringList());
    }

    // A time typed as people type it: seconds, m:ss, h:mm:ss, each with an optional tenth. One
    // Tab leaves the field and sets its text right; a text that is no time is said to be none
    // and the field keeps its time.
    void typedTimes_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("tenths");  // -1: not a time, the end stays at 3 s
        QTest::newRow("seconds") << "2" << 20;
        QTest::newRow("seconds and a tenth") << "2.5" << 25;
        QTest::newRow("a decimal comma") << "1,7" << 17;
        QTest::newRow("hundredths, rounded") << " 3.25 " << 33;
        QTest::newRow("m:ss") << "0:03" << 30;
        QTest::newRow("m:ss.d") << "0:01.2" << 12;
        QTest::newRow("h:mm:ss") << "0:00:01" << 10;
        QTest::newRow("as the field shows it") << "00:00:03.7" << 37;
        QTest::newRow("beyond the video: its end") << "9" << 40;
        QTest::newRow("words") << "abc" << -1;
        QTest::newRow("75 seconds after a colon") << "1:75" << -1;
        QTest::newRow("two points") << "1.2.3" << -1;
        QTest::newRow("nothing") << "" << -2;  // -2: no time, and nothing said
    }

    void typedTimes() {
        QFETCH(QString, typed);
        QFETCH(int, tenths);
        CPromptRecorder prompts;
        if (!m_typedDlg) {  // one loaded window serves every row
            m_typedDlg = std::make_unique<CKelvaraDlg>(test::BinaryDir());
            m_typedDlg->show();
            QVERIFY(QTest::qWaitForWindowActive(m_typedDlg.get()));
            QVERIFY(Load(*m_typedDlg, prompts, m_strClip));
        }
        CKelvaraDlg& dlg = *m_typedDlg;
        auto* end = DialogControlAs<CTenthsTimeEdit>(dlg, IDC_END_TIME);
        auto* timeline = DialogControlAs<CTimeline>(dlg, IDC_TIMELINE);
        end->SetTenths(30);

        TypeInto(end, typed);
        QTest::keyClick(end, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), DialogControl(dlg, IDC_HEIGHT));
        const int expected = tenths < 0 ? 30 : tenths;
        QCOMPARE(end->Tenths(), expected);
        QCOMPARE(end->text(), TimeFieldText(expected));
        QCOMPARE(timeline->End(), expected);
        if (tenths == -1) {
            QTRY_COMPARE(prompts.Boxes().size(), size_t(1));
            QCOMPARE(prompts.Boxes()[0].text,
                     QStringLiteral("\"%1\" is not a time for the End Time.\n\nType seconds "
                                    "(12.5), minutes and seconds (1:05) or hours, minutes and "
                                    "seconds (1:02:03.4).")
                         .arg(typed));
            QCOMPARE(prompts.Boxes()[0].caption, QStringLiteral("Warning"));
        } else {
            QTest::qWait(50);
            QVERIFY(prompts.Boxes().empty());
        }
    }

    // 00:00:00.5 to 00:00:01.7 at 10 frames a second is 12 frames; whole seconds would give 10
    // or 20.
    void tenthsReachTheGif() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        dlg.show();
        QVERIFY(Load(dlg, prompts, m_strClip));
        DialogControlAs<QCheckBox>(dlg, IDC_SELECT_FRAMES)->setChecked(false);
        TypeInto(DialogControl(dlg, IDC_START_TIME), QStringLiteral("00:00:00.5"));
        TypeInto(DialogControl(dlg, IDC_END_TIME), QStringLiteral("00:00:01.7"));
        const std::string output = m_scratch->file("out.gif");
        prompts.QueueSave(QString::fromStdString(output));
        Click(dlg, IDC_GENERATE);
        QVERIFY(QTest::qWaitFor([&] { return test::FileExists(output) && !dlg.BackgroundBusy(); },
                                kTimeoutMs));
        QCOMPARE(test::DecodeGifWithFfmpeg(output).frames.size(), size_t(12));
        QCOMPARE(StrayFiles(m_strCache), QStringList());
    }

    // "Estimated size: about 3.4 MB" / "about 345 kB" as bytes; 0 when the label says none.
    static double EstimatedBytes(const QString& label) {
        static const QRegularExpression pattern(
            QStringLiteral("^Estimated size: about ([0-9.]+) (kB|MB)$"));
        const QRegularExpressionMatch match = pattern.match(label);
        if (!match.hasMatch()) return 0;
        return match.captured(1).toDouble() * (match.captured(2) == "MB" ? 1e6 : 1e3);
    }

    // The label follows the settings shortly after they change, and lands within a quarter of
    // the size the run then writes.
    void estimateFollowsTheSettings() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        dlg.show();
        auto* label = DialogControlAs<QLabel>(dlg, IDC_ESTIMATE);
        QCOMPARE(label->text(), QString());
        QVERIFY(Load(dlg, prompts, m_strClip));
        const double whole = EstimatedBytes(label->text());
        QVERIFY2(whole > 0, qPrintable(label->text()));

        DialogControlAs<QCheckBox>(dlg, IDC_SELECT_FRAMES)->setChecked(false);
        TypeInto(DialogControl(dlg, IDC_WIDTH), QStringLiteral("160"));
        TypeInto(DialogControl(dlg, IDC_END_TIME), QStringLiteral("00:00:02.5"));
        QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kTimeoutMs));
        const double estimate = EstimatedBytes(label->text());
        QVERIFY2(estimate > 0 && estimate < whole / 2, qPrintable(label->text()));

        const std::string output = m_scratch->file("estimated.gif");
        prompts.QueueSave(QString::fromStdString(output));
        Click(dlg, IDC_GENERATE);
        QVERIFY(QTest::qWaitFor([&] { return test::FileExists(output); }, kTimeoutMs));
        const double real = static_cast<double>(std::filesystem::file_size(output));
        QVERIFY2(estimate > real * 0.75 && estimate < real * 1.25,
                 qPrintable(QStringLiteral("%1 estimated, %2 written").arg(estimate).arg(real)));

        // "Smaller file" and the size budget reach the estimate: the smallest level is estimated
        // below the normal file; a budget below it names the size it would choose, and one no
        // size meets says so.
        DialogControlAs<QComboBox>(dlg, IDC_SMALLER)->setCurrentIndex(2);
        QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kTimeoutMs));
        const double smaller = EstimatedBytes(label->text());
        QVERIFY2(smaller > 0 && smaller < estimate, qPrintable(label->text()));
        TypeInto(DialogControl(dlg, IDC_MAX_SIZE), QString::number(smaller * 0.8 / 1e6, 'f', 3));
        QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kTimeoutMs));
        QVERIFY2(
            QRegularExpression(QStringLiteral("^Estimated size: about [0-9.]+ kB at [0-9]+x[0-9]+ "
                                              "\\(at most [0-9.]+ kB\\)$"))
                .match(label->text())
                .hasMatch(),
            qPrintable(label->text()));
        TypeInto(DialogControl(dlg, IDC_MAX_SIZE), QStringLiteral("0.001"));
        QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kTimeoutMs));
        QVERIFY2(label->text().startsWith(QStringLiteral("Estimated size: over 1 kB even at 64x")),
                 qPrintable(label->text()));
        TypeInto(DialogControl(dlg, IDC_MAX_SIZE), QString());
        DialogControlAs<QComboBox>(dlg, IDC_SMALLER)->setCurrentIndex(0);

        // Settings the checks refuse get no estimate.
        TypeInto(DialogControl(dlg, IDC_WIDTH), QStringLiteral("0"));
        QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kTimeoutMs));
        QCOMPARE(label->text(), QString());
        QVERIFY(uitest::ChildProcesses().empty());
        QCOMPARE(StrayFiles(m_strCache), QStringList());
    }

    // Dragging a handle changes the stretch as typing does: the estimate is redone for it. While
    // the new picture is being made the preview marks the one it shows as out of date.
    void draggingAHandleRedoesTheEstimateAndMarksThePreview() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto* timeline = DialogControlAs<CTimeline>(dlg, IDC_TIMELINE);
        auto* label = DialogControlAs<QLabel>(dlg, IDC_ESTIMATE);
        auto* picture = DialogControlAs<QLabel>(dlg, IDC_PICTURE);
        QVERIFY(Load(dlg, prompts, m_strClip));
        const QString wholeText = label->text();
        const double whole = EstimatedBytes(wholeText);
        QVERIFY2(whole > 0, qPrintable(wholeText));
        QVERIFY(!dlg.PictureUpdating());
        const QImage first = picture->pixmap().toImage();

        const int y = timeline->height() / 2;
        QTest::mousePress(timeline, Qt::LeftButton, {}, QPoint(timeline->XOfTenths(0), y));
        for (const int32_t at : {5, 10, 15, 20}) {
            QTest::mouseMove(timeline, QPoint(timeline->XOfTenths(at), y));
        }
        QTest::mouseRelease(timeline, Qt::LeftButton, {}, QPoint(timeline->XOfTenths(20), y));
        QCOMPARE(timeline->Start(), 20);
        // The old figure is gone at once; the old picture shows, marked, until the new one comes.
        QVERIFY(label->text() != wholeText);
        QVERIFY(dlg.PictureUpdating());
        QVERIFY(picture->pixmap().toImage() != first);

        QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kTimeoutMs));
        QVERIFY(!dlg.PictureUpdating());
        const double half = EstimatedBytes(label->text());
        QVERIFY2(half > whole * 0.3 && half < whole * 0.7,
                 qPrintable(QStringLiteral("%1, then %2").arg(wholeText, label->text())));

        // The keys move the handle too, and the estimate follows them as well.
        timeline->setFocus();
        QTest::keyClick(timeline, Qt::Key_Home);
        QCOMPARE(timeline->Start(), 0);
        QVERIFY(label->text().isEmpty() || label->text() == QStringLiteral("Estimated size: ..."));
        QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kTimeoutMs));
        QCOMPARE(label->text(), wholeText);
        QVERIFY(uitest::ChildProcesses().empty());
        QCOMPARE(StrayFiles(m_strCache), QStringList());
    }

    // Every cell of the strip shows a picture from its own part of the video: none black, none
    // the same as another's, whether the key frames are sparse or there is only the first.
    void stripCellsShowTheirOwnTimes_data() {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QStringList>("codec");
        QTest::newRow("x264, key frames 10 s apart")
            << 20 << QStringList{"-c:v",          "libx264", "-g",       "250",
                                 "-sc_threshold", "0",       "-pix_fmt", "yuv420p"};
        QTest::newRow("x264, one key frame")
            << 5 << QStringList{"-c:v",          "libx264", "-g",       "1000",
                                "-sc_threshold", "0",       "-pix_fmt", "yuv420p"};
        QTest::newRow("WebM, one key frame")
            << 5 << QStringList{"-c:v", "libvpx",    "-g",       "1000",      "-b:v",
                                "1M",   "-deadline", "realtime", "-cpu-used", "8"};
    }

    void stripCellsShowTheirOwnTimes() {
        QFETCH(int, seconds);
        QFETCH(QStringList, codec);
        std::vector<std::string> codecArgs;
        for (const QString& arg : codec) codecArgs.push_back(arg.toStdString());
        const bool webm = codec.contains(QStringLiteral("libvpx"));
        const std::string clip = m_scratch->file(webm ? "numbered.webm" : "numbered.mp4");
        MakeNumberedClip(clip, seconds, codecArgs);

        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto* timeline = DialogControlAs<CTimeline>(dlg, IDC_TIMELINE);
        QVERIFY(Load(dlg, prompts, clip));
        const std::vector<int> numbers = StripFrameNumbers(*timeline);
        const int cells = timeline->StripCells();
        QVERIFY(cells >= 4);
        QCOMPARE(numbers.size(), size_t(cells));
        QStringList shown;
        for (const int number : numbers) shown << QString::number(number);
        const QString all = shown.join(QLatin1Char(' '));
        // Frame k is shown at k / 25 s; cell c stands for the c-th of `cells` equal parts.
        for (int cell = 0; cell < cells; ++cell) {
            const int number = numbers[static_cast<size_t>(cell)];
            QVERIFY2(number >= 0, qPrintable(all));
            const double at = number / 25.0;
            const double span = seconds / double(cells);
            QVERIFY2(at >= cell * span - 0.05 && at < (cell + 1) * span + 0.05,
                     qPrintable(QStringLiteral("cell %1: %2").arg(cell).arg(all)));
        }
        QCOMPARE(std::set<int>(numbers.begin(), numbers.end()).size(), size_t(cells));
        QVERIFY(uitest::ChildProcesses().empty());
        QCOMPARE(StrayFiles(m_strCache), QStringList());
    }

    void aspectLock() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        dlg.show();
        auto* lock = DialogControlAs<QCheckBox>(dlg, IDC_ASPECT_LOCK);
        QVERIFY(lock->isChecked());
        QVERIFY(Load(dlg, prompts, m_strClip));
        QLineEdit* width = DialogControlAs<QLineEdit>(dlg, IDC_WIDTH);
        QLineEdit* height = DialogControlAs<QLineEdit>(dlg, IDC_HEIGHT);

        struct Case {
            QLineEdit* typed;
            const char* text;
            QLineEdit* other;
            const char* expected;
        };
        // 320x180: 16:9; the other side is the nearest even value.
        for (const Case& c : {Case{width, "160", height, "90"}, Case{width, "100", height, "56"},
                              Case{height, "45", width, "80"}, Case{height, "1", width, "2"}}) {
            TypeInto(c.typed, QString::fromLatin1(c.text));
            QCOMPARE(c.other->text(), QString::fromLatin1(c.expected));
        }
        // Unlocked, the sides are free.
        QTest::mouseClick(lock, Qt::LeftButton);
        QVERIFY(!lock->isChecked());
        TypeInto(width, QStringLiteral("200"));
        QCOMPARE(height->text(), QStringLiteral("1"));
    }

    void aDroppedFileLoads() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(m_strClip))});
        const QPoint at = dlg.rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &drop);
        QVERIFY(WaitLoaded(dlg, prompts));
        QCOMPARE(Text(dlg, IDC_SOURCE), QString::fromStdString(m_strClip));

        // Two files, or something that is not a local file, are not taken.
        QMimeData two;
        two.setUrls({QUrl::fromLocalFile("/a.mp4"), QUrl::fromLocalFile("/b.mp4")});
        QMimeData remote;
        remote.setUrls({QUrl(QStringLiteral("https://example.org/a.mp4"))});
        for (QMimeData* refused : {&two, &remote}) {
            QDragEnterEvent refusedEnter(at, Qt::CopyAction, refused, Qt::LeftButton,
                                         Qt::NoModifier);
            refusedEnter.setAccepted(false);
            QApplication::sendEvent(&dlg, &refusedEnter);
            QVERIFY(!refusedEnter.isAccepted());
        }
    }

    // `kelvara VIDEO`: the window opens with the video loaded, the path taken from the current
    // folder when it is relative.
    void aVideoOnTheCommandLine() {
        CPromptRecorder prompts;
        QString loadedSource;
        uitest::CShowWatcher watcher("CKelvaraDlg", [&](QWidget* window) {
            auto* dlg = static_cast<CKelvaraDlg*>(window);
            if (WaitLoaded(*dlg, prompts)) loadedSource = Text(*dlg, IDC_SOURCE);
            dlg->reject();
        });
        const QString before = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(m_clips->path()));
        CKelvaraApp kelvara(test::BinaryDir());
        const int status = kelvara.InitInstance(QStringLiteral("holiday clip.mp4"));
        QDir::setCurrent(before);
        QCOMPARE(status, 0);
        QCOMPARE(watcher.Shown(), 1);
        QCOMPARE(loadedSource, QString::fromStdString(m_strClip));
        QVERIFY(uitest::ChildProcesses().empty());
        QCOMPARE(StrayFiles(m_strCache), QStringList());
    }

    // Browse starts where the last video came from; Save As suggests "<video name>.gif" in the
    // video's folder, then in the folder saved to last; the size choice comes back for the next
    // video. All of it survives a restart.
    void foldersAndSizeAreRemembered() {
        const QString clipFolder = QString::fromStdString(m_clips->path());
        const std::string saveFolder = m_scratch->file("gifs");
        std::filesystem::create_directories(saveFolder);
        {
            CPromptRecorder prompts;
            CKelvaraDlg dlg(test::BinaryDir());
            dlg.show();
            QString startPath = QStringLiteral("not asked");
            QVERIFY(Load(dlg, prompts, m_strClip, &startPath));
            QCOMPARE(startPath, QString());
            DialogControlAs<QCheckBox>(dlg, IDC_SELECT_FRAMES)->setChecked(false);
            TypeInto(DialogControl(dlg, IDC_WIDTH), QStringLiteral("160"));
            TypeInto(DialogControl(dlg, IDC_END_TIME), QStringLiteral("00:00:00.4"));
            const std::string output = saveFolder + "/first.gif";
            prompts.QueueSave(QString::fromStdString(output));
            Click(dlg, IDC_GENERATE);
            QVERIFY(!prompts.FileRequests().empty());
            QCOMPARE(prompts.FileRequests().back().startPath,
                     QDir(clipFolder).filePath(QStringLiteral("holiday clip.gif")));
            QVERIFY(QTest::qWaitFor([&] { return test::FileExists(output); }, kTimeoutMs));
            QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kTimeoutMs));
            dlg.reject();
        }
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        dlg.show();
        QString startPath;
        QVERIFY(Load(dlg, prompts, m_strClip, &startPath));
        QCOMPARE(QDir::cleanPath(startPath), QDir::cleanPath(clipFolder));
        QCOMPARE(Text(dlg, IDC_WIDTH), QStringLiteral("160"));
        QCOMPARE(Text(dlg, IDC_HEIGHT), QStringLiteral("90"));
        Click(dlg, IDC_GENERATE);  // the save dialog is cancelled
        QVERIFY(!prompts.FileRequests().empty());
        QCOMPARE(
            prompts.FileRequests().back().startPath,
            QDir(QString::fromStdString(saveFolder)).filePath(QStringLiteral("holiday clip.gif")));
        // Reset still gives the video's own size.
        Click(dlg, IDC_RESET);
        QCOMPARE(Text(dlg, IDC_WIDTH), QStringLiteral("320"));
    }
};

QTEST_MAIN(TimelineTest)
#include "timeline_test.moc"
