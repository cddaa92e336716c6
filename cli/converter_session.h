// Runs the converter to its end on behalf of a command-line subcommand: the same runner as the
// desktop program, with its posted messages taken from a queue on the calling thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cli/interrupt.h"
#include "converter/redirect.h"

class CConverterSession : public IRedirectOwner {
  public:
    CConverterSession();
    ~CConverterSession() override;

    enum class End { Finished, NotStarted, Interrupted };

    // Starts the command in the runner's mode (1 collects standard error, 2 reports progress
    // in media seconds to onProgress) and waits for the converter's end. On an interrupt the
    // converter is killed. The collected text is Collected() afterwards.
    End Run(int32_t mode, const std::vector<std::string>& args, const std::string& text,
            const std::function<void(int32_t seconds)>& onProgress = {});
    const std::string& Collected() const { return m_runner.m_strCollected; }

    void PostMessage(uint32_t message, intptr_t lParam) override;

  private:
    struct Message {
        uint32_t message;
        intptr_t lParam;
    };

    CRedirect m_runner;
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<Message> m_queue;
};
