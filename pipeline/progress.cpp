/*
 * Integer arithmetic that turns converter times and frame counts into progress. A total of zero or
 * less gives 0, or an empty step, before anything divides by it or clamps to it.
 */
#include "pipeline/progress.h"

#include <algorithm>

int ExtractionPosition(int32_t mediaSeconds, int32_t outputSeconds) {
    if (outputSeconds <= 0) return 0;
    return static_cast<int>(int64_t{mediaSeconds} * 100 / (2 * int64_t{outputSeconds}));
}

int EncodingPosition(int32_t framesWritten, int32_t totalFrames) {
    if (totalFrames <= 0) return 0;
    return static_cast<int>((int64_t{totalFrames} + framesWritten) * 100 /
                            (2 * int64_t{totalFrames}));
}

ExtractionStep ExtractionFrames(int32_t mediaTenths, int32_t outputTenths, int32_t grabRate) {
    ExtractionStep step;
    const int64_t total = StretchFrameCount(outputTenths, grabRate);
    if (total <= 0) return step;
    // 25 tenths at 12 frames a second give 30; a negative time gives 0.
    const int64_t frame = std::clamp<int64_t>(int64_t{mediaTenths} * grabRate / 10, 0, total);
    step.m_nTotal = static_cast<int32_t>(total);
    step.m_nFrame = static_cast<int32_t>(frame);
    return step;
}
