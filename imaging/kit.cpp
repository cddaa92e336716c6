/*
 * Runs queued tasks on a fixed set of threads that share one first-in, first-out queue. The free
 * functions reach the current pool through a single global pointer, read and changed under
 * g_kitMutex, while the pool's own mutex guards its queue and stop flag. A restart or shutdown
 * moves the pool out of the pointer and destroys it, which drains the queue and joins the threads.
 */
#include "imaging/kit.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

class CWorkerPool {
  public:
    explicit CWorkerPool(int32_t workers) {
        for (int32_t i = 0; i < workers; ++i) {
            try {
                m_threads.emplace_back([this] { Run(); });
            } catch (const std::system_error&) {
                break;  // fewer workers than asked for still do the work
            }
        }
    }

    ~CWorkerPool() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Set under the mutex, so a worker that has just found nothing to do cannot fall
            // asleep after missing the wake-up.
            m_bStopping = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads) t.join();
    }

    int32_t Size() const { return static_cast<int32_t>(m_threads.size()); }

    void Post(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_one();
    }

  private:
    void Run() {
        for (;;) {
            // Declared inside the loop, so what the task captured is released before the worker
            // waits again.
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_bStopping || !m_tasks.empty(); });
                if (m_tasks.empty()) return;  // stopping, and the queue is drained
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_bStopping = false;
    std::vector<std::thread> m_threads;
};

std::mutex g_kitMutex;
std::unique_ptr<CWorkerPool> g_pPool;

}  // namespace

int32_t is5_Initialize(int32_t workers) {
    if (workers <= 0) workers = static_cast<int32_t>(std::thread::hardware_concurrency());
    if (workers <= 0) workers = 1;
    auto pool = std::make_unique<CWorkerPool>(workers);
    // Returns before the swap, so a pool that is already running stays in place.
    if (pool->Size() == 0) return 0;
    std::unique_ptr<CWorkerPool> old;
    {
        std::lock_guard<std::mutex> lock(g_kitMutex);
        old = std::move(g_pPool);
        g_pPool = std::move(pool);
    }
    return 1;  // `old` finishes its queue and stops here, outside the lock
}

void is5_Shutdown() {
    std::unique_ptr<CWorkerPool> old;
    {
        std::lock_guard<std::mutex> lock(g_kitMutex);
        // Queued tasks that call is5_RunAsync while the old pool drains get false, not a deadlock.
        old = std::move(g_pPool);
    }
}

int32_t is5_WorkerCount() {
    std::lock_guard<std::mutex> lock(g_kitMutex);
    return g_pPool ? g_pPool->Size() : 0;
}

bool is5_RunAsync(std::function<void()> task) {
    // Held through Post, so the pool cannot be destroyed between the check and the push.
    std::lock_guard<std::mutex> lock(g_kitMutex);
    if (!g_pPool) return false;
    g_pPool->Post(std::move(task));
    return true;
}
