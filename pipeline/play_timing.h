// How a GIF's frames play: when each frame ends. Delays are whole hundredths of a second, so a
// rate that does not divide 100 cannot give every frame the same delay; rounding each frame's
// end on the running time keeps the GIF at its true speed (13 frames a second: delays of 7 and
// 8 that add up to 100 for every 13 frames), where the same rounded-down delay for every frame
// would play it fast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Frames grabbed or played a second: 1 to 50. A GIF cannot play faster than 50 frames a second:
// browsers play delays under 2 hundredths of a second slowly.
inline constexpr int32_t kMaxFps = 50;

// A rate as a fraction: `m_nFrames` frames every `m_nHundredths` hundredths of a second.
struct PlayTiming {
    int64_t m_nFrames = 10;
    int64_t m_nHundredths = 100;
};

// Speeds in hundredths: from 25 (a quarter as fast) to 400 (four times as fast); at 100 the
// frames play at the play rate.
inline constexpr int32_t kMinSpeed = 25;
inline constexpr int32_t kNormalSpeed = 100;
inline constexpr int32_t kMaxSpeed = 400;

// `fps` frames a second (at least 1), played `speed` hundredths as fast.
[[nodiscard]] PlayTiming TimingAt(int32_t fps, int32_t speed = kNormalSpeed);

// Frames coming at `timing` come faster than a GIF can show them (more than kMaxFps a second).
[[nodiscard]] bool FasterThanGif(const PlayTiming& timing);
// When the GIF's frames end for frames coming at `asked`: as asked, or kMaxFps a second when
// they come faster (some are then left out, PlayOrder).
[[nodiscard]] PlayTiming GifTiming(const PlayTiming& asked);
// Which way the frames play: as taken, last to first, or forward and then back without showing
// the first and the last frame twice (0 ... n-1, then n-2 ... 1).
enum class PlayDirection { Forward, Reverse, Bounce };

// The frames, numbered from 1, that the GIF plays of `found` frames in a row coming at `asked`,
// in the order they play: every one up to kMaxFps a second; faster, the one due at each 50th of
// a second, so frames are left out evenly and the GIF still lasts as long as asked. Then turned
// round or bounced as `direction` says.
[[nodiscard]] std::vector<int32_t> PlayOrder(int32_t found, const PlayTiming& asked,
                                             PlayDirection direction = PlayDirection::Forward);
// How many frames PlayOrder gives.
[[nodiscard]] int32_t PlayedFrameCount(int32_t found, const PlayTiming& asked,
                                       PlayDirection direction = PlayDirection::Forward);
// The rate in frames a second as the window shows it: "19.5", "0.25", "20".
[[nodiscard]] std::string RateText(const PlayTiming& timing);

// When frame `frame` (from 0) ends, in hundredths of a second from the GIF's start:
// (frame + 1) * hundredths / frames, rounded to the nearest (halves up).
[[nodiscard]] int64_t FrameEnd(const PlayTiming& timing, int64_t frame);
// The delay of frame `frame`: its end less the end of the frame before it.
[[nodiscard]] int32_t FrameDelayAt(const PlayTiming& timing, int64_t frame);
// The delays of the first `count` frames.
[[nodiscard]] std::vector<int32_t> FrameDelays(const PlayTiming& timing, size_t count);
