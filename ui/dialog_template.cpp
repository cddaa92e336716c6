/*
 * Turns a table of dialog items into Qt widgets placed by hand, without a Qt layout, and finds
 * them again by ID. BuildDialog measures the dialog's font once through CDialogUnits, has
 * MakeControl create a widget for every row and stamps each with two dynamic properties.
 * DialogControl searches by those properties, and CAnchorLayout reads the ID from them to pick a
 * control's anchor. MakeResizable has to run after BuildDialog, because it takes the sizes and
 * places of that moment as the base for later resizing.
 */
#include "ui/dialog_template.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <map>

#include "ui/crop_picture.h"
#include "ui/jpg_static.h"
#include "ui/resources.h"
#include "ui/time_edit.h"
#include "ui/timeline.h"

namespace {

// The dynamic properties that tie a widget to its table row. DialogControl tells the built
// controls from other children by whether the second one is set.
const char* const kItemProperty = "dialogItem";
const char* const kIdProperty = "dialogId";

// Creates the widget for one row as a child of the dialog, which thereby owns it; ID, place and
// tab order are left to BuildDialog. Every kind needs a case here, since BuildDialog uses the
// result without testing for null.
QWidget* MakeControl(QWidget& dialog, const DialogItem& item, const CDialogUnits& units) {
    const QString text = QString::fromUtf8(item.text);
    switch (item.kind) {
        case DialogItemKind::Edit:
            return new QLineEdit(text, &dialog);
        case DialogItemKind::ReadOnlyEdit: {
            auto* edit = new QLineEdit(text, &dialog);
            edit->setReadOnly(true);
            return edit;
        }
        case DialogItemKind::DigitsEdit: {
            auto* edit = new QLineEdit(text, &dialog);
            // The pattern also accepts an empty field, so whoever reads the number has to cope
            // with no digits at all. The edit is the validator's parent and deletes it.
            edit->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("[0-9]*")), edit));
            return edit;
        }
        case DialogItemKind::DecimalEdit: {
            auto* edit = new QLineEdit(text, &dialog);
            // Up to seven digits, then optionally a point or comma with up to three more: "12,5"
            // and ".5" can be typed, the last digit of "1.2345" cannot.
            edit->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("[0-9]{0,7}([.,][0-9]{0,3})?")), edit));
            return edit;
        }
        case DialogItemKind::TextEdit: {
            auto* edit = new QPlainTextEdit(text, &dialog);
            edit->setTabChangesFocus(true);
            return edit;
        }
        case DialogItemKind::PushButton:
        case DialogItemKind::DefaultPushButton: {
            auto* button = new QPushButton(text, &dialog);
            button->setDefault(item.kind == DialogItemKind::DefaultPushButton);
            return button;
        }
        case DialogItemKind::CheckBox:
            return new QCheckBox(text, &dialog);
        case DialogItemKind::TimePicker: {
            auto* picker = new CTenthsTimeEdit(&dialog);
            picker->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            return picker;
        }
        case DialogItemKind::DropDownList: {
            auto* combo = new QComboBox(&dialog);
            combo->setEditable(false);
            // The table's height is that of the open list.
            const int open = units.Y(item.cy) - combo->sizeHint().height();
            // With 100 pixels for the open part and rows of 18, the list shows 5 entries before it
            // scrolls. A table height no larger than the closed box still gives 1.
            const int row = combo->fontMetrics().height() + 2;
            combo->setMaxVisibleItems(std::max(1, open / row));
            return combo;
        }
        case DialogItemKind::Label:
            return new QLabel(text, &dialog);
        case DialogItemKind::GroupBox:
            return new QGroupBox(text, &dialog);
        case DialogItemKind::Icon: {
            auto* icon = new QLabel(&dialog);
            // The icon has the style's size, not the row's cx and cy, and sits in the top left
            // corner of the row's rectangle.
            const int side = QApplication::style()->pixelMetric(QStyle::PM_LargeIconSize);
            icon->setPixmap(ProgramIcon().pixmap(side, side));
            icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return icon;
        }
        case DialogItemKind::ProgressBar: {
            auto* bar = new QProgressBar(&dialog);
            bar->setTextVisible(false);
            return bar;
        }
        case DialogItemKind::ListBox: {
            auto* list = new QListWidget(&dialog);
            list->setSelectionMode(QAbstractItemView::SingleSelection);
            list->setSortingEnabled(false);
            list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            return list;
        }
        case DialogItemKind::JpegPreview:
            return new CJPGStatic(&dialog);
        case DialogItemKind::Picture: {
            auto* picture = new CCropPicture(&dialog);
            picture->setAlignment(Qt::AlignCenter);
            picture->setFrameShape(QFrame::StyledPanel);
            return picture;
        }
        case DialogItemKind::Timeline:
            return new CTimeline(&dialog);
    }
    return nullptr;
}

// Places a resizable dialog's controls from their places at the table's size. Watches the
// dialog's resize events, which it sees before the dialog's own handler.
class CAnchorLayout : public QObject {
  public:
    // Records the present geometry as the base, so the dialog and its controls must still be at
    // the table's size here. `anchorOf` is called once per control, now, and is not kept; rows
    // without an ID ask it for kNoId.
    CAnchorLayout(QDialog& dialog, const std::vector<QWidget*>& controls,
                  const std::function<DialogAnchor(int)>& anchorOf)
        : QObject(&dialog), m_dialog(dialog), m_baseSize(dialog.size()) {
        for (QWidget* control : controls) {
            m_places[control] = {control->geometry(),
                                 anchorOf(control->property(kIdProperty).toInt())};
        }
        dialog.installEventFilter(this);
    }

  protected:
    // The dialog already reports its new size when the resize event arrives, so PlaceControls can
    // read it. Returning false lets the event go on to the dialog itself.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_dialog && event->type() == QEvent::Resize) PlaceControls();
        return false;
    }

  private:
    // A control's rectangle at the table's size. It is not updated after the constructor, so
    // repeated resizing cannot add up errors.
    struct ControlPlace {
        QRect base;
        DialogAnchor anchor;
    };

    // Works from the base places each time, not from the current ones. In a dialog 100 pixels
    // wider than its base, a moveRight control shifts by 100 and a growWidth control gets 100
    // wider; a dialog below its base size counts as no growth.
    void PlaceControls() {
        const int dx = std::max(0, m_dialog.width() - m_baseSize.width());
        const int dy = std::max(0, m_dialog.height() - m_baseSize.height());
        for (const auto& [control, place] : m_places) {
            const DialogAnchor& anchor = place.anchor;
            QRect rect = place.base.translated(anchor.moveRight ? dx : 0, anchor.moveDown ? dy : 0);
            rect.setSize(place.base.size() +
                         QSize(anchor.growWidth ? dx : 0, anchor.growHeight ? dy : 0));
            control->setGeometry(rect);
        }
    }

    QDialog& m_dialog;
    QSize m_baseSize;
    std::map<QWidget*, ControlPlace> m_places;
};

}  // namespace

// The average width is kept as a fraction so that X rounds only once; the height is in whole
// pixels.
CDialogUnits::CDialogUnits(const QFont& font) {
    // The average over the alphabet, as Windows measures a dialog font.
    const QFontMetricsF metrics(font);
    m_dBaseX = metrics.horizontalAdvance(
                   QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
               52.0;
    m_nBaseY = QFontMetrics(font).height();
}

// At an average width of 6.5 pixels, 50 units are 81.25 and give 81.
int CDialogUnits::X(int units) const {
    return static_cast<int>(std::lround(units * m_dBaseX / 4.0));
}

// The cast keeps the fraction until the rounding: at a height of 15, 9 units are 16.875 and give
// 17, where integer division would give 16.
int CDialogUnits::Y(int units) const {
    return static_cast<int>(std::lround(units * static_cast<double>(m_nBaseY) / 8.0));
}

// Rounds the edges, not the width and height, so items that touch in the table also touch in
// pixels. At a width of 6.5, x = 1 and cx = 1 give edges at 2 and 3, a width of 1, although X(1)
// alone is 2.
QRect CDialogUnits::Rect(const DialogItem& item) const {
    const int left = X(item.x);
    const int top = Y(item.y);
    return QRect(left, top, X(item.x + item.cx) - left, Y(item.y + item.cy) - top);
}

// Uses the dialog's font as it is at the call; a font set later does not rescale what was built.
// The pointers returned stay owned by the dialog.
std::vector<QWidget*> BuildDialog(QWidget& dialog, const DialogTemplate& dialogTemplate) {
    const CDialogUnits units(dialog.font());
    dialog.setWindowTitle(QString::fromUtf8(dialogTemplate.caption));
    dialog.setFixedSize(units.X(dialogTemplate.cx), units.Y(dialogTemplate.cy));

    std::vector<QWidget*> controls;
    QWidget* previousFocus = nullptr;
    for (size_t i = 0; i < dialogTemplate.items.size(); ++i) {
        const DialogItem& item = dialogTemplate.items[i];
        QWidget* control = MakeControl(dialog, item, units);
        control->setProperty(kItemProperty, static_cast<int>(i));
        control->setProperty(kIdProperty, item.id);
        QRect rect = units.Rect(item);
        // The widget's rectangle holds only the closed box. The table's height has already served
        // MakeControl for the number of visible entries.
        if (item.kind == DialogItemKind::DropDownList) {
            rect.setHeight(control->sizeHint().height());
        }
        control->setGeometry(rect);
        if (item.kind == DialogItemKind::GroupBox) {
            control->lower();  // a frame around controls must not take their clicks
        }
        // Controls that take no focus are left out of the chain, so each one that does follows the
        // nearest such control before it in the table.
        if (control->focusPolicy() != Qt::NoFocus) {
            if (previousFocus) QWidget::setTabOrder(previousFocus, control);
            previousFocus = control;
        }
        controls.push_back(control);
    }
    return controls;
}

// The layout object comes first because its constructor records the base size. The present size
// then becomes the minimum, and lifting the maximum ends the fixed size BuildDialog set.
void MakeResizable(QDialog& dialog, const std::vector<QWidget*>& controls,
                   const std::function<DialogAnchor(int id)>& anchorOf) {
    new CAnchorLayout(dialog, controls, anchorOf);  // owned by the dialog
    dialog.setMinimumSize(dialog.size());
    dialog.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    dialog.setSizeGripEnabled(true);
}

// Searches the direct children in turn. The validity test matters because a child without the
// property would convert to 0 and match an ID of 0. Several rows can share kNoId, and asking for
// it gives just the first one found.
QWidget* DialogControl(const QWidget& dialog, int id) {
    const QList<QWidget*> children = dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        const QVariant value = child->property(kIdProperty);
        if (value.isValid() && value.toInt() == id) return child;
    }
    return nullptr;
}
