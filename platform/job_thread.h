// One long job at a time on a thread of its own, with the cancel token its steps look at. The
// owner starts a job, may cancel it from any thread, and waits for its end.
#pragma once

#include <functional>
#include <thread>

#include "platform/cancel_token.h"

class CJobThread {
  public:
    CJobThread() = default;
    // Cancels the job that runs and waits for it.
    ~CJobThread();
    CJobThread(const CJobThread&) = delete;
    CJobThread& operator=(const CJobThread&) = delete;

    // Waits for the job before (cancelling nothing), then runs `job` with a fresh token. False
    // when no thread can be started.
    [[nodiscard]] bool Start(std::function<void(const CCancelToken&)> job);
    void Cancel() { m_cancel.Cancel(); }
    // Waits until the job has ended (at once when none runs). Not from the job itself.
    void Wait();
    const CCancelToken& Token() const { return m_cancel; }

  private:
    CCancelToken m_cancel;
    std::thread m_thread;
};
