#include "pipeline/edits.h"

#include <cstdio>

#include "pipeline/progress.h"

namespace {

UserMessage Refusal(std::string text) { return {std::move(text), "Warning"}; }

}  // namespace

int32_t ParseSpeed(const std::string& text) {
    const size_t point = text.find_first_of(".,");
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    if (whole.size() > 1 || fraction.size() > 2 || (whole.empty() && fraction.empty()) ||
        whole.find_first_not_of("0123456789") != std::string::npos ||
        fraction.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    int32_t speed = whole.empty() ? 0 : (whole[0] - '0') * 100;
    if (!fraction.empty()) speed += (fraction[0] - '0') * 10;
    if (fraction.size() == 2) speed += fraction[1] - '0';
    return speed >= kMinSpeed && speed <= kMaxSpeed ? speed : 0;
}

std::string SpeedText(int32_t speed) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%02d", speed / 100, speed % 100);
    std::string shown = text;
    while (shown.back() == '0') shown.pop_back();
    if (shown.back() == '.') shown.pop_back();
    return shown;
}

std::optional<PlayDirection> ParseDirection(const std::string& word) {
    if (word == "forward") return PlayDirection::Forward;
    if (word == "reverse") return PlayDirection::Reverse;
    if (word == "bounce") return PlayDirection::Bounce;
    return std::nullopt;
}

PlayTiming AskedTiming(const ConversionSettings& settings) {
    return TimingAt(PlayRate(settings), settings.m_nSpeed);
}

PlayTiming RunTiming(const ConversionSettings& settings) {
    return GifTiming(AskedTiming(settings));
}

int32_t StretchFrames(const ConversionSettings& settings) {
    return StretchFrameCount(settings.m_nEndTenths - settings.m_nStartTenths, settings.m_nGrabFps);
}

int32_t PlayedFrames(const ConversionSettings& settings, int32_t found) {
    return PlayedFrameCount(found < 0 ? StretchFrames(settings) : found, AskedTiming(settings),
                            settings.m_direction);
}

std::string PlayNote(const ConversionSettings& settings) {
    const PlayTiming asked = AskedTiming(settings);
    std::string note = "The GIF plays " + RateText(GifTiming(asked)) + " frames a second";
    if (FasterThanGif(asked)) {
        note += ", leaving out frames evenly (" + RateText(asked) + " asked)";
    }
    const int32_t frames = PlayedFrames(settings);
    if (frames > 0) {
        const int64_t tenths = (FrameEnd(GifTiming(asked), frames - 1) + 5) / 10;
        char lasts[48];
        std::snprintf(lasts, sizeof lasts, "%s and lasts %lld.%lld s",
                      FasterThanGif(asked) ? "," : "", static_cast<long long>(tenths / 10),
                      static_cast<long long>(tenths % 10));
        note += lasts;
    }
    return note + ".";
}

std::optional<UserMessage> CheckEdits(const ConversionSettings& settings,
                                      const SourceInfo& /*source*/) {
    if (settings.m_nSpeed < kMinSpeed || settings.m_nSpeed > kMaxSpeed) {
        return Refusal("Speed should be a number from 0.25 to 4, with at most two decimals!");
    }
    return std::nullopt;
}
