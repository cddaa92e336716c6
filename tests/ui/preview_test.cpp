// The frame preview: the fit rule as a table, the centring, painting the real control, and the
// rule that the frame already shown is not read again.
#include <QImage>
#include <QtTest>
#include <cstdint>
#include <vector>

#include "test_support.h"
#include "ui/jpg_static.h"
#include "ui/preview_fit.h"

using namespace kelvara;

namespace {

// Three bytes per pixel with no padding between rows, so 640x360 gives 691200 bytes. The size is
// always a multiple of 3, which lets the loop write three bytes a step without running past the
// end. The cast comes first so that the product is worked out in size_t.
std::vector<uint8_t> Solid(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = r;
        rgb[i + 1] = g;
        rgb[i + 2] = b;
    }
    return rgb;
}

void WriteSolidJpeg(const std::string& path, int width, int height, uint8_t r, uint8_t g,
                    uint8_t b) {
    test::WriteJpegWithFfmpeg(path, width, height, Solid(width, height, r, g, b));
}

// JPEG is lossy, so colours are compared with a margin: a channel may be 39 off, 40 fails. The
// solid colours used here differ by at least 170 in two channels, so none can pass for another.
bool IsNear(QRgb pixel, int r, int g, int b) {
    return std::abs(qRed(pixel) - r) < 40 && std::abs(qGreen(pixel) - g) < 40 &&
           std::abs(qBlue(pixel) - b) < 40;
}

// The colour in the middle of the shown picture.
QRgb MiddleColour(const CJPGStatic& preview) {
    // Reads the picture the control holds, not what it paints. A picture must have been shown
    // first, as an empty image has no middle pixel.
    const QImage image = preview.Picture().toImage();
    return image.pixel(image.width() / 2, image.height() / 2);
}

}  // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class PreviewTest : public QObject {
    Q_OBJECT

  private slots:
    void fitRule_data() {
        QTest::addColumn<int>("cw");
        QTest::addColumn<int>("ch");
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("drawnWidth");
        QTest::addColumn<int>("drawnHeight");
        // t = cw * h / w; t <= ch fills the width, otherwise the height.
        QTest::newRow("wider picture fills the width") << 300 << 213 << 640 << 360 << 300 << 168;
        // 300 * 640 / 360 = 533 is more than 213, so the height decides: 213 * 360 / 640 = 119.75,
        // cut to 119.
        QTest::newRow("taller picture fills the height") << 300 << 213 << 360 << 640 << 119 << 213;
        QTest::newRow("4:3 into a taller-than-16:9 box") << 300 << 213 << 640 << 480 << 284 << 213;
        QTest::newRow("tie fills the width") << 300 << 200 << 600 << 400 << 300 << 200;
        // 301 * 2 / 3 = 200.67 is cut to 200 before the comparison, so it counts as a tie and the
        // width is filled. Comparing unrounded values would choose the height instead.
        QTest::newRow("tie reached by truncation") << 301 << 200 << 3 << 2 << 301 << 200;
        QTest::newRow("control's own aspect") << 300 << 213 << 600 << 426 << 300 << 213;
        QTest::newRow("small picture is enlarged") << 300 << 213 << 30 << 20 << 300 << 200;
        QTest::newRow("small tall picture is enlarged") << 300 << 213 << 10 << 40 << 53 << 213;
        // 65535 is the largest side a JPEG header can hold. 300 * 65535 is about 19.7 million,
        // which still fits an int.
        QTest::newRow("huge picture") << 300 << 213 << 65535 << 65535 << 213 << 213;
    }
    void fitRule() {
        QFETCH(int, cw);
        QFETCH(int, ch);
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, drawnWidth);
        QFETCH(int, drawnHeight);
        const PreviewSize drawn = FitPicture(cw, ch, w, h);
        QCOMPARE(drawn.width, drawnWidth);
        QCOMPARE(drawn.height, drawnHeight);
    }

    void centreOffset_data() {
        QTest::addColumn<int>("available");
        QTest::addColumn<int>("drawn");
        QTest::addColumn<int>("offset");
        QTest::newRow("even leftover") << 300 << 284 << 8;
        // 213 - 168 = 45 left over, halved and cut to 22: the odd pixel ends up after the picture.
        QTest::newRow("odd leftover goes half a pixel to the start") << 213 << 168 << 22;
        QTest::newRow("one pixel left over") << 10 << 9 << 0;
        QTest::newRow("exact fit") << 300 << 300 << 0;
    }
    void centreOffset() {
        QFETCH(int, available);
        QFETCH(int, drawn);
        QFETCH(int, offset);
        QCOMPARE(CentreOffset(available, drawn), offset);
    }

    // The real control draws the picture at the fitted size, centred, and nothing around it.
    void paintsCentredPicture_data() {
        // The expected rectangles join the two rules above. For 360x640 the size is 119x213 and
        // the left edge (300 - 119) / 2 = 90.
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("wide") << 640 << 360 << QRect(0, 22, 300, 168);
        QTest::newRow("tall") << 360 << 640 << QRect(90, 0, 119, 213);
        QTest::newRow("control's aspect") << 600 << 426 << QRect(0, 0, 300, 213);
        QTest::newRow("small, enlarged") << 30 << 20 << QRect(0, 6, 300, 200);
    }
    void paintsCentredPicture() {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(QRect, expected);
        test::ScratchDir scratch;
        const std::string path = scratch.file("frame.jpg");
        WriteSolidJpeg(path, w, h, 220, 30, 30);

        CJPGStatic preview;
        preview.resize(300, 213);
        preview.ShowJPG(path);
        QCOMPARE(preview.ImagePath(), path);
        QCOMPARE(preview.Picture().size(), expected.size());

        QImage shown(preview.size(), QImage::Format_RGB32);
        shown.fill(QColor(0, 0, 255));  // whatever the control leaves alone stays blue
        // DrawChildren alone leaves out the window background, which the default flags would paint
        // over the blue.
        preview.render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
        // QRect's right() and bottom() are the last pixels inside, so all four corners must have
        // the picture's colour and one pixel further out must still be blue. For the wide row
        // bottom() is 22 + 168 - 1 = 189, and row 190 is blue.
        for (const QPoint& corner : {expected.topLeft(), expected.topRight(), expected.bottomLeft(),
                                     expected.bottomRight()}) {
            QVERIFY2(
                IsNear(shown.pixel(corner), 220, 30, 30),
                qPrintable(QStringLiteral("picture corner %1,%2").arg(corner.x()).arg(corner.y())));
        }
        // With top() at 0 the picture touches the edge, and the pixel above it would lie outside
        // the image.
        if (expected.top() > 0) {
            QVERIFY(IsNear(shown.pixel(expected.left(), expected.top() - 1), 0, 0, 255));
            QVERIFY(IsNear(shown.pixel(expected.left(), expected.bottom() + 1), 0, 0, 255));
        }
        if (expected.left() > 0) {
            QVERIFY(IsNear(shown.pixel(expected.left() - 1, expected.top()), 0, 0, 255));
            QVERIFY(IsNear(shown.pixel(expected.right() + 1, expected.top()), 0, 0, 255));
        }
    }

    void frameShownIsNotReadAgain() {
        test::ScratchDir scratch;
        const std::string first = scratch.file("output-1.jpg");
        const std::string second = scratch.file("output-2.jpg");
        WriteSolidJpeg(first, 64, 48, 220, 30, 30);
        // Both files have the same size, so only the colour tells which one was read.
        WriteSolidJpeg(second, 64, 48, 30, 200, 30);

        CJPGStatic preview;
        preview.resize(160, 120);
        preview.ShowJPG(first);
        QVERIFY(IsNear(MiddleColour(preview), 220, 30, 30));

        // The file changes on disk, but the same path is not read again...
        WriteSolidJpeg(first, 64, 48, 30, 30, 220);
        preview.ShowJPG(first);
        // Still red although the file is now blue: the path alone decides, not the file's content
        // or time.
        QVERIFY(IsNear(MiddleColour(preview), 220, 30, 30));

        // ...until another frame has been shown in between.
        preview.ShowJPG(second);
        QVERIFY(IsNear(MiddleColour(preview), 30, 200, 30));
        preview.ShowJPG(first);
        // Blue shows that the file was read anew and not taken from a store of earlier pictures.
        QVERIFY(IsNear(MiddleColour(preview), 30, 30, 220));
    }

    void unreadableFileKeepsThePictureAndIsTriedAgain() {
        test::ScratchDir scratch;
        const std::string good = scratch.file("output-1.jpg");
        const std::string missing = scratch.file("output-2.jpg");
        const std::string notJpeg = scratch.file("output-3.jpg");
        WriteSolidJpeg(good, 64, 48, 220, 30, 30);
        test::WriteText(notJpeg, "not a picture");

        CJPGStatic preview;
        preview.resize(160, 120);
        QVERIFY(preview.Picture().isNull());
        preview.ShowJPG(missing);
        QVERIFY(preview.Picture().isNull());
        QVERIFY(preview.ImagePath().empty());

        preview.ShowJPG(good);
        // One path has no file, the other has a file that does not decode. Either way path and
        // picture must go on naming the same good frame.
        for (const std::string& bad : {missing, notJpeg}) {
            preview.ShowJPG(bad);
            QCOMPARE(preview.ImagePath(), good);
            QVERIFY(IsNear(MiddleColour(preview), 220, 30, 30));
        }

        // The failed path was not remembered: once it is readable it shows.
        WriteSolidJpeg(missing, 64, 48, 30, 200, 30);
        preview.ShowJPG(missing);
        QCOMPARE(preview.ImagePath(), missing);
        QVERIFY(IsNear(MiddleColour(preview), 30, 200, 30));
    }
};

// Supplies main() with the application object that widgets and pixmaps need. The moc file is
// included because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(PreviewTest)
#include "preview_test.moc"
