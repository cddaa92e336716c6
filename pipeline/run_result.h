// What a run, an encoding or a size choice comes to: one value from the frame encoder up to
// both programs, which turn it into what the user is told (RunMessage) and, on the command
// line, into the exit status (ExitStatusFor).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/user_message.h"

enum class RunStatus {
    Succeeded,          // every frame appended, and the GIF saved under its name
    Cancelled,          // the user cancelled (or a signal came)
    NotStarted,         // the converter could not be started
    ExtractionFailed,   // the converter failed, or made fewer than two frames
    SelectionRefused,   // the frame selection ended the run (it told the user why)
    OutputFailed,       // the GIF could not be created, written or saved
    FrameFailed,        // a frame could not be read or reduced, or has another size
    BudgetUnreachable,  // no picture size gives a GIF within the size budget
};

struct RunResult {
    RunStatus status = RunStatus::Succeeded;
    int framesWritten = 0;    // frames appended before the end; kept only when Succeeded
    std::string failedFrame;  // with FrameFailed: the frame's path
    std::string reason;       // with a failure: what went wrong, for people
    int64_t bytes = 0;        // the GIF's size, when it was written to the end
    int width = 0;            // the size the GIF was made at (a size budget may shrink it)
    int height = 0;
    int totalFrames = 0;  // frames the extraction made
};

// What the user of a finished run is told, by status: none on success (the program offers the
// GIF) and when the frame selection ended the run. `outputPath` names the GIF, `maxBytes` the
// size budget (0: none). A budget no size meets is told from the result's size and bytes.
[[nodiscard]] std::optional<UserMessage> RunMessage(const RunResult& result,
                                                    const std::string& outputPath,
                                                    int64_t maxBytes);

// Why the output of a converter that did not end well (an exit status other than 0, or
// kExitedBySignal + the signal that ended it) is no use: "The converter was ended by signal 9."
[[nodiscard]] std::string ConverterEndText(int32_t exitStatus);

// kelvara-cli's exit status for a run that ended so: 0 done, 1 failed, 2 refused settings,
// 130 cancelled.
[[nodiscard]] int ExitStatusFor(RunStatus status);
