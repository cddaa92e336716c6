// Ctrl-C, SIGTERM and SIGHUP end a kelvara-cli run cleanly: the handler only sets a flag, and
// whoever waits or loops looks at it, cancels the work and cleans up.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/cancel_token.h"

void InstallInterruptHandler();
bool Interrupted();

// Cancels `token` once the flag is set, from a thread of its own that looks at it every few
// milliseconds while the object lives, so that work which only looks at the token stops too.
class CInterruptWatch {
  public:
    explicit CInterruptWatch(CCancelToken& token);
    ~CInterruptWatch();
    CInterruptWatch(const CInterruptWatch&) = delete;
    CInterruptWatch& operator=(const CInterruptWatch&) = delete;

  private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_bEnded = false;  // guarded by m_mutex
    std::thread m_thread;
};
