// One flag that says "stop" to every long step of a job: the converter's wait, the sampling,
// the size choice, the encoding's loops and the estimates look at it, and what cannot look
// (a child process, a blocking wait) is told through a subscription made for the time it runs.
// Cancel may be called from any thread, any number of times.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

class CCancelToken {
  public:
    CCancelToken() = default;
    CCancelToken(const CCancelToken&) = delete;
    CCancelToken& operator=(const CCancelToken&) = delete;

    // Sets the flag and calls every subscriber once, on the calling thread.
    void Cancel();
    [[nodiscard]] bool Cancelled() const { return m_bCancelled.load(std::memory_order_acquire); }
    // Clears the flag for the next job; only while no step of a job runs.
    void Reset() { m_bCancelled.store(false, std::memory_order_release); }

    // Calls `onCancel` when the token is cancelled while the subscription lives (at once, on
    // this thread, when it already is). Its end waits for a call under way, so what the call
    // uses may go right after it.
    class CSubscription {
      public:
        CSubscription() = default;
        ~CSubscription();
        CSubscription(CSubscription&& other) noexcept;
        CSubscription& operator=(CSubscription&&) = delete;
        CSubscription(const CSubscription&) = delete;
        CSubscription& operator=(const CSubscription&) = delete;

      private:
        friend class CCancelToken;
        CCancelToken* m_pToken = nullptr;
        std::list<std::function<void()>>::iterator m_it;
    };
    [[nodiscard]] CSubscription OnCancel(std::function<void()> onCancel) const;

  private:
    std::atomic<bool> m_bCancelled{false};
    mutable std::mutex m_mutex;  // guards m_subscribers and their calls
    mutable std::list<std::function<void()>> m_subscribers;
};
