#include "cli/interrupt.h"

#include <chrono>
#include <csignal>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t g_bInterrupted = 0;

extern "C" void OnInterruptSignal(int) { g_bInterrupted = 1; }

}  // namespace

void InstallInterruptHandler() {
    struct sigaction action = {};
    action.sa_handler = OnInterruptSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool Interrupted() { return g_bInterrupted != 0; }

CInterruptWatch::CInterruptWatch(CCancelToken& token)
    : m_thread([this, &token] {
          std::unique_lock<std::mutex> lock(m_mutex);
          const auto ended = [this] { return m_bEnded; };
          // A signal does not wake the wait: the flag is looked at often enough that a cancel
          // comes well within a frame's work.
          while (!m_ended.wait_for(lock, std::chrono::milliseconds(5), ended)) {
              if (Interrupted()) {
                  token.Cancel();
                  return;
              }
          }
      }) {}

CInterruptWatch::~CInterruptWatch() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bEnded = true;
    }
    m_ended.notify_one();
    m_thread.join();
}
