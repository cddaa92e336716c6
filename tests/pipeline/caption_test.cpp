#include "pipeline/caption.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using kelvara::test::ScratchDir;
using kelvara::test::WriteText;

const CCaptionFont& Font() {
    const CCaptionFont* font = CaptionFont();
    if (!font) ADD_FAILURE() << kCaptionFontPath << " cannot be read";
    static const CCaptionFont none;
    return font ? *font : none;
}

// The width of `text` as the layout measures it, in pixels (rounded up).
int64_t Pixels(const std::string& text, int32_t fontSize) {
    int64_t units = 0;
    for (size_t at = 0; at < text.size(); at += CharacterLength(text, at)) {
        units += Font().Advance(CodePointAt(text, at));
    }
    return (units * fontSize + Font().UnitsPerEm() - 1) / Font().UnitsPerEm();
}

TEST(CaptionFont, ReadsTheWidthsAndLinesOfTheFontTheConverterDrawsWith) {
    const CCaptionFont& font = Font();
    EXPECT_EQ(2048, font.UnitsPerEm());
    EXPECT_GT(font.Ascender(), 0);
    EXPECT_LT(font.Descender(), 0);
    // Characters of several scripts have widths of their own; one the font lacks takes the
    // missing glyph's.
    EXPECT_GT(font.Advance(U'W'), font.Advance(U'i'));
    EXPECT_NE(font.Advance(U'Ж'), font.Advance(U'\uFFFF'));
    EXPECT_NE(font.Advance(U'λ'), font.Advance(U'\uFFFF'));
    EXPECT_EQ(font.Advance(U'\u4E2D'), font.Advance(U'\uFFFF'));      // no CJK in DejaVu
    EXPECT_NE(font.Advance(U'\U0001F600'), font.Advance(U'\uFFFF'));  // beyond the basic plane
    EXPECT_EQ(font.Advance(U'\U0001F680'), font.Advance(U'\uFFFF'));
    // Neither a missing file nor a file of another kind reads as a font.
    ScratchDir dir;
    WriteText(dir.file("font.ttf"), std::string(4096, 'x'));
    CCaptionFont other;
    EXPECT_FALSE(other.Load(dir.file("font.ttf")));
    EXPECT_FALSE(other.Load(dir.file("missing.ttf")));
}

TEST(CaptionFont, TextAsCharacters) {
    const std::string text =
        "aЖ€\U0001F600\xFF"
        "b";
    std::vector<char32_t> points;
    for (size_t at = 0; at < text.size(); at += CharacterLength(text, at)) {
        points.push_back(CodePointAt(text, at));
    }
    // A byte that starts no whole character stands for itself.
    EXPECT_EQ(points, (std::vector<char32_t>{U'a', U'Ж', U'€', U'\U0001F600', 0xFF, U'b'}));
}

TEST(CaptionLayout, LinesAsTypedWrappedToTheWidthAndPlaced) {
    struct Case {
        std::string text;
        int32_t width;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"Hello", 320, {"Hello"}},
        // CR LF, CR and LF each break the line; a blank line keeps its room.
        {"one\r\ntwo\rthree\n\nfive", 320, {"one", "two", "three", "", "five"}},
        // Spaces as typed within a line; a line breaks at a space, which is not drawn.
        {"a  b", 320, {"a  b"}},
        {"It's a long caption that does not fit on one line of a small picture",
         160,
         {"It's a long caption", "that does not fit", "on one line of a", "small picture"}},
        // A word wider than the picture breaks within it.
        {"Supercalifragilisticexpialidocious", 160, {"Supercalifragilisti", "cexpialidocious"}},
        {"%{pts} $(rm -rf x) C:\\dir\\", 320, {"%{pts} $(rm -rf x) C:\\dir\\"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CaptionLayout layout =
            LayoutCaption(c.text, CaptionPosition::Bottom, c.width, 180, Font());
        std::vector<std::string> lines;
        for (const CaptionLayout::Line& line : layout.lines) lines.push_back(line.text);
        EXPECT_EQ(c.lines, lines);
        EXPECT_TRUE(layout.fits);
        // Every line fits between the margins with its outline.
        for (const std::string& line : lines) {
            EXPECT_LE(Pixels(line, layout.fontSize) + 2 * layout.border,
                      c.width - 2 * (c.width / 25));
        }
    }
}

TEST(CaptionLayout, SizeFollowsThePictureAndLinesStandAtTheBottomOrTheTop) {
    const CaptionLayout small = LayoutCaption("a\nb", CaptionPosition::Bottom, 160, 120, Font());
    const CaptionLayout large = LayoutCaption("a\nb", CaptionPosition::Bottom, 1280, 720, Font());
    EXPECT_EQ(9, small.fontSize);  // 7.5% of the height
    EXPECT_EQ(54, large.fontSize);
    EXPECT_GT(large.border, small.border);
    // At the bottom the last line's descenders end above the margin; at the top the first
    // line's ascenders begin below it; the lines are a line's height apart either way.
    const int32_t descent = (-Font().Descender() * 54 * 2 + 2048) / 4096;
    const int32_t ascent = (Font().Ascender() * 54 * 2 + 2048) / 4096;
    ASSERT_EQ(2u, large.lines.size());
    EXPECT_EQ(720 - 54 / 3 - descent, large.lines[1].baseline);
    const CaptionLayout top = LayoutCaption("a\nb", CaptionPosition::Top, 1280, 720, Font());
    EXPECT_EQ(54 / 3 + ascent, top.lines[0].baseline);
    EXPECT_EQ(large.lines[1].baseline - large.lines[0].baseline,
              top.lines[1].baseline - top.lines[0].baseline);
    EXPECT_GT(top.lines[1].baseline, top.lines[0].baseline);
    // More lines than the picture holds do not fit.
    EXPECT_FALSE(LayoutCaption(std::string(40, '\n'), CaptionPosition::Top, 320, 180, Font()).fits);
}

// The caption's lines reach the converter as files of ours and expansion off; a path holds any
// character, escaped for both levels the filter graph is read at; a window of times counts
// from the input's start with half a frame's leeway.
TEST(CaptionFilters, FilesOfOursEscapedForTheGraph) {
    EXPECT_EQ("/a\\\\ b/c\\\\\\'d\\\\:e\\,f\\[g\\]h\\;i\\\\\\\\j%k",
              FilterOptionValue("/a b/c'd:e,f[g]h;i\\j%k"));
    CaptionDraw caption;
    caption.size = {320, 180};
    caption.fontFile = "/f/Sans.ttf";
    caption.fontSize = 14;
    caption.border = 1;
    caption.lines = {{"top", "/w/caption-320x180-1.txt", 150},
                     {"", "/w/caption-320x180-2.txt", 167},
                     {"end", "/w/it's:1.txt", 184}};
    EXPECT_EQ(
        CaptionFilters(caption, 10, 0),
        "drawtext=fontfile=/f/Sans.ttf:textfile=/w/caption-320x180-1.txt:expansion=none:"
        "fontsize=14:fontcolor=white:borderw=1:bordercolor=black:x=(w-text_w)/2:y=150-ascent,"
        "drawtext=fontfile=/f/Sans.ttf:textfile=/w/it\\\\\\'s\\\\:1.txt:expansion=none:"
        "fontsize=14:fontcolor=white:borderw=1:bordercolor=black:x=(w-text_w)/2:y=184-ascent");
    caption.lines.resize(1);
    caption.fromTenths = 10;
    caption.toTenths = 25;
    EXPECT_NE(CaptionFilters(caption, 10, 0).find(":enable=gte(t\\,0.9500)*lt(t\\,2.4500)"),
              std::string::npos);
    // Counted from an input that starts 2 seconds into the stretch.
    EXPECT_NE(CaptionFilters(caption, 10, 20).find(":enable=gte(t\\,-1.0500)*lt(t\\,0.4500)"),
              std::string::npos);
    caption.toTenths = -1;
    EXPECT_NE(CaptionFilters(caption, 4, 0).find(":enable=gte(t\\,0.8750)"), std::string::npos);

    // The extraction scales before the caption is drawn, in place of -s.
    const ConverterSource kSource(std::string("/v/a.mp4"));
    PictureEdits edits;
    edits.captions = {caption};
    const ConverterCommand command = BuildExtractionCommand(
        "/c/conv.dll", kSource, "", 4, false, 0, 30, 320, 180, "/w/output-%d.jpg", edits);
    EXPECT_EQ(command.args[13], "fps=4:round=up:start_time=0,scale=320:180:flags=bicubic," +
                                    CaptionFilters(caption, 4, 0));
    EXPECT_EQ(command.args[14], "-frames:v");
    EXPECT_EQ(command.args[16], "/w/output-%d.jpg");
    // At a size it has no caption for, the command is as without one.
    EXPECT_EQ(BuildExtractionCommand("/c/conv.dll", kSource, "", 4, false, 0, 30, 160, 90,
                                     "/w/output-%d.jpg", edits)
                  .args,
              BuildExtractionCommand("/c/conv.dll", kSource, "", 4, false, 0, 30, 160, 90,
                                     "/w/output-%d.jpg")
                  .args);
}

TEST(CaptionFiles, EachLineOfTextInAFileOfItsOwnExactly) {
    ScratchDir dir;
    const std::string typed = "It's 100% \"%{pts}\"\r\n$(x) \\ Жизнь";
    const CaptionLayout layout = LayoutCaption(typed, CaptionPosition::Bottom, 640, 360, Font());
    PictureEdits edits;
    edits.captions = {CaptionDrawOf(layout, {640, 360}, dir.path(), 10, -1)};
    const CaptionDraw& caption = edits.captions[0];
    EXPECT_EQ(caption.fromTenths, 10);
    EXPECT_EQ(caption.fontFile, kCaptionFontPath);
    ASSERT_EQ(2u, caption.lines.size());
    EXPECT_EQ(caption.lines[0].textFile, dir.file("caption-640x360-1.txt"));
    std::string reason;
    ASSERT_TRUE(WriteCaptionFiles(edits, reason)) << reason;
    EXPECT_EQ(kelvara::test::ReadText(caption.lines[0].textFile), "It's 100% \"%{pts}\"");
    EXPECT_EQ(kelvara::test::ReadText(caption.lines[1].textFile), "$(x) \\ Жизнь");
    edits.captions[0].lines[0].textFile = dir.file("gone/caption.txt");
    EXPECT_FALSE(WriteCaptionFiles(edits, reason));
    EXPECT_NE(reason.find("gone/caption.txt"), std::string::npos);
}

}  // namespace
