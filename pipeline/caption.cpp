#include "pipeline/caption.h"

#include <algorithm>
#include <memory>

#include "platform/replace_file.h"

namespace {

// The text in lines as typed: CR LF and a lone CR are line breaks too.
std::vector<std::string> TypedLines(const std::string& text) {
    std::vector<std::string> lines(1);
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r' || text[at] == '\n') {
            if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
            lines.emplace_back();
        } else {
            lines.back() += text[at];
        }
    }
    return lines;
}

// Measures text in the caption's pixels (before rounding: in font units times the size).
class CMeasure {
  public:
    CMeasure(const CCaptionFont& font, int32_t fontSize) : m_font(font), m_nSize(fontSize) {}

    // The width of `text` drawn, in pixels times the font's units per em.
    int64_t Width(const std::string& text) const {
        int64_t units = 0;
        for (size_t at = 0; at < text.size(); at += CharacterLength(text, at)) {
            units += m_font.Advance(CodePointAt(text, at));
        }
        return units * m_nSize;
    }

  private:
    const CCaptionFont& m_font;
    int32_t m_nSize;
};

// One typed line wrapped to `room` (pixels times units per em): at the spaces where it can be,
// within a word where a word alone is too wide. The space a line breaks at is not drawn.
void Wrap(const std::string& typed, int64_t room, const CMeasure& measure,
          std::vector<std::string>& lines) {
    std::string line;
    bool started = false;  // the line holds a word (a typed line may be blank)
    size_t at = 0;
    while (true) {
        const size_t space = std::min(typed.find(' ', at), typed.size());
        const std::string word = typed.substr(at, space - at);
        const std::string joined = started ? line + " " + word : word;
        if (measure.Width(joined) <= room) {
            line = joined;
            started = true;
        } else {
            if (started) lines.push_back(line);
            line.clear();
            // A word wider than the room goes a character at a time (at least one a line).
            size_t from = 0;
            int64_t width = 0;
            for (size_t c = 0; c < word.size(); c += CharacterLength(word, c)) {
                const int64_t character = measure.Width(word.substr(c, CharacterLength(word, c)));
                if (c > from && width + character > room) {
                    lines.push_back(word.substr(from, c - from));
                    from = c;
                    width = 0;
                }
                width += character;
            }
            line = word.substr(from);
            started = true;
        }
        if (space >= typed.size()) break;
        at = space + 1;
    }
    lines.push_back(line);
}

}  // namespace

CaptionLayout LayoutCaption(const std::string& text, CaptionPosition position, int32_t width,
                            int32_t height, const CCaptionFont& font) {
    CaptionLayout layout;
    // About 7.5% of the picture's height, so that a caption reads alike at every size.
    layout.fontSize = std::max(8, (height * 3 + 20) / 40);
    layout.border = std::max(1, (layout.fontSize + 7) / 14);
    const int32_t sideMargin = std::max(2 * layout.border, width / 25);
    const int32_t endMargin = std::max(2 * layout.border, layout.fontSize / 3);
    const int64_t em = font.UnitsPerEm();
    // The outline reaches past the glyphs on both sides.
    const int64_t room = std::max<int64_t>(1, width - 2 * sideMargin - 2 * layout.border) * em;

    std::vector<std::string> wrapped;
    const CMeasure measure(font, layout.fontSize);
    for (const std::string& typed : TypedLines(text)) Wrap(typed, room, measure, wrapped);

    const auto pixels = [&](int64_t units) {
        return static_cast<int32_t>((units * layout.fontSize * 2 + em) / (2 * em));
    };
    const int32_t ascent = pixels(font.Ascender());
    const int32_t descent = pixels(-int64_t{font.Descender()});
    const int32_t lineHeight = pixels(int64_t{font.Ascender()} - font.Descender() + font.LineGap());
    const auto count = static_cast<int32_t>(wrapped.size());
    const int32_t first = position == CaptionPosition::Top
                              ? endMargin + ascent
                              : height - endMargin - descent - (count - 1) * lineHeight;
    for (int32_t k = 0; k < count; ++k) {
        layout.lines.push_back(
            {std::move(wrapped[static_cast<size_t>(k)]), first + k * lineHeight});
    }
    layout.fits = int64_t{count} * lineHeight <= height - 2 * endMargin;
    return layout;
}

const CCaptionFont* CaptionFont() {
    static const std::unique_ptr<const CCaptionFont> font = [] {
        auto loaded = std::make_unique<CCaptionFont>();
        return loaded->Load(kCaptionFontPath)
                   ? std::unique_ptr<const CCaptionFont>(std::move(loaded))
                   : nullptr;
    }();
    return font.get();
}

CaptionDraw CaptionDrawOf(const CaptionLayout& layout, FrameSize size, const std::string& folder,
                          int32_t fromTenths, int32_t toTenths) {
    CaptionDraw caption;
    caption.size = size;
    caption.fontFile = kCaptionFontPath;
    caption.fontSize = layout.fontSize;
    caption.border = layout.border;
    caption.fromTenths = fromTenths;
    caption.toTenths = toTenths;
    for (size_t k = 0; k < layout.lines.size(); ++k) {
        caption.lines.push_back({layout.lines[k].text,
                                 folder + "/caption-" + std::to_string(size.width) + "x" +
                                     std::to_string(size.height) + "-" + std::to_string(k + 1) +
                                     ".txt",
                                 layout.lines[k].baseline});
    }
    return caption;
}

bool WriteCaptionFiles(const PictureEdits& edits, std::string& reason) {
    for (const CaptionDraw& caption : edits.captions) {
        for (const CaptionLine& line : caption.lines) {
            if (line.text.empty()) continue;
            if (!ReplaceFile(line.textFile, line.text)) {
                reason = "The caption cannot be written to " + line.textFile + ".";
                return false;
            }
        }
    }
    return true;
}
