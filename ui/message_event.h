// A message posted to a window, as the main window reports a run's end: the event
// type is the message's value, lParam its number, and a failure report may carry its own text.
#pragma once

#include <QEvent>
#include <QString>
#include <cstdint>
#include <utility>

// The progress window's messages (values as the desktop program's window messages).
inline constexpr uint32_t WM_CONVERT_SUCCEEDED = 1047;  // the GIF is finished
inline constexpr uint32_t WM_CONVERT_FAILED = 1048;     // the run failed; the text says why

// Message values are used as event types as they are.
static_assert(WM_CONVERT_SUCCEEDED > QEvent::User && WM_CONVERT_FAILED < QEvent::MaxUser);

class CMessageEvent : public QEvent {
  public:
    CMessageEvent(uint32_t message, intptr_t lParam, QString text = QString())
        : QEvent(static_cast<QEvent::Type>(message)),
          m_nParam(lParam),
          m_strText(std::move(text)) {}

    intptr_t LParam() const { return m_nParam; }
    const QString& Text() const { return m_strText; }

  private:
    intptr_t m_nParam;
    QString m_strText;
};

// Queues `message` for `receiver`'s thread; safe to call from any thread.
void PostWindowMessage(QObject* receiver, uint32_t message, intptr_t lParam = 0,
                       const QString& text = QString());
