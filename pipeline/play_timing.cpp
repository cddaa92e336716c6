#include "pipeline/play_timing.h"

#include <algorithm>

PlayTiming TimingAt(int32_t fps) { return {std::max<int64_t>(1, fps), 100}; }

int64_t FrameEnd(const PlayTiming& timing, int64_t frame) {
    if (frame < 0) return 0;
    const int64_t frames = std::max<int64_t>(1, timing.m_nFrames);
    return ((frame + 1) * timing.m_nHundredths * 2 + frames) / (2 * frames);
}

int32_t FrameDelayAt(const PlayTiming& timing, int64_t frame) {
    return static_cast<int32_t>(FrameEnd(timing, frame) - FrameEnd(timing, frame - 1));
}

std::vector<int32_t> FrameDelays(const PlayTiming& timing, size_t count) {
    std::vector<int32_t> delays(count);
    for (size_t k = 0; k < count; ++k) delays[k] = FrameDelayAt(timing, static_cast<int64_t>(k));
    return delays;
}
