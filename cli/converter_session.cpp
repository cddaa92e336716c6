/*
 * Turns the converter's posted messages into one blocking call. The runner hands messages to
 * PostMessage, which queues them under a mutex; Run takes them off on the calling thread, passes
 * progress on and returns at the done message.
 */
#include "cli/converter_session.h"

#include <chrono>

#include "cli/interrupt.h"
#include "converter/messages.h"

CConverterSession::CConverterSession() { m_runner.m_pOwner = this; }

// Stops the runner while the queue and mutex it posts to still exist; they are declared after it
// and so are destroyed first.
CConverterSession::~CConverterSession() { m_runner.Stop(); }

void CConverterSession::PostMessage(uint32_t message, intptr_t lParam) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back({message, lParam});
    }
    m_posted.notify_one();
}

CConverterSession::End CConverterSession::Run(int32_t mode, const std::vector<std::string>& args,
                                              const std::string& text,
                                              const std::function<void(int32_t)>& onProgress) {
    m_runner.m_nMode = mode;
    m_runner.m_strCollected.clear();
    if (!m_runner.Start(args, text)) return End::NotStarted;

    bool killed = false;
    for (;;) {
        // The kill is sent once, and the loop still waits for the done message.
        if (Interrupted() && !killed) {
            m_runner.KillChild();
            killed = true;
        }
        Message m{};
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // A signal does not wake the wait: look at the flag several times a second.
            if (!m_posted.wait_for(lock, std::chrono::milliseconds(100),
                                   [this] { return !m_queue.empty(); })) {
                continue;
            }
            m = m_queue.front();
            m_queue.pop_front();
        }
        if (m.message == WM_CONVERTER_PROGRESS) {
            if (onProgress && !Interrupted()) onProgress(static_cast<int32_t>(m.lParam));
        } else if (m.message == WM_CONVERTER_DONE) {
            // Called without the lock, so a message posted meanwhile can still enter the queue and
            // is then cleared.
            m_runner.Stop();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.clear();  // progress posted before the end is of no use now
            return Interrupted() ? End::Interrupted : End::Finished;
        }
    }
}
