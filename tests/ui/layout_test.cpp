// The windows' layouts: every control where its table puts it (dialog units turned into pixels
// from the dialog font), tab order in reading order, nothing cut off at the default font (with
// and without the default skin), no control over another; the main window growing; and the
// About box's contents.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>
#include <functional>
#include <memory>

#include "platform/version.h"
#include "test_support.h"
#include "ui/about_dlg.h"
#include "ui/convert_dlg.h"
#include "ui/kelvara_app.h"
#include "ui/kelvara_dlg.h"
#include "ui/resources.h"
#include "ui/select_frame_dlg.h"
#include "ui_test_support.h"

using namespace kelvara;

namespace {

using WindowFactory = std::function<std::unique_ptr<QWidget>()>;

std::string DefaultSkinPath() { return std::string(KELVARA_TEST_SOURCE_DIR) + "/res/ui.smf"; }

// The controls BuildDialog made, in table order.
std::vector<QWidget*> Controls(const QWidget& window, const DialogTemplate& table) {
    std::vector<QWidget*> controls(table.items.size(), nullptr);
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QVariant index = child->property("dialogItem");
        if (index.isValid()) controls.at(static_cast<size_t>(index.toInt())) = child;
    }
    return controls;
}

// The room a control's content needs.
QSize Needed(QWidget* control) {
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // Edit fields scroll; they must show a full line of text and the largest size number.
        const int text = edit->fontMetrics().horizontalAdvance(QStringLiteral("65535"));
        return QSize(text + 12, edit->sizeHint().height());
    }
    if (auto* list = qobject_cast<QListWidget*>(control)) {
        // Each entry in full beside the scroll bar.
        return QSize(list->sizeHintForColumn(0) + list->verticalScrollBar()->sizeHint().width() +
                         2 * list->frameWidth(),
                     list->sizeHintForRow(0) + 2 * list->frameWidth());
    }
    if (qobject_cast<QProgressBar*>(control)) return QSize();  // shows no text
    if (qobject_cast<QGroupBox*>(control)) {
        return QSize(
            control->fontMetrics().horizontalAdvance(static_cast<QGroupBox*>(control)->title()) +
                20,
            control->fontMetrics().height());
    }
    return control->sizeHint();
}

// Two controls a user works with that lie over each other, as "items a and b overlap"; empty
// when there are none.
QString Overlapping(const std::vector<QWidget*>& controls) {
    for (size_t a = 0; a < controls.size(); ++a) {
        for (size_t b = a + 1; b < controls.size(); ++b) {
            if (controls[a]->focusPolicy() == Qt::NoFocus ||
                controls[b]->focusPolicy() == Qt::NoFocus) {
                continue;
            }
            if (controls[a]->geometry().intersects(controls[b]->geometry())) {
                return QStringLiteral("items %1 and %2 overlap").arg(a).arg(b);
            }
        }
    }
    return QString();
}

// Whether `next` comes after `previous` in reading order: on a lower row (its middle below
// `previous`), or on the same row (either's middle within the other's height) to its right.
bool ReadsAfter(const QRect& previous, const QRect& next) {
    const auto within = [](int y, const QRect& rect) {
        return y >= rect.top() && y <= rect.bottom();
    };
    const bool sameRow = within(next.center().y(), previous) || within(previous.center().y(), next);
    if (sameRow) return next.left() > previous.right();
    return next.center().y() > previous.bottom();
}

}  // namespace

Q_DECLARE_METATYPE(WindowFactory)
Q_DECLARE_METATYPE(const DialogTemplate*)

class LayoutTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ScratchDir> m_scratch;
    std::unique_ptr<CKelvaraDlg> m_owner;  // the progress window's main window

  private slots:
    void initTestCase() {
        m_scratch = std::make_unique<test::ScratchDir>();
        uitest::UseFreshCacheFolder(m_scratch->path());
        m_owner = std::make_unique<CKelvaraDlg>(test::BinaryDir());
    }

    void cleanupTestCase() { m_owner.reset(); }

    void windows_data() {
        QTest::addColumn<WindowFactory>("make");
        QTest::addColumn<const DialogTemplate*>("table");
        QTest::newRow("main window")
            << WindowFactory([] { return std::make_unique<CKelvaraDlg>(test::BinaryDir()); })
            << &MainDialogTemplate();
        QTest::newRow("main window with the default skin") << WindowFactory([] {
            return std::make_unique<CKelvaraDlg>(test::BinaryDir(), LoadSkin(DefaultSkinPath()));
        }) << &MainDialogTemplate();
        QTest::newRow("progress window")
            << WindowFactory([this] { return std::make_unique<CConvertDlg>(m_owner.get()); })
            << &ConvertDialogTemplate();
        QTest::newRow("frame selection window") << WindowFactory([this] {
            return std::make_unique<CSelectFrameDlg>(m_scratch->file("framelist.txt"),
                                                     m_scratch->file("output-%d.jpg"), 100, 10, 10);
        }) << &SelectFrameDialogTemplate();
        QTest::newRow("About box") << WindowFactory([] { return std::make_unique<CAboutDlg>(); })
                                   << &AboutDialogTemplate();
    }

    void windows() {
        QFETCH(WindowFactory, make);
        QFETCH(const DialogTemplate*, table);
        // Not shown: the progress window would start a run.
        const std::unique_ptr<QWidget> window = make();
        window->ensurePolished();
        for (QWidget* child : window->findChildren<QWidget*>()) child->ensurePolished();

        const CDialogUnits units(window->font());
        QCOMPARE(window->windowTitle(), QString::fromUtf8(table->caption));
        QCOMPARE(window->size(), QSize(units.X(table->cx), units.Y(table->cy)));
        // Never smaller than drawn; only the windows with a preview that can grow grow.
        QCOMPARE(window->minimumSize(), window->size());
        QCOMPARE(window->maximumSize() != window->minimumSize(),
                 table == &SelectFrameDialogTemplate() || table == &MainDialogTemplate());

        const std::vector<QWidget*> controls = Controls(*window, *table);
        std::vector<QWidget*> focusable;
        for (size_t i = 0; i < controls.size(); ++i) {
            QWidget* control = controls[i];
            const DialogItem& item = table->items[i];
            const QString name = QStringLiteral("item %1 (%2 \"%3\")")
                                     .arg(i)
                                     .arg(item.id)
                                     .arg(QString::fromUtf8(item.text));
            QVERIFY2(control, qPrintable(name));
            const QRect expected = units.Rect(item);
            QCOMPARE(control->pos(), expected.topLeft());
            QCOMPARE(control->width(), expected.width());
            if (item.kind != DialogItemKind::DropDownList) {
                QCOMPARE(control->height(), expected.height());
            }
            QVERIFY2(window->rect().contains(control->geometry()), qPrintable(name));

            const QSize needed = Needed(control);
            QVERIFY2(needed.width() <= control->width() && needed.height() <= control->height(),
                     qPrintable(QStringLiteral("%1 is cut off: needs %2x%3, has %4x%5")
                                    .arg(name)
                                    .arg(needed.width())
                                    .arg(needed.height())
                                    .arg(control->width())
                                    .arg(control->height())));
            if (control->focusPolicy() & Qt::TabFocus) focusable.push_back(control);
        }

        const QString overlap = Overlapping(controls);
        QVERIFY2(overlap.isEmpty(), qPrintable(overlap));

        // The table's order reads the window: each control is on a row below the one before,
        // or on the same row to its right.
        for (size_t i = 1; i < focusable.size(); ++i) {
            QVERIFY2(ReadsAfter(focusable[i - 1]->geometry(), focusable[i]->geometry()),
                     qPrintable(QStringLiteral("%1 does not read after %2")
                                    .arg(focusable[i]->property("dialogId").toInt())
                                    .arg(focusable[i - 1]->property("dialogId").toInt())));
        }

        // Tab goes through the controls in table order and comes round again.
        QVERIFY(!focusable.empty());
        for (size_t i = 0; i < focusable.size(); ++i) {
            QWidget* next = focusable[i]->nextInFocusChain();
            while (next->focusProxy() || !(next->focusPolicy() & Qt::TabFocus) ||
                   !next->isVisibleTo(window.get())) {
                if (std::find(focusable.begin(), focusable.end(), next) != focusable.end()) break;
                next = next->nextInFocusChain();
            }
            QCOMPARE(next, focusable[(i + 1) % focusable.size()]);
        }
    }

    void mainWindowTexts() {
        CKelvaraDlg dlg(test::BinaryDir());
        const std::vector<QWidget*> controls = Controls(dlg, MainDialogTemplate());
        QStringList shown;
        for (QWidget* control : controls) {
            if (auto* label = qobject_cast<QLabel*>(control)) shown << label->text();
            if (auto* button = qobject_cast<QAbstractButton*>(control)) shown << button->text();
            if (auto* group = qobject_cast<QGroupBox*>(control)) shown << group->title();
        }
        QCOMPARE(shown, (QStringList{"Browse...",
                                     "Loop GIF",
                                     "Reset",
                                     "Allow me to select the frames to be encoded into GIF",
                                     "Keep proportions",
                                     "Super High Quality Color Matching",
                                     "Image Detail High Quality",
                                     "Help",
                                     "Generate GIF!",
                                     "",
                                     "",
                                     "Smaller file:",
                                     "At most",
                                     "MB",
                                     "Start Time:",
                                     "End Time:",
                                     "Source Video:",
                                     "Source Video Info",
                                     "Duration: 00:00:00",
                                     "Image Size: 0x0",
                                     "Output Duration && Image Size",
                                     "Width:",
                                     "Height:",
                                     "Speed && Quality",
                                     "Grab Frames per Second from Video:",
                                     "Play Frames per Second in GIF:"}));
    }

    // A larger main window gives the room to the preview; the timeline, the smaller-file row and
    // the estimate follow the bottom edge, the left column stays, and nothing overlaps. It never
    // gets smaller than its table.
    void mainWindowGrows() {
        CKelvaraDlg dlg(test::BinaryDir(), LoadSkin(DefaultSkinPath()));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        const QSize drawn = dlg.size();
        const std::vector<QWidget*> controls = Controls(dlg, MainDialogTemplate());
        std::vector<QRect> before;
        for (QWidget* control : controls) before.push_back(control->geometry());
        const QRect picture = DialogControl(dlg, IDC_PICTURE)->geometry();

        const QSize growth(260, 190);
        dlg.resize(drawn + growth);
        QTRY_COMPARE(dlg.size(), drawn + growth);
        for (size_t i = 0; i < controls.size(); ++i) {
            const int id = controls[i]->property("dialogId").toInt();
            const QString name = QStringLiteral("item %1 (%2)").arg(i).arg(id);
            QRect expected = before[i];
            if (id == IDC_PICTURE) {
                expected.setSize(expected.size() + growth);
            } else if (before[i].left() >= picture.left()) {
                // Under the preview: down with the bottom edge; the timeline and the estimate
                // take the extra width.
                expected.translate(0, growth.height());
                if (id == IDC_TIMELINE || id == IDC_ESTIMATE)
                    expected.setWidth(expected.width() + growth.width());
            }
            QCOMPARE(controls[i]->geometry(), expected);
            QVERIFY2(dlg.rect().contains(controls[i]->geometry()), qPrintable(name));
        }
        const QString overlap = Overlapping(controls);
        QVERIFY2(overlap.isEmpty(), qPrintable(overlap));

        dlg.resize(drawn - QSize(100, 100));
        QTRY_COMPARE(dlg.size(), drawn);
        for (size_t i = 0; i < controls.size(); ++i) QCOMPARE(controls[i]->geometry(), before[i]);
    }

    void aboutBox() {
        CAboutDlg about;
        const QList<QLabel*> labels = about.findChildren<QLabel*>();
        const QList<QPushButton*> buttons = about.findChildren<QPushButton*>();
        QCOMPARE(labels.size(), 3);
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons[0]->text(), QStringLiteral("OK"));
        QVERIFY(buttons[0]->isDefault());
        QStringList texts;
        int icons = 0;
        for (QLabel* label : labels) {
            if (!label->pixmap().isNull()) {
                ++icons;
            } else {
                texts << label->text();
            }
        }
        QCOMPARE(icons, 1);
        QCOMPARE(texts, (QStringList{"Kelvara", QStringLiteral("Version ") + KelvaraVersion()}));
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QTest::keyClick(&about, Qt::Key_Escape);
        QVERIFY(!about.isVisible());
    }
};

QTEST_MAIN(LayoutTest)
#include "layout_test.moc"
