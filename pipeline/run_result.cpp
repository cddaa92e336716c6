/*
 * Translates the end of a run into what the user reads and what the process returns. RunMessage
 * and ExitStatusFor both switch on the same RunStatus, so a new status needs a case in each.
 * ConverterEndText words the converter's own exit status separately. Nothing here keeps state.
 */
#include "pipeline/run_result.h"

#include "converter/redirect.h"
#include "pipeline/settings.h"

namespace {

const char kError[] = "Error";

}  // namespace

// An empty optional means there is nothing to show. That covers a refused selection as well as
// success, so only ExitStatusFor tells those two apart. `maxBytes` matters for BudgetUnreachable
// alone.
std::optional<UserMessage> RunMessage(const RunResult& result, const std::string& outputPath,
                                      int64_t maxBytes) {
    // Used by the extraction failure only: with no reason given, its message ends without trailing
    // blank lines. The output and frame failures place result.reason in their own text.
    const std::string reason = result.reason.empty() ? "" : "\n\n" + result.reason;
    switch (result.status) {
        case RunStatus::Succeeded:
        case RunStatus::SelectionRefused:
            return std::nullopt;
        case RunStatus::Cancelled:
            return UserMessage{"Cancelled!", "Info"};
        case RunStatus::NotStarted:
            return UserMessage{"Failed to start the converter!", kError};
        case RunStatus::ExtractionFailed:
            return UserMessage{"Failed to extract frames from source video!" + reason, kError};
        case RunStatus::OutputFailed:
            return UserMessage{
                "Failed to write the GIF file!\n\n" + outputPath + " " + result.reason, kError};
        case RunStatus::FrameFailed:
            return UserMessage{"Failed to encode the frames into GIF!\n\n" + result.failedFrame +
                                   " " + result.reason + ".\n" + outputPath + " was not written.",
                               kError};
        case RunStatus::BudgetUnreachable: {
            // From the figures, in words and file sizes: the same text whether the estimate
            // before the run, the sizing or the encoding found it. Sizes that round alike are
            // given in bytes, so the text never says the GIF would take what is allowed.
            std::string allowed = FileSizeText(maxBytes);
            std::string takes = FileSizeText(result.bytes);
            if (allowed == takes) {
                allowed = std::to_string(maxBytes) + " bytes";
                takes = std::to_string(result.bytes) + " bytes";
            }
            return UserMessage{"No picture size keeps the GIF within " + allowed + ": even at " +
                                   std::to_string(result.width) + "x" +
                                   std::to_string(result.height) + " the GIF would take about " +
                                   takes +
                                   ".\n\nAllow more, or choose a shorter stretch or a lower "
                                   "frame rate.",
                               "Warning"};
        }
    }
    // Reached only by a value outside the cases above. With no default label, compilers can warn
    // when an enumerator is left unhandled.
    return std::nullopt;
}

std::string ConverterEndText(int32_t exitStatus) {
    // A signal's number is stored as an offset: kExitedBySignal + 9 reads as signal 9, and
    // kExitedBySignal - 1 is still a plain exit status.
    return exitStatus >= kExitedBySignal
               ? "The converter was ended by signal " +
                     std::to_string(exitStatus - kExitedBySignal) + "."
               : "The converter ended with exit status " + std::to_string(exitStatus) + ".";
}

int ExitStatusFor(RunStatus status) {
    switch (status) {
        case RunStatus::Succeeded:
            return 0;
        case RunStatus::Cancelled:
            // Follows the shell convention for an interrupted program, 128 plus SIGINT's 2.
            return 130;
        case RunStatus::SelectionRefused:
        case RunStatus::BudgetUnreachable:
            // Kept apart from the 1 of a failed run, so a calling script can tell the two groups
            // from each other.
            return 2;
        case RunStatus::NotStarted:
        case RunStatus::ExtractionFailed:
        case RunStatus::OutputFailed:
        case RunStatus::FrameFailed:
            return 1;
    }
    return 1;
}
