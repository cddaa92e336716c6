// Dialog layouts written as tables of controls in dialog units, the way the program's windows
// were first drawn, and their conversion to pixels from the dialog font: a horizontal unit is
// a quarter of the font's average character width, a vertical unit an eighth of its height,
// so every window keeps its proportions at any font.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QDialog;

enum class DialogItemKind {
    Edit,
    ReadOnlyEdit,
    DigitsEdit,
    DecimalEdit,  // a number with up to three decimals after '.' or ','
    TextEdit,     // text of several lines; Tab moves on, Enter breaks the line
    PushButton,
    DefaultPushButton,
    CheckBox,
    TimePicker,
    DropDownList,
    Label,
    GroupBox,
    Icon,
    ProgressBar,
    ListBox,
    JpegPreview,
    Picture,   // a picture fitted into the control, centred, with a crop to drag over it
    Timeline,  // the video's timeline with its two handles
};

constexpr int kNoId = -1;

struct DialogItem {
    int id;  // control ID, kNoId for fixed texts and frames
    DialogItemKind kind;
    const char* text;  // Windows text: "&&" shows one ampersand, "&x" marks a mnemonic
    int x, y, cx, cy;  // dialog units; a drop-down list's height includes its open list
};

struct DialogTemplate {
    const char* caption;
    int cx, cy;                     // client size in dialog units
    std::vector<DialogItem> items;  // in tab order
};

// Converts dialog units to pixels for one font.
class CDialogUnits {
  public:
    explicit CDialogUnits(const QFont& font);

    int X(int units) const;
    int Y(int units) const;
    QRect Rect(const DialogItem& item) const;
    double BaseX() const { return m_dBaseX; }
    int BaseY() const { return m_nBaseY; }

  private:
    double m_dBaseX;  // average character width in pixels
    int m_nBaseY;     // character height in pixels
};

// Creates the controls of `dialog` from the table, in tab order, places them and fixes the
// dialog's client size and caption. Gives the controls in table order; each also carries its
// table index in the property "dialogItem" and its ID in "dialogId".
std::vector<QWidget*> BuildDialog(QWidget& dialog, const DialogTemplate& dialogTemplate);

// How a control follows a window made larger than its table: it moves with the right or the
// bottom edge, or it takes the extra width or height; by default it keeps its place and size.
struct DialogAnchor {
    bool moveRight = false;
    bool moveDown = false;
    bool growWidth = false;
    bool growHeight = false;
};

// Lets `dialog`, built by BuildDialog, grow beyond its table's size, which stays its smallest:
// on every resize each of `controls` takes its place at the table's size plus what
// `anchorOf(its ID)` asks for. The controls are placed before the dialog's own resize handler
// runs, so that handler sees them at their new sizes.
void MakeResizable(QDialog& dialog, const std::vector<QWidget*>& controls,
                   const std::function<DialogAnchor(int id)>& anchorOf);

// The control with `id` among those BuildDialog made for `dialog`; null if there is none.
QWidget* DialogControl(const QWidget& dialog, int id);
template <class T>
T* DialogControlAs(const QWidget& dialog, int id) {
    return qobject_cast<T*>(DialogControl(dialog, id));
}
