/*
 * Blocks the run on a condition variable until the window answers or a cancel comes.
 */
#include "ui/conversion_bridge.h"

#include <QMetaType>

CConversionBridge::CConversionBridge(QObject* parent) : QObject(parent) {
    // Queued signals copy their arguments, which needs these types registered.
    qRegisterMetaType<ProbeOutcome>();
    qRegisterMetaType<RunOutcome>();
    qRegisterMetaType<FrameChoice>();
    qRegisterMetaType<RunStage>();
}

bool CConversionBridge::ChooseFrames(const FrameChoice& choice, const CCancelToken& cancel) {
    {
        // Cleared before the signal goes out, so an old answer is not taken and a quick new one is
        // not wiped.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_answer.reset();
    }
    emit chooseFrames(choice);
    // Subscribed before the lock is taken: a token already cancelled calls at once.
    const CCancelToken::CSubscription wake = cancel.OnCancel([this] {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_answered.notify_all();
    });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_answered.wait(lock, [&] { return m_answer.has_value() || cancel.Cancelled(); });
    // A cancel outweighs an answer of true.
    return m_answer.value_or(false) && !cancel.Cancelled();
}

void CConversionBridge::FramesChosen(bool encode) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = encode;
    m_answered.notify_all();
}
