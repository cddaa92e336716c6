// The one table from a run's result to what the user is told and to kelvara-cli's exit status.
#include "pipeline/run_result.h"

#include <string>

#include "gtest/gtest.h"

namespace {

// One filled-in result goes through every status, so each row also shows which details its message
// picks up: the reason, the failed frame, the output path or the picture size and bytes.
TEST(RunResult, EveryStatusHasItsMessageAndExitStatus) {
    struct Case {
        RunStatus status;
        int exit;
        const char* caption;  // "" for no message
        const char* start;
    };
    const Case cases[] = {
        {RunStatus::Succeeded, 0, "", ""},
        {RunStatus::SelectionRefused, 2, "", ""},
        {RunStatus::Cancelled, 130, "Info", "Cancelled!"},
        {RunStatus::NotStarted, 1, "Error", "Failed to start the converter!"},
        {RunStatus::ExtractionFailed, 1, "Error",
         "Failed to extract frames from source video!\n\nwhy"},
        {RunStatus::OutputFailed, 1, "Error", "Failed to write the GIF file!\n\n/o/a.gif why"},
        {RunStatus::FrameFailed, 1, "Error",
         "Failed to encode the frames into GIF!\n\n/w/output-3.jpg why.\n/o/a.gif was not "
         "written."},
        {RunStatus::BudgetUnreachable, 2, "Warning",
         "No picture size keeps the GIF within 2.5 MB: even at 64x36 the GIF would take about "
         "3.1 MB.\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        RunResult result;
        result.status = c.status;
        result.reason = "why";
        result.failedFrame = "/w/output-3.jpg";
        result.width = 64;
        result.height = 36;
        // Against the limit of 2500000 passed to RunMessage, this gives the "3.1 MB" and "2.5 MB"
        // of the budget row: a megabyte is 1 000 000 bytes.
        result.bytes = 3100000;
        EXPECT_EQ(c.exit, ExitStatusFor(c.status));
        const std::optional<UserMessage> message = RunMessage(result, "/o/a.gif", 2500000);
        // An empty caption stands for no message at all, not for a message with empty text.
        if (std::string(c.caption).empty()) {
            EXPECT_FALSE(message);
            continue;
        }
        // Stops the test when the message is missing, because the lines below dereference it.
        ASSERT_TRUE(message);
        EXPECT_EQ(c.caption, message->m_strCaption);
        // rfind from position 0 can match only at the very start, so text may follow the expected
        // beginning.
        EXPECT_EQ(0u, message->m_strText.rfind(c.start, 0)) << message->m_strText;
        // Messages end lines the Linux way.
        EXPECT_EQ(std::string::npos, message->m_strText.find('\r'));
    }
}

}  // namespace
