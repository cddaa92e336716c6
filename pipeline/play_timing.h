// How a GIF's frames play: when each frame ends. Delays are whole hundredths of a second, so a
// rate that does not divide 100 cannot give every frame the same delay; rounding each frame's
// end on the running time keeps the GIF at its true speed (13 frames a second: delays of 7 and
// 8 that add up to 100 for every 13 frames), where the same rounded-down delay for every frame
// would play it fast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Frames grabbed or played a second: 1 to 50. A GIF cannot play faster than 50 frames a second:
// browsers play delays under 2 hundredths of a second slowly.
inline constexpr int32_t kMaxFps = 50;

// A rate as a fraction: `m_nFrames` frames every `m_nHundredths` hundredths of a second.
struct PlayTiming {
    int64_t m_nFrames = 10;
    int64_t m_nHundredths = 100;
};

// `fps` frames a second (at least 1).
[[nodiscard]] PlayTiming TimingAt(int32_t fps);

// When frame `frame` (from 0) ends, in hundredths of a second from the GIF's start:
// (frame + 1) * hundredths / frames, rounded to the nearest (halves up).
[[nodiscard]] int64_t FrameEnd(const PlayTiming& timing, int64_t frame);
// The delay of frame `frame`: its end less the end of the frame before it.
[[nodiscard]] int32_t FrameDelayAt(const PlayTiming& timing, int64_t frame);
// The delays of the first `count` frames.
[[nodiscard]] std::vector<int32_t> FrameDelays(const PlayTiming& timing, size_t count);
