// What the progress window says beside its bar: the frame being worked on, the time taken and
// an estimate of the time left.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "pipeline/conversion.h"

// "Extracting frame 37 of 100" / "Encoding frame 12 of 100": `done` frames of `total` are
// finished, so the frame being worked on is the next one (the last once all are done); with
// no total known, "Extracting frames".
QString StepText(RunStage stage, int32_t done, int32_t total);

// Seconds still to go when `position` of 100 took `elapsedMs`, assuming the rest goes at the
// same pace; none before the first percent, when there is nothing to go on.
[[nodiscard]] std::optional<int64_t> SecondsLeft(int64_t elapsedMs, int position);

// "0:12 elapsed"; times of an hour or more read "1:02:03 elapsed".
QString ElapsedText(int64_t elapsedMs);

// "0:12 elapsed, about 0:30 left" (or "…, estimating the time left" while no estimate can be
// made).
QString TimeText(int64_t elapsedMs, int position);
