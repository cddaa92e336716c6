/*
 * Runs the subscribers under the same mutex that adding and erasing them takes, so a callback must
 * neither subscribe to this token nor end a subscription on it.
 */
#include "platform/cancel_token.h"

#include <utility>

void CCancelToken::Cancel() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bCancelled.exchange(true, std::memory_order_acq_rel)) return;
    for (const std::function<void()>& call : m_subscribers) call();
}

CCancelToken::CSubscription CCancelToken::OnCancel(std::function<void()> onCancel) const {
    CSubscription subscription;
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Tested under the lock, so a cancellation is either seen here or finds the new entry when it
    // walks the list.
    if (Cancelled()) {
        onCancel();
        return subscription;
    }
    subscription.m_pToken = const_cast<CCancelToken*>(this);
    subscription.m_it = m_subscribers.insert(m_subscribers.end(), std::move(onCancel));
    return subscription;
}

CCancelToken::CSubscription::CSubscription(CSubscription&& other) noexcept
    : m_pToken(std::exchange(other.m_pToken, nullptr)), m_it(other.m_it) {}

CCancelToken::CSubscription::~CSubscription() {
    if (!m_pToken) return;
    const std::lock_guard<std::mutex> lock(m_pToken->m_mutex);
    m_pToken->m_subscribers.erase(m_it);
}
