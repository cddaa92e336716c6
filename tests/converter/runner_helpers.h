// Helpers for the runner tests: an owner that records every call it hears, and a runner that
// records what it passes to OnStarted and OnOutput.
#pragma once

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "converter/redirect.h"

namespace kelvara::test {

// The owner's two calls.
enum class RunnerCall { Progress, Done };

struct HeardCall {
    RunnerCall call = RunnerCall::Done;
    int32_t value = 0;  // the seconds reached, or the exit status
    std::chrono::steady_clock::time_point when;
};

class CRecordingOwner : public IRedirectOwner {
  public:
    void OnConverterProgress(int32_t seconds) override { Record(RunnerCall::Progress, seconds); }
    void OnConverterDone(int32_t exitStatus) override { Record(RunnerCall::Done, exitStatus); }

    // Waits until `count` calls of the kind have come; false if that takes longer than a
    // generous limit (a hung run, not a slow one).
    bool WaitFor(RunnerCall message, size_t count = 1) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60),
                                  [&] { return CountLocked(message) >= count; });
    }

    size_t Count(RunnerCall message) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return CountLocked(message);
    }

    std::vector<HeardCall> Messages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }

    std::vector<int32_t> Progress() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<int32_t> seconds;
        for (const HeardCall& m : m_messages) {
            if (m.call == RunnerCall::Progress) seconds.push_back(m.value);
        }
        return seconds;
    }

  private:
    void Record(RunnerCall call, int32_t value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back({call, value, std::chrono::steady_clock::now()});
        m_changed.notify_all();
    }
    size_t CountLocked(RunnerCall call) const {
        size_t count = 0;
        for (const HeardCall& m : m_messages) count += m.call == call ? 1 : 0;
        return count;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<HeardCall> m_messages;
};

class CRecordingRedirect : public CRedirect {
  public:
    explicit CRecordingRedirect(IRedirectOwner& owner) : CRedirect(owner) {}
    ~CRecordingRedirect() override { Stop(); }

    void OnStarted(const std::string& commandText) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_started.push_back(commandText);
    }
    void OnOutput(const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_strOutput += text;
    }

    std::vector<std::string> Started() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started;
    }
    std::string Output() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_strOutput;
    }

  private:
    std::mutex m_mutex;
    std::vector<std::string> m_started;
    std::string m_strOutput;
};

// Number of entries in a /proc folder such as /proc/self/fd or /proc/self/task.
inline int CountEntries(const char* folder) {
    DIR* dir = opendir(folder);
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

}  // namespace kelvara::test
