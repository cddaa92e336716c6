/*
 * Swaps a window's cursors for the wait cursor and back, parking a widget's own cursor in a
 * dynamic property meanwhile.
 */
#include "ui/busy_cursor.h"

#include <QCursor>
#include <QList>
#include <QVariant>
#include <QWidget>

namespace {
// Where a control's own cursor waits while the wait cursor stands in for it.
const char* const kOwnCursor = "kelvaraOwnCursor";
}  // namespace

void ShowBusyCursor(QWidget& window, bool busy) {
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    widgets.prepend(&window);
    for (QWidget* widget : widgets) {
        const QVariant own = widget->property(kOwnCursor);
        if (busy) {
            // On a repeated busy call the wait cursor is already set; the shape test keeps it from
            // being saved as the widget's own.
            if (!own.isValid() && widget->testAttribute(Qt::WA_SetCursor) &&
                widget->cursor().shape() != Qt::WaitCursor) {
                widget->setProperty(kOwnCursor, QVariant::fromValue(widget->cursor()));
            }
            widget->setCursor(Qt::WaitCursor);
        } else if (own.isValid()) {
            widget->setCursor(own.value<QCursor>());
            // An invalid QVariant removes the dynamic property.
            widget->setProperty(kOwnCursor, QVariant());
        } else {
            widget->unsetCursor();
        }
    }
}
