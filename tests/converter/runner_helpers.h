// Helpers for the runner tests: an owner that records every posted message, and a runner that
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

struct PostedMessage {
    uint32_t message = 0;
    intptr_t lParam = 0;
    std::chrono::steady_clock::time_point when;
};

class CRecordingOwner : public IRedirectOwner {
  public:
    void PostMessage(uint32_t message, intptr_t lParam) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back({message, lParam, std::chrono::steady_clock::now()});
        m_changed.notify_all();
    }

    // Waits until `count` messages of the kind have been posted; false if that takes longer
    // than a generous limit (a hung run, not a slow one).
    bool WaitFor(uint32_t message, size_t count = 1) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60),
                                  [&] { return CountLocked(message) >= count; });
    }

    size_t Count(uint32_t message) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return CountLocked(message);
    }

    std::vector<PostedMessage> Messages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }

    std::vector<intptr_t> Progress() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<intptr_t> seconds;
        for (const PostedMessage& m : m_messages) {
            if (m.message == WM_CONVERTER_PROGRESS) seconds.push_back(m.lParam);
        }
        return seconds;
    }

  private:
    size_t CountLocked(uint32_t message) const {
        size_t count = 0;
        for (const PostedMessage& m : m_messages) count += m.message == message ? 1 : 0;
        return count;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<PostedMessage> m_messages;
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
