#include "cli/cli_conversion.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "cli/cli.h"
#include "cli/interrupt.h"
#include "pipeline/frame_list.h"
#include "platform/paths.h"

namespace {

// Reads a line typed on the terminal; false at its end, or once Ctrl-C (or another of the
// signals that cancel) has come, even before the read began.
bool ReadAnswer(std::string& answer) {
    for (;;) {
        if (Interrupted()) return false;
        pollfd entry{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&entry, 1, 100);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        char c = 0;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        answer += c;
    }
}

std::string WithLineEnds(std::string text) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "\n");
    return text;
}

}  // namespace

CCliConversion::CCliConversion(const std::string& previewPath, bool yes, bool quiet)
    : m_strPreviewPath(previewPath),
      m_bYes(yes),
      m_bar(!quiet),
      m_conversion(ProgramFolder() + "/" + kConverterFileName, TempFolder(), previewPath, *this,
                   *this, *this, *this, *this) {}

CCliConversion::~CCliConversion() { std::remove(m_strPreviewPath.c_str()); }

void CCliConversion::Print(const UserMessage& message) {
    PrintError(WithLineEnds(message.m_strText));
}

void CCliConversion::PostMessage(uint32_t message, intptr_t lParam) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back({message, lParam});
    }
    m_posted.notify_one();
}

void CCliConversion::WaitUntil(const bool& finished) {
    bool cancelled = false;
    while (!finished) {
        if (Interrupted() && !cancelled) {
            cancelled = true;
            m_conversion.Cancel();
            continue;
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
        m_conversion.OnRunnerMessage(m.message, m.lParam);
    }
}

ProbeOutcome CCliConversion::Probe(const std::string& source) {
    m_bProbeFinished = false;
    if (m_conversion.StartProbe(source)) WaitUntil(m_bProbeFinished);
    // Only the preview's size was wanted.
    std::remove(m_strPreviewPath.c_str());
    return m_probe;
}

RunOutcome CCliConversion::Run() {
    m_bRunFinished = false;
    if (m_conversion.StartExtraction()) WaitUntil(m_bRunFinished);
    m_bar.Finish();
    return m_run;
}

bool CCliConversion::Ask(const UserMessage& question) {
    const std::string text = WithLineEnds(question.m_strText);
    if (m_bYes) return true;
    if (isatty(STDIN_FILENO) != 1) {
        PrintError(text + "\n(no terminal to answer on: add --yes to continue)");
        return false;
    }
    std::fprintf(stderr, "%s: %s [y/N] ", question.m_strCaption.c_str(), text.c_str());
    // Ctrl-C makes the answer No; the caller sees the interrupt.
    std::string answer;
    if (!ReadAnswer(answer)) {
        std::fputc('\n', stderr);
        return false;
    }
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

void CCliConversion::Tell(const UserMessage& message) { Print(message); }

void CCliConversion::SetProgress(int position) { m_bar.Set(position); }

void CCliConversion::PumpOneMessage() {
    if (Interrupted() && !m_conversion.Cancelled()) m_conversion.Cancel();
}

bool CCliConversion::ChooseFrames(const std::string& framePattern, const std::string& frameListPath,
                                  int total) {
    CFrameSelection selection(framePattern, frameListPath, total);
    if (m_keepFrames.empty() || *m_keepFrames.begin() > total) {
        PrintError("--frames selects none of the " + std::to_string(total) +
                   " frames extracted (1-" + std::to_string(total) + ")");
        return false;
    }
    // Removes every listed frame not asked for, as the selection window would, then commits.
    for (int frame = total; frame >= 1; --frame) {
        if (m_keepFrames.count(frame)) continue;
        const std::vector<int32_t>& frames = selection.Frames();
        for (size_t i = 0; i < frames.size(); ++i) {
            if (frames[i] != frame) continue;
            if (!selection.Select(static_cast<int32_t>(i))) break;
            if (const auto refusal = selection.Remove()) Print(*refusal);
            break;
        }
    }
    if (const auto failure = selection.Commit()) {
        Print(*failure);
        return false;
    }
    return true;
}

void CCliConversion::OnProbeFinished(const ProbeOutcome& outcome) {
    m_probe = outcome;
    m_bProbeFinished = true;
}

void CCliConversion::OnRunFinished(const RunOutcome& outcome) {
    m_run = outcome;
    m_bRunFinished = true;
}
