/*
 * Runs one job at a time by joining the previous thread before the token they share is reset.
 */
#include "platform/job_thread.h"

#include <system_error>
#include <utility>

CJobThread::~CJobThread() {
    Cancel();
    Wait();
}

bool CJobThread::Start(std::function<void(const CCancelToken&)> job) {
    Wait();
    m_cancel.Reset();
    try {
        m_thread = std::thread([this, job = std::move(job)] { job(m_cancel); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CJobThread::Wait() {
    // A thread that joins itself gets an exception, hence the id test.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}
