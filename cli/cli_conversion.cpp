#include "cli/cli_conversion.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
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
        pollfd entries[2] = {{STDIN_FILENO, POLLIN, 0}, {InterruptDescriptor(), POLLIN, 0}};
        const int ready = poll(entries, 2, -1);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0 || entries[1].revents != 0) continue;
        char c = 0;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        answer += c;
    }
}

}  // namespace

CCliConversion::CCliConversion(const std::string& previewPath, bool yes, bool quiet)
    : m_strPreviewPath(previewPath),
      m_bYes(yes),
      m_bar(!quiet),
      m_conversion(ProgramFolder() + "/" + kConverterFileName, TempFolder(), previewPath, *this,
                   *this) {
    m_interrupt.emplace(InterruptToken().OnCancel([this] { m_conversion.Cancel(); }));
}

CCliConversion::~CCliConversion() {
    m_interrupt.reset();
    m_conversion.Cancel();
    m_conversion.Wait();
    std::remove(m_strPreviewPath.c_str());
}

void CCliConversion::Print(const UserMessage& message) { PrintError(message.m_strText); }

ProbeOutcome CCliConversion::Probe(const std::string& source) {
    m_conversion.StartProbe(source);
    m_conversion.Wait();
    // Only the preview's size was wanted.
    std::remove(m_strPreviewPath.c_str());
    return m_probe;
}

RunOutcome CCliConversion::Run() {
    if (m_conversion.StartRun()) m_conversion.Wait();
    m_bar.Finish();
    return m_run;
}

bool CCliConversion::Ask(const UserMessage& question) {
    const std::string& text = question.m_strText;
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

bool CCliConversion::ChooseFrames(const FrameChoice& choice, const CCancelToken& /*cancel*/) {
    const int total = choice.m_nTotal;
    CFrameSelection selection(choice.m_strFramePattern, choice.m_strFrameListPath, choice.m_order);
    // Removes every entry whose frame was not asked for (wherever it comes in the order), as
    // the selection window would, then commits.
    std::vector<int32_t> unwanted;
    for (size_t i = 0; i < choice.m_order.size(); ++i) {
        if (!m_keepFrames.count(choice.m_order[i])) unwanted.push_back(static_cast<int32_t>(i));
    }
    if (unwanted.size() == choice.m_order.size()) {
        PrintError("--frames selects none of the " + std::to_string(total) +
                   " frames extracted (1-" + std::to_string(total) + ")");
        return false;
    }
    if (const auto refusal = selection.RemoveEntries(unwanted)) Print(*refusal);
    if (const auto failure = selection.Commit()) {
        Print(*failure);
        return false;
    }
    return true;
}
