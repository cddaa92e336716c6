// Captions: a text drawn on the GIF's pictures, white with a dark outline, at the bottom or the
// top, its size following the picture's height and its lines wrapped to the picture's width and
// centred. The converter draws each line from a file of our own with expansion off, so that
// whatever the text holds (quotes, colons, backslashes, %{...}, $(...), line breaks, any script)
// is drawn as typed and never read as filter syntax, an option or a file name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "converter/commands.h"
#include "pipeline/caption_font.h"

enum class CaptionPosition { Bottom, Top };

// A caption laid out on a picture of one size.
struct CaptionLayout {
    int32_t fontSize = 0;  // in pixels, as the converter takes it
    int32_t border = 0;    // the outline's width
    struct Line {
        std::string text;  // as typed, cut only where the line wraps
        int32_t baseline = 0;
    };
    std::vector<Line> lines;  // a blank line of the text takes its room but holds nothing
    bool fits = true;         // false: the lines need more than the picture's height
};

// Lays `text` out on a picture of width x height in `font`: line breaks as typed (CR LF and CR
// count as one), each line wrapped at spaces (a word wider than the picture at any character)
// so that it fits between the side margins.
[[nodiscard]] CaptionLayout LayoutCaption(const std::string& text, CaptionPosition position,
                                          int32_t width, int32_t height, const CCaptionFont& font);

// The caption font, read once; null when it cannot be read.
[[nodiscard]] const CCaptionFont* CaptionFont();

// How the converter is to draw the caption on pictures of `size`: the layout's lines, each to be
// written to `folder` + "/caption-WxH-N.txt" (WriteCaptionFiles), between `fromTenths` and
// `toTenths` of the stretch (-1: its start, its end).
[[nodiscard]] CaptionDraw CaptionDrawOf(const CaptionLayout& layout, FrameSize size,
                                        const std::string& folder, int32_t fromTenths,
                                        int32_t toTenths);
// Writes each line's text to its file, exactly its bytes; false with the reason when one
// cannot be written.
[[nodiscard]] bool WriteCaptionFiles(const PictureEdits& edits, std::string& reason);
