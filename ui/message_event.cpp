/*
 * Posts a heap-allocated event, which postEvent owns and deletes after delivery.
 */
#include "ui/message_event.h"

#include <QCoreApplication>

void PostWindowMessage(QObject* receiver, uint32_t message, intptr_t lParam, const QString& text) {
    QCoreApplication::postEvent(receiver, new CMessageEvent(message, lParam, text));
}
