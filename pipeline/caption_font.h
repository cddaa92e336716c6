// The caption's font as far as laying a caption out needs it: how wide each character is drawn
// and how high a line is, read from the TrueType file the converter draws with (its character
// map, horizontal metrics and line metrics), so that a caption is wrapped to the picture's
// width before the converter draws it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The font captions are drawn in: DejaVu Sans Bold, from the package fonts-dejavu-core.
inline constexpr const char* kCaptionFontPath =
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

class CCaptionFont {
  public:
    // Reads the font at `path`; false when it cannot be read or is no TrueType font this reads.
    [[nodiscard]] bool Load(const std::string& path);

    // The advance of code point `c` in font units (the missing glyph's for a character the
    // font lacks).
    [[nodiscard]] int32_t Advance(char32_t c) const;
    [[nodiscard]] int32_t UnitsPerEm() const { return m_nUnitsPerEm; }
    // Above and below the baseline (the descender is negative), and between lines.
    [[nodiscard]] int32_t Ascender() const { return m_nAscender; }
    [[nodiscard]] int32_t Descender() const { return m_nDescender; }
    [[nodiscard]] int32_t LineGap() const { return m_nLineGap; }

  private:
    // The glyph of `c` from the character map; 0 (the missing glyph) when it has none.
    [[nodiscard]] uint32_t Glyph(char32_t c) const;

    std::vector<uint8_t> m_data;
    size_t m_nMap = 0;  // the character map's subtable in m_data
    uint16_t m_nMapFormat = 0;
    size_t m_nMetrics = 0;  // the horizontal metrics in m_data
    uint16_t m_nLongMetrics = 0;
    int32_t m_nUnitsPerEm = 0;
    int32_t m_nAscender = 0;
    int32_t m_nDescender = 0;
    int32_t m_nLineGap = 0;
};

// UTF-8 text, a character at a time: the bytes of the character at `at`, and its code point (a
// byte that starts no whole character stands for itself, one byte long).
[[nodiscard]] size_t CharacterLength(const std::string& text, size_t at);
[[nodiscard]] char32_t CodePointAt(const std::string& text, size_t at);
