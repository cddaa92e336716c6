// What a run does to the stretch besides taking its frames: the speed it plays at (and the
// frames left out when that is faster than a GIF can play), the direction, the part of the
// picture kept (the crop) and a caption drawn on it. Their values as typed, their checks, and
// what they make of the GIF's frames, times and pictures.
//
// Speed multiplies the play rate: the GIF plays play rate x speed frames a second. With the
// play rate "Same as above" (the grab rate), a stretch of L seconds lasts L / speed in the GIF;
// with a play rate of its own, it lasts L x grab rate / play rate / speed. Speed 1 changes
// nothing, so settings and command lines from before it mean what they meant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/caption.h"
#include "pipeline/play_timing.h"
#include "pipeline/probe.h"
#include "pipeline/settings.h"
#include "pipeline/user_message.h"

// A speed as typed: "1.5", "0,25", "4": from 0.25 to 4 with at most two decimals, in
// hundredths; 0 for anything else.
[[nodiscard]] int32_t ParseSpeed(const std::string& text);
// The other way round: "1.5" for 150, "2" for 200.
[[nodiscard]] std::string SpeedText(int32_t speed);

// "forward", "reverse", "bounce": the direction; nothing for any other word.
[[nodiscard]] std::optional<PlayDirection> ParseDirection(const std::string& word);

// "WxH+X+Y" (320x240+40+20): a crop of W x H pixels whose top left corner is X, Y; nothing for
// any other text. The numbers read as typed; CheckEdits judges them against the picture.
[[nodiscard]] std::optional<CropRect> ParseCrop(const std::string& text);
// The other way round.
[[nodiscard]] std::string CropText(const CropRect& crop);
// The size of the picture taken from `source` with `settings`: the crop's, or the whole one's.
[[nodiscard]] FrameSize PictureSize(const ConversionSettings& settings, const SourceInfo& source);
// The output size a picture of that size starts at: its sides at the nearest even values (an
// odd side one less), at least 2.
[[nodiscard]] FrameSize EvenSize(FrameSize picture);
// What the converter does to the pictures of a run with `settings`: the crop, and the caption at
// each of `sizes` (its lines' files in `folder`, to be written by WriteCaptionFiles).
[[nodiscard]] PictureEdits EditsOf(const ConversionSettings& settings,
                                   const std::vector<FrameSize>& sizes = {},
                                   const std::string& folder = {});

// The rate the stretch's frames come at in the GIF: the play rate times the speed.
[[nodiscard]] PlayTiming AskedTiming(const ConversionSettings& settings);
// When the GIF's frames end: at AskedTiming, or at the GIF's fastest when that is faster.
[[nodiscard]] PlayTiming RunTiming(const ConversionSettings& settings);
// The frames the extraction takes from the stretch.
[[nodiscard]] int32_t StretchFrames(const ConversionSettings& settings);
// The frames the GIF plays, of `found` frames extracted (StretchFrames when not given): those
// left out aside, and the way back of a bounce counted.
[[nodiscard]] int32_t PlayedFrames(const ConversionSettings& settings, int32_t found = -1);

// What the GIF will do, for the window: "The GIF plays 19.5 frames a second and lasts 5.1 s.",
// or when the frames come faster than a GIF plays, "The GIF plays 50 frames a second, leaving
// out frames evenly (120 asked), and lasts 2.0 s." Without a stretch, the rate alone.
[[nodiscard]] std::string PlayNote(const ConversionSettings& settings);

// The refusal (caption "Warning") of the edits that cannot be made from `source`; nothing when
// they can.
[[nodiscard]] std::optional<UserMessage> CheckEdits(const ConversionSettings& settings,
                                                    const SourceInfo& source);
