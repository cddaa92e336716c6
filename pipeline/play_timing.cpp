#include "pipeline/play_timing.h"

#include <algorithm>

namespace {

// Frames faster than the GIF's fastest are taken at each 50th of a second: frame j of the GIF
// is the one due then, floor(j * asked rate / kMaxFps) from 0.
int64_t DueAt(int64_t gifFrame, const PlayTiming& asked) {
    return gifFrame * asked.m_nFrames * 100 / (asked.m_nHundredths * kMaxFps);
}

}  // namespace

PlayTiming TimingAt(int32_t fps, int32_t speed) {
    // Frames a second times speed hundredths: fps * speed frames in 100 * 100 hundredths.
    return {int64_t{std::max(1, fps)} * std::max(1, speed), 100 * 100};
}

bool FasterThanGif(const PlayTiming& timing) {
    return timing.m_nFrames * 100 > timing.m_nHundredths * kMaxFps;
}

PlayTiming GifTiming(const PlayTiming& asked) {
    return FasterThanGif(asked) ? TimingAt(kMaxFps) : asked;
}

std::vector<int32_t> PlayOrder(int32_t found, const PlayTiming& asked, PlayDirection direction) {
    std::vector<int32_t> order;
    order.reserve(static_cast<size_t>(PlayedFrameCount(found, asked, direction)));
    for (int64_t j = 0;; ++j) {
        const int64_t frame = FasterThanGif(asked) ? DueAt(j, asked) : j;
        if (frame >= found) break;
        order.push_back(static_cast<int32_t>(frame + 1));
    }
    if (direction == PlayDirection::Reverse) std::reverse(order.begin(), order.end());
    if (direction == PlayDirection::Bounce && order.size() > 2) {
        const std::vector<int32_t> back(order.rbegin() + 1, order.rend() - 1);
        order.insert(order.end(), back.begin(), back.end());
    }
    return order;
}

int32_t PlayedFrameCount(int32_t found, const PlayTiming& asked, PlayDirection direction) {
    if (found <= 0) return 0;
    int64_t kept = found;
    if (FasterThanGif(asked)) {
        // The j with floor(j * rate / kMaxFps) < found: j < found * kMaxFps / rate.
        const int64_t per = asked.m_nFrames * 100;
        kept = (int64_t{found} * asked.m_nHundredths * kMaxFps + per - 1) / per;
    }
    if (direction == PlayDirection::Bounce && kept > 2) kept = 2 * kept - 2;
    return static_cast<int32_t>(kept);
}

std::string RateText(const PlayTiming& timing) {
    // Hundredths of a frame a second, rounded.
    const int64_t rate =
        (timing.m_nFrames * 100 * 100 * 2 + timing.m_nHundredths) / (2 * timing.m_nHundredths);
    std::string text = std::to_string(rate / 100);
    if (const int64_t rest = rate % 100) {
        text += rest < 10 ? ".0" + std::to_string(rest) : "." + std::to_string(rest);
        while (text.back() == '0') text.pop_back();
    }
    return text;
}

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
