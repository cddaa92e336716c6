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

}  // namespace

class TimelineTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ScratchDir> m_clips;
    std::string m_strClip;  // 4 s, 320x180
    std::unique_ptr<test::ScratchDir> m_scratch;
    std::string m_strCache;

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
        end->setCurrentSection(QDateTimeEdit::MSecSection);
        end->stepBy(2);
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
        // below the normal file; a budget below it names the size (and the default encoding's
        // quality, when it lowers that instead) it would choose, and one no size meets says so.
        DialogControlAs<QComboBox>(dlg, IDC_SMALLER)->setCurrentIndex(2);
        QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kTimeoutMs));
        const double smaller = EstimatedBytes(label->text());
        QVERIFY2(smaller > 0 && smaller < estimate, qPrintable(label->text()));
        TypeInto(DialogControl(dlg, IDC_MAX_SIZE), QString::number(smaller * 0.8 / 1e6, 'f', 3));
        QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kTimeoutMs));
        QVERIFY2(
            QRegularExpression(QStringLiteral("^Estimated size: about [0-9.]+ kB at [0-9]+x[0-9]+"
                                              "(, quality [0-9]+)? \\(at most [0-9.]+ kB\\)$"))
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
