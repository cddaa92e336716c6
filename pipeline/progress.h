// The progress bar of a run goes from 0 to 100: the extraction fills the first half, the
// encoding the second.
#pragma once

#include <cstdint>

#include "converter/commands.h"  // StretchFrameCount

// Position for a converter report of `mediaSeconds` into a stretch of `outputSeconds` (both in
// the same unit): mediaSeconds * 100 / (2 * outputSeconds), truncated.
int ExtractionPosition(int32_t mediaSeconds, int32_t outputSeconds);

// Position after the k-th appended frame of the n listed: (n + k) * 100 / (2 * n), truncated,
// so the first frame lands just past 50 and the n-th at 100.
int EncodingPosition(int32_t framesWritten, int32_t totalFrames);

// How far an extraction is, in frames, from times in tenths of a second: StretchFrameCount
// frames are expected, and a converter report of `mediaTenths` means mediaTenths * grabRate /
// 10 of them are written (never more than the total).
struct ExtractionStep {
    int32_t m_nFrame = 0;
    int32_t m_nTotal = 0;
};
ExtractionStep ExtractionFrames(int32_t mediaTenths, int32_t outputTenths, int32_t grabRate);
