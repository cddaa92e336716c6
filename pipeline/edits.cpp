/*
 * Turns typed speed, direction and crop into values, checks a run's edits, and works out from the
 * settings how the GIF will be cropped, captioned and timed. The parsers signal bad text by their
 * return value, and the text functions write values back for display. CheckEdits is meant to pass
 * before EditsOf builds what the converter draws, since EditsOf drops a caption silently when
 * there is no font. The timing functions build on AskedTiming, so the frame count and the note
 * shown to the user start from the same rate. Nothing here keeps state between calls.
 */
#include "pipeline/edits.h"

#include <algorithm>
#include <cstdio>

#include "pipeline/progress.h"

namespace {

UserMessage Refusal(std::string text) { return {std::move(text), "Warning"}; }

}  // namespace

// Reads a speed as hundredths, using integers so that no rounding creeps in: "1.5" gives 100 + 50
// = 150 and ",25" gives 25. Returns 0 for text that is malformed or out of range.
int32_t ParseSpeed(const std::string& text) {
    const size_t point = text.find_first_of(".,");
    const std::string whole = text.substr(0, point);
    // Without a point, `point + 1` would wrap round to 0 and take the whole text as the fraction
    // too.
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    // One digit before the point and two after it at most; either side may be missing, but not
    // both. A second point ends up in the fraction and fails the digit test.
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

// Two decimals are printed first, so the zero-stripping loop stops at the point at the latest: 150
// becomes "1.50", then "1.5"; 200 becomes "2.", then "2".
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

// Reads WIDTHxHEIGHT+X+Y, the form CropText writes: "640x360+10+20" is cut at its "x" and its two
// "+". Zero sizes get through here and are refused by CheckEdits, which can tell the user why.
std::optional<CropRect> ParseCrop(const std::string& text) {
    const size_t x = text.find('x');
    const size_t plus = text.find('+');
    const size_t second = plus == std::string::npos ? plus : text.find('+', plus + 1);
    if (x == std::string::npos || second == std::string::npos || x > plus) return std::nullopt;
    const auto number = [&](size_t from, size_t to) -> std::optional<int32_t> {
        const std::string digits = text.substr(from, to - from);
        // Nine digits at most, so the number fits in 32 bits. Signs, spaces and surplus separators
        // fail the digit test.
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        return ParseInt(digits);
    };
    const auto w = number(0, x), h = number(x + 1, plus), left = number(plus + 1, second),
               top = number(second + 1, text.size());
    if (!w || !h || !left || !top) return std::nullopt;
    return CropRect{*w, *h, *left, *top};
}

std::string CropText(const CropRect& crop) {
    return std::to_string(crop.width) + "x" + std::to_string(crop.height) + "+" +
           std::to_string(crop.x) + "+" + std::to_string(crop.y);
}

FrameSize PictureSize(const ConversionSettings& settings, const SourceInfo& source) {
    if (settings.m_crop) return {settings.m_crop->width, settings.m_crop->height};
    return {source.m_nWidth, source.m_nHeight};
}

// Clears the lowest bit to round each side down to even, with a floor of 2: 641x1 becomes 640x2.
FrameSize EvenSize(FrameSize picture) {
    return {std::max(2, picture.width & ~1), std::max(2, picture.height & ~1)};
}

// Gives one caption drawing for each entry of `sizes`, in the same order, because the layout
// depends on the picture's size.
PictureEdits EditsOf(const ConversionSettings& settings, const std::vector<FrameSize>& sizes,
                     const std::string& folder) {
    PictureEdits edits;
    edits.crop = settings.m_crop;
    const CCaptionFont* font = CaptionFont();
    if (settings.m_strCaption.empty() || !font) return edits;
    for (const FrameSize size : sizes) {
        const CaptionLayout layout = LayoutCaption(
            settings.m_strCaption, settings.m_captionPosition, size.width, size.height, *font);
        edits.captions.push_back(CaptionDrawOf(layout, size, folder, settings.m_nCaptionFromTenths,
                                               settings.m_nCaptionToTenths));
    }
    return edits;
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

// A negative `found` means the frames are not counted yet; the stretch's expected count stands in
// for it.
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
        // The end of the last frame is the GIF's length, in hundredths of a second; adding 5
        // rounds it to tenths: 247 gives 25, shown as 2.5 s.
        const int64_t tenths = (FrameEnd(GifTiming(asked), frames - 1) + 5) / 10;
        char lasts[48];
        std::snprintf(lasts, sizeof lasts, "%s and lasts %lld.%lld s",
                      FasterThanGif(asked) ? "," : "", static_cast<long long>(tenths / 10),
                      static_cast<long long>(tenths % 10));
        note += lasts;
    }
    return note + ".";
}

// Returns the first refusal found, or nothing when the edits can be used. With no source loaded
// the picture is 0x0, so a crop is refused as reaching outside it.
std::optional<UserMessage> CheckEdits(const ConversionSettings& settings,
                                      const SourceInfo& source) {
    if (settings.m_nSpeed < kMinSpeed || settings.m_nSpeed > kMaxSpeed) {
        return Refusal("Speed should be a number from 0.25 to 4, with at most two decimals!");
    }
    if (const std::optional<CropRect>& crop = settings.m_crop) {
        if (crop->width <= 0 || crop->height <= 0) {
            return Refusal("The crop is empty: it needs a width and a height!");
        }
        if (crop->width < 2 || crop->height < 2) {
            return Refusal("The crop must be at least 2x2 pixels!");
        }
        // In 64 bits: a side and a place typed as large numbers do not overflow.
        if (crop->x < 0 || crop->y < 0 || int64_t{crop->x} + crop->width > source.m_nWidth ||
            int64_t{crop->y} + crop->height > source.m_nHeight) {
            return Refusal("The crop " + CropText(*crop) + " reaches outside the picture (" +
                           std::to_string(source.m_nWidth) + "x" +
                           std::to_string(source.m_nHeight) + ")!");
        }
    }
    if (!settings.m_strCaption.empty()) {
        const CCaptionFont* font = CaptionFont();
        if (!font) {
            return Refusal(std::string("The caption's font cannot be read: ") + kCaptionFontPath +
                           " (the package fonts-dejavu-core) is missing!");
        }
        const int32_t stretch = settings.m_nEndTenths - settings.m_nStartTenths;
        const int32_t from = std::max(0, settings.m_nCaptionFromTenths);
        // Caption times count from the start of the stretch, and a negative end means until its
        // end: in a stretch of 50 tenths, 10 to -1 becomes 10 to 50.
        const int32_t to = settings.m_nCaptionToTenths < 0 ? stretch : settings.m_nCaptionToTenths;
        if (from >= to || to > stretch) {
            return Refusal("The caption's times must lie in the stretch (0 to " +
                           SecondsText(stretch) + " s), the first before the second!");
        }
        if (!LayoutCaption(settings.m_strCaption, settings.m_captionPosition,
                           settings.m_nOutputWidth, settings.m_nOutputHeight, *font)
                 .fits) {
            return Refusal("The caption does not fit on a picture of " +
                           std::to_string(settings.m_nOutputWidth) + "x" +
                           std::to_string(settings.m_nOutputHeight) +
                           ": make it shorter or the picture larger!");
        }
    }
    return std::nullopt;
}
