// The main window's controls for how the stretch plays and what is done to its pictures, with
// the real converter: the speed, the direction and what the window says the GIF will do, the
// crop on the preview and in its fields, the caption; their refusals at "Generate GIF!", the
// choices kept across a restart (a settings file from before them loads with their defaults),
// and the runs they make.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>
#include <numeric>

#include "platform/paths.h"
#include "test_support.h"
#include "ui/crop_picture.h"
#include "ui/kelvara_dlg.h"
#include "ui/resources.h"
#include "ui/timeline.h"
#include "ui_test_support.h"

using namespace kelvara;
using uitest::CPromptRecorder;

namespace {

constexpr int kTimeoutMs = 60000;

QString Text(const QWidget& dlg, int id) {
    if (auto* edit = DialogControlAs<QLineEdit>(dlg, id)) return edit->text();
    if (auto* label = DialogControlAs<QLabel>(dlg, id)) return label->text();
    if (auto* combo = DialogControlAs<QComboBox>(dlg, id)) return combo->currentText();
    return QString();
}

void SetText(const QWidget& dlg, int id, const QString& text) {
    DialogControlAs<QLineEdit>(dlg, id)->setText(text);
}

void Click(const QWidget& dlg, int id) {
    QTest::mouseClick(DialogControl(dlg, id), Qt::LeftButton);
}

}  // namespace

class EditsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ScratchDir> m_clips;
    std::string m_strClip;  // 3 s, 160x120, 25 a second
    std::unique_ptr<test::ScratchDir> m_scratch;
    std::string m_strCache;

    std::string OptionFile() const {
        return uitest::ProgramTempFolder(m_strCache) + "kelvaraoption.ini";
    }

  private slots:
    void initTestCase() {
        m_clips = std::make_unique<test::ScratchDir>();
        m_strClip = m_clips->file("clip.mp4");
        test::MakeClip(m_strClip, 3, 160, 120);
    }

    void init() {
        m_scratch = std::make_unique<test::ScratchDir>();
        m_strCache = uitest::UseFreshCacheFolder(m_scratch->path());
    }

    // The window says what the GIF will do at the rates and speed it holds, as they change.
    void theNoteFollowsTheRatesAndTheSpeed() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        QCOMPARE(Text(dlg, IDC_SPEED), QStringLiteral("1"));
        QCOMPARE(Text(dlg, IDC_PLAY_NOTE), QStringLiteral("The GIF plays 10 frames a second."));
        QVERIFY(uitest::LoadSource(dlg, prompts, m_strClip));
        QCOMPARE(Text(dlg, IDC_PLAY_NOTE),
                 QStringLiteral("The GIF plays 10 frames a second and lasts 3.0 s."));
        SetText(dlg, IDC_SPEED, "2");
        QCOMPARE(Text(dlg, IDC_PLAY_NOTE),
                 QStringLiteral("The GIF plays 20 frames a second and lasts 1.5 s."));
        DialogControlAs<QComboBox>(dlg, IDC_GRAB_FPS)->setCurrentText("40");
        QCOMPARE(Text(dlg, IDC_PLAY_NOTE),
                 QStringLiteral("The GIF plays 50 frames a second, leaving out frames evenly (80 "
                                "asked), and lasts 1.5 s."));
        // A bounce plays the way back too: 75 frames kept, 148 played.
        auto* direction = DialogControlAs<QComboBox>(dlg, IDC_DIRECTION);
        QCOMPARE(direction->count(), 3);
        QCOMPARE(direction->itemText(0), QStringLiteral("Forward"));
        QCOMPARE(direction->itemText(1), QStringLiteral("Reverse"));
        QCOMPARE(direction->itemText(2), QStringLiteral("Bounce"));
        QCOMPARE(direction->currentText(), QStringLiteral("Forward"));
        direction->setCurrentText("Bounce");
        QCOMPARE(Text(dlg, IDC_PLAY_NOTE),
                 QStringLiteral("The GIF plays 50 frames a second, leaving out frames evenly (80 "
                                "asked), and lasts 3.0 s."));
        // A speed that does not read says nothing, and is refused at "Generate GIF!" before
        // anything is asked.
        SetText(dlg, IDC_SPEED, "4,5");
        QCOMPARE(Text(dlg, IDC_PLAY_NOTE), QString());
        prompts.Clear();
        Click(dlg, IDC_GENERATE);
        QCOMPARE(
            prompts.Texts(),
            QStringList{"Speed should be a number from 0.25 to 4, with at most two decimals!"});
        QVERIFY(prompts.FileRequests().empty());
        QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kTimeoutMs));
    }

    // The speed and the direction are kept with the other choices; a file from before them
    // gives speed 1, forward.
    void theChoicesAreKeptAndOldFilesGiveTheDefaults() {
        QVERIFY(!TempFolder().empty());  // makes the private folder
        test::WriteText(OptionFile(), "[Option]\r\nGrabFPS=12\r\nPlayFPS=0\r\n");
        {
            CKelvaraDlg dlg(test::BinaryDir());
            QCOMPARE(Text(dlg, IDC_GRAB_FPS), QStringLiteral("12"));
            QCOMPARE(Text(dlg, IDC_SPEED), QStringLiteral("1"));
            QCOMPARE(Text(dlg, IDC_DIRECTION), QStringLiteral("Forward"));
            SetText(dlg, IDC_SPEED, "0.75");
            DialogControlAs<QComboBox>(dlg, IDC_DIRECTION)->setCurrentText("Reverse");
            dlg.reject();
        }
        const std::string saved = test::ReadText(OptionFile());
        QVERIFY2(saved.find("\r\nSpeed=75\r\nDirection=1\r\n") != std::string::npos, saved.c_str());
        CKelvaraDlg dlg(test::BinaryDir());
        QCOMPARE(Text(dlg, IDC_SPEED), QStringLiteral("0.75"));
        QCOMPARE(Text(dlg, IDC_DIRECTION), QStringLiteral("Reverse"));
    }

    // A bounce from the one extraction: the frame selection lists the frames in the order they
    // play, one entry of a frame can go while the other stays, and the GIF holds what is left.
    void theFrameSelectionShowsTheOrderTheyPlay() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        dlg.show();
        QVERIFY(uitest::LoadSource(dlg, prompts, m_strClip));
        DialogControlAs<QCheckBox>(dlg, IDC_SELECT_FRAMES)->setChecked(true);
        DialogControlAs<QComboBox>(dlg, IDC_DIRECTION)->setCurrentText("Bounce");
        QStringList entries;
        QString count;
        uitest::CShowWatcher selectWatcher("CSelectFrameDlg", [&](QWidget* window) {
            auto* list = DialogControlAs<QListWidget>(*window, IDC_FRAME_LIST);
            for (int row = 0; row < list->count(); ++row) entries << list->item(row)->text();
            list->setCurrentRow(31);  // frame 28 on the way back
            Click(*window, IDC_REMOVE);
            count = DialogControlAs<QLabel>(*window, IDC_FRAME_COUNT)->text();
            Click(*window, IDOK);
        });
        const std::string output = m_scratch->file("bounce.gif");
        prompts.QueueSave(QString::fromStdString(output));
        prompts.Answer("Done! Open it now?", QMessageBox::No);
        Click(dlg, IDC_GENERATE);
        QVERIFY(QTest::qWaitFor([&] { return prompts.HasBox("Done! Open it now?"); }, kTimeoutMs));
        QCOMPARE(entries.size(), 58);
        QCOMPARE(entries[0], QStringLiteral("1   (0.00 s)"));
        QCOMPARE(entries[29], QStringLiteral("30   (2.90 s)"));
        QCOMPARE(entries[30], QStringLiteral("29   (2.80 s)"));
        QCOMPARE(entries[57], QStringLiteral("2   (0.10 s)"));
        QCOMPARE(count, QStringLiteral("Frame list (57 remained / 58 total)"));
        QCOMPARE(uitest::GifFrameDelays(output).size(), size_t(57));
        QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kTimeoutMs));
    }

    // The crop: dragged on the preview by a corner or from inside, typed in its fields, kept
    // to proportions, reset; the output size starts at the crop's and Keep proportions follows
    // it; a crop that cannot be made is refused; the run makes the GIF of that part.
    void theCropIsDraggedOrTypedAndTheSizeFollows() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QVERIFY(uitest::LoadSource(dlg, prompts, m_strClip));
        auto* picture = DialogControlAs<CCropPicture>(dlg, IDC_PICTURE);
        QVERIFY(picture);
        QVERIFY(!picture->pixmap().isNull());
        const auto fields = [&] {
            return QStringList{Text(dlg, IDC_CROP_X), Text(dlg, IDC_CROP_Y),
                               Text(dlg, IDC_CROP_WIDTH), Text(dlg, IDC_CROP_HEIGHT)};
        };
        const auto output = [&] { return Text(dlg, IDC_WIDTH) + "x" + Text(dlg, IDC_HEIGHT); };
        QCOMPARE(fields(), (QStringList{"0", "0", "160", "120"}));
        QCOMPARE(Text(dlg, IDC_CROP_RATIO), QStringLiteral("Free"));

        // The bottom right corner dragged to the middle of the picture: the top left quarter.
        QTest::mousePress(picture, Qt::LeftButton, {}, picture->CropInControl().bottomRight());
        QTest::mouseMove(picture, picture->ToControl(100, 100));
        QTest::mouseMove(picture, picture->ToControl(80, 60));
        QTest::mouseRelease(picture, Qt::LeftButton, {}, picture->ToControl(80, 60));
        QCOMPARE(fields(), (QStringList{"0", "0", "80", "60"}));
        QCOMPARE(output(), QStringLiteral("80x60"));
        // Moved from inside: the size stays, and it stops at the picture's edge.
        QTest::mousePress(picture, Qt::LeftButton, {}, picture->ToControl(40, 30));
        QTest::mouseMove(picture, picture->ToControl(70, 40));
        QTest::mouseMove(picture, picture->ToControl(200, 40));
        QTest::mouseRelease(picture, Qt::LeftButton, {}, picture->ToControl(200, 40));
        QCOMPARE(fields(), (QStringList{"80", "10", "80", "60"}));
        QCOMPARE(output(), QStringLiteral("80x60"));

        // Typed: the preview follows, the output starts at the nearest even size.
        DialogControlAs<QLineEdit>(dlg, IDC_CROP_X)->selectAll();
        QTest::keyClicks(DialogControl(dlg, IDC_CROP_X), "20");
        QTest::keyClick(DialogControl(dlg, IDC_CROP_WIDTH), Qt::Key_Backspace);
        QTest::keyClicks(DialogControl(dlg, IDC_CROP_WIDTH), "1");
        QCOMPARE(fields(), (QStringList{"20", "10", "81", "60"}));
        QCOMPARE(picture->Crop().x, 20);
        QCOMPARE(picture->Crop().width, 81);
        QCOMPARE(output(), QStringLiteral("80x60"));
        // Keep proportions follows the crop's: 81 x 60 at 40 wide is 30 high.
        DialogControlAs<QLineEdit>(dlg, IDC_WIDTH)->selectAll();
        QTest::keyClicks(DialogControl(dlg, IDC_WIDTH), "40");
        QCOMPARE(output(), QStringLiteral("40x30"));

        // Kept to 1:1: the largest square inside, about its middle; a corner keeps it square.
        DialogControlAs<QComboBox>(dlg, IDC_CROP_RATIO)->setCurrentText("1:1");
        QCOMPARE(fields(), (QStringList{"30", "10", "60", "60"}));
        QCOMPARE(output(), QStringLiteral("60x60"));
        // Pulled up and left by its corner: as large as the room above the bottom edge allows.
        QTest::mousePress(picture, Qt::LeftButton, {}, picture->CropInControl().topLeft());
        QTest::mouseMove(picture, picture->ToControl(10, 0));
        QTest::mouseRelease(picture, Qt::LeftButton, {}, picture->ToControl(10, 0));
        QCOMPARE(fields(), (QStringList{"20", "0", "70", "70"}));

        // A crop outside the picture is refused at "Generate GIF!" before anything is asked.
        DialogControlAs<QLineEdit>(dlg, IDC_CROP_X)->selectAll();
        QTest::keyClicks(DialogControl(dlg, IDC_CROP_X), "100");
        prompts.Clear();
        Click(dlg, IDC_GENERATE);
        QCOMPARE(prompts.Texts(),
                 QStringList{"The crop 70x70+100+0 reaches outside the picture (160x120)!"});
        QVERIFY(prompts.FileRequests().empty());

        // Reset Crop: the whole picture, free, at the video's size.
        Click(dlg, IDC_CROP_RESET);
        QCOMPARE(fields(), (QStringList{"0", "0", "160", "120"}));
        QCOMPARE(Text(dlg, IDC_CROP_RATIO), QStringLiteral("Free"));
        QCOMPARE(output(), QStringLiteral("160x120"));

        // The run makes the GIF of the part kept, at its size; the timeline shows that part.
        DialogControlAs<QCheckBox>(dlg, IDC_SELECT_FRAMES)->setChecked(false);
        for (const auto& [id, text] :
             {std::pair{IDC_CROP_X, "10"}, std::pair{IDC_CROP_Y, "20"},
              std::pair{IDC_CROP_WIDTH, "50"}, std::pair{IDC_CROP_HEIGHT, "50"}}) {
            DialogControlAs<QLineEdit>(dlg, id)->selectAll();
            QTest::keyClicks(DialogControl(dlg, id), text);
        }
        QCOMPARE(output(), QStringLiteral("50x50"));
        QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kTimeoutMs));
        const QPixmap strip = DialogControlAs<CTimeline>(dlg, IDC_TIMELINE)->Strip();
        QVERIFY(!strip.isNull());
        QCOMPARE(strip.width() % strip.height(), 0);  // square pictures
        const std::string gif = m_scratch->file("crop.gif");
        prompts.QueueSave(QString::fromStdString(gif));
        prompts.Answer("Done! Open it now?", QMessageBox::No);
        Click(dlg, IDC_GENERATE);
        QVERIFY(QTest::qWaitFor([&] { return prompts.HasBox("Done! Open it now?"); }, kTimeoutMs));
        const test::DecodedGif made = test::DecodeGifWithFfmpeg(gif);
        QCOMPARE(made.width, 50);
        QCOMPARE(made.height, 50);
        QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kTimeoutMs));
    }

    // The caption: several lines typed in its field (Enter breaks the line, Tab moves on), at
    // the top or the bottom; its place is kept, its text is the GIF's own; a run draws it
    // where it was asked, and one too tall for the picture is refused.
    void theCaptionIsTypedAndDrawnWhereChosen() {
        CPromptRecorder prompts;
        auto dlg = std::make_unique<CKelvaraDlg>(test::BinaryDir());
        dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
        QVERIFY(uitest::LoadSource(*dlg, prompts, m_strClip));
        DialogControlAs<QCheckBox>(*dlg, IDC_SELECT_FRAMES)->setChecked(false);
        auto* caption = DialogControlAs<QPlainTextEdit>(*dlg, IDC_CAPTION);
        auto* position = DialogControlAs<QComboBox>(*dlg, IDC_CAPTION_POSITION);
        QCOMPARE(caption->toPlainText(), QString());
        QCOMPARE(position->count(), 2);
        QCOMPARE(position->itemText(0), QStringLiteral("Bottom"));
        QCOMPARE(position->itemText(1), QStringLiteral("Top"));
        QCOMPARE(position->currentText(), QStringLiteral("Bottom"));

        caption->setFocus();
        QTest::keyClicks(caption, "It's 50%:");
        QTest::keyClick(caption, Qt::Key_Return);
        QTest::keyClicks(caption, "%{pts}");
        QCOMPARE(caption->toPlainText(), QStringLiteral("It's 50%:\n%{pts}"));
        QVERIFY(dlg->isVisible());
        QTest::keyClick(caption, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(position));
        position->setCurrentText("Top");

        const auto run = [&](const std::string& name) {
            const std::string gif = m_scratch->file(name);
            prompts.QueueSave(QString::fromStdString(gif));
            prompts.Answer("Done! Open it now?", QMessageBox::No);
            Click(*dlg, IDC_GENERATE);
            if (!QTest::qWaitFor([&] { return prompts.HasBox("Done! Open it now?"); },
                                 kTimeoutMs)) {
                return test::DecodedGif{};
            }
            prompts.Clear();
            return test::DecodeGifWithFfmpeg(gif);
        };
        const test::DecodedGif drawn = run("caption.gif");
        caption->clear();
        const test::DecodedGif plain = run("plain.gif");
        QCOMPARE(drawn.frames.size(), size_t(30));
        QCOMPARE(plain.frames.size(), size_t(30));
        // White letters where there were none, in the upper half only.
        const auto newlyWhite = [&](int top, int bottom) {
            int count = 0;
            for (int row = top; row < bottom; ++row) {
                for (int column = 0; column < drawn.width; ++column) {
                    const size_t at = (static_cast<size_t>(row) * drawn.width + column) * 3;
                    const auto white = [&](const std::vector<uint8_t>& rgb) {
                        return rgb[at] >= 230 && rgb[at + 1] >= 230 && rgb[at + 2] >= 230;
                    };
                    count += white(drawn.frames[0]) && !white(plain.frames[0]);
                }
            }
            return count;
        };
        QVERIFY2(newlyWhite(0, 60) > 10, qPrintable(QString::number(newlyWhite(0, 60))));
        QCOMPARE(newlyWhite(60, 120), 0);

        // Too tall for the picture: refused before anything is asked.
        caption->setPlainText(QString(60, QLatin1Char('\n')) + "x");
        Click(*dlg, IDC_GENERATE);
        QCOMPARE(prompts.Texts(),
                 QStringList{"The caption does not fit on a picture of 160x120: make it shorter "
                             "or the picture larger!"});
        QVERIFY(QTest::qWaitFor([&] { return !dlg->BackgroundBusy(); }, kTimeoutMs));
        dlg->reject();
        dlg.reset();
        const std::string saved = test::ReadText(OptionFile());
        QVERIFY2(saved.find("\r\nCaptionPosition=1\r\n") != std::string::npos, saved.c_str());
        QVERIFY2(saved.find("\nx") == std::string::npos, saved.c_str());
        CKelvaraDlg again(test::BinaryDir());
        QCOMPARE(Text(again, IDC_CAPTION_POSITION), QStringLiteral("Top"));
        QCOMPARE(DialogControlAs<QPlainTextEdit>(again, IDC_CAPTION)->toPlainText(), QString());
    }

    // The run plays the stretch at the speed asked: half the time at 2.
    void theRunPlaysAtTheSpeedAsked() {
        CPromptRecorder prompts;
        CKelvaraDlg dlg(test::BinaryDir());
        dlg.show();
        QVERIFY(uitest::LoadSource(dlg, prompts, m_strClip));
        DialogControlAs<QCheckBox>(dlg, IDC_SELECT_FRAMES)->setChecked(false);
        SetText(dlg, IDC_SPEED, "2");
        const std::string output = m_scratch->file("fast.gif");
        prompts.QueueSave(QString::fromStdString(output));
        prompts.Answer("Done! Open it now?", QMessageBox::No);
        Click(dlg, IDC_GENERATE);
        QVERIFY(QTest::qWaitFor([&] { return prompts.HasBox("Done! Open it now?"); }, kTimeoutMs));
        const std::vector<int> delays = uitest::GifFrameDelays(output);
        QCOMPARE(delays, std::vector<int>(30, 5));
        QVERIFY(QTest::qWaitFor([&] { return !dlg.BackgroundBusy(); }, kTimeoutMs));
    }
};

QTEST_MAIN(EditsTest)
#include "edits_test.moc"
