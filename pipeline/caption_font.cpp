/*
 * Reads a TrueType file whole into memory and answers character widths straight from its bytes.
 * Load finds and checks the tables, then stores their offsets and the line metrics; Advance maps a
 * character to its glyph through Glyph and looks up the width, so Load must have succeeded first.
 * The two free functions at the end step through UTF-8 text and give its code points.
 */
#include "pipeline/caption_font.h"

#include <cstdio>
#include <memory>

namespace {

// More than any font file of a system; a file this large is not read.
constexpr long kMaxFontBytes = 64L << 20;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Packs four letters in the order the file stores them, so that a tag compares as one number:
// "head" gives 0x68656164. The fifth element is the string's terminator.
uint32_t Tag(const char (&name)[5]) {
    return uint32_t{static_cast<uint8_t>(name[0])} << 24 |
           uint32_t{static_cast<uint8_t>(name[1])} << 16 |
           uint32_t{static_cast<uint8_t>(name[2])} << 8 | uint32_t{static_cast<uint8_t>(name[3])};
}

// Big-endian numbers in the font's bytes; 0 past the end (every place is checked before use,
// so that is never taken for a real value).
class CBytes {
  public:
    explicit CBytes(const std::vector<uint8_t>& data) : m_data(data) {}
    // Subtracting from the size, instead of adding at and count, keeps a huge value from wrapping
    // round and passing.
    bool Has(size_t at, size_t count) const {
        return at <= m_data.size() && count <= m_data.size() - at;
    }
    uint16_t U16(size_t at) const {
        return Has(at, 2) ? static_cast<uint16_t>(m_data[at] << 8 | m_data[at + 1]) : 0;
    }
    int16_t S16(size_t at) const { return static_cast<int16_t>(U16(at)); }
    uint32_t U32(size_t at) const { return Has(at, 4) ? uint32_t{U16(at)} << 16 | U16(at + 2) : 0; }

  private:
    const std::vector<uint8_t>& m_data;
};

}  // namespace

bool CCaptionFont::Load(const std::string& path) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file.get());
    if (size < 12 || size > kMaxFontBytes || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        return false;
    }
    m_data.resize(static_cast<size_t>(size));
    if (std::fread(m_data.data(), 1, m_data.size(), file.get()) != m_data.size()) return false;

    const CBytes bytes(m_data);
    size_t head = 0, hhea = 0, hmtx = 0, cmap = 0;
    const uint16_t tables = bytes.U16(4);
    for (size_t k = 0; k < tables; ++k) {
        const size_t record = 12 + 16 * k;
        const uint32_t offset = bytes.U32(record + 8);
        // One table reaching past the end refuses the whole font, even a table not used here.
        if (!bytes.Has(offset, bytes.U32(record + 12))) return false;
        const uint32_t tag = bytes.U32(record);
        if (tag == Tag("head")) head = offset;
        if (tag == Tag("hhea")) hhea = offset;
        if (tag == Tag("hmtx")) hmtx = offset;
        if (tag == Tag("cmap")) cmap = offset;
    }
    // Zero means not found, as offset 0 is the file's own header. The 36 bytes reach through the
    // last hhea field read, two bytes at 34.
    if (!head || !hhea || !hmtx || !cmap || !bytes.Has(hhea, 36)) return false;
    m_nUnitsPerEm = bytes.U16(head + 18);
    m_nAscender = bytes.S16(hhea + 4);
    m_nDescender = bytes.S16(hhea + 6);
    m_nLineGap = bytes.S16(hhea + 8);
    m_nLongMetrics = bytes.U16(hhea + 34);
    m_nMetrics = hmtx;
    if (m_nUnitsPerEm == 0 || m_nLongMetrics == 0 || !bytes.Has(hmtx, 4 * size_t{m_nLongMetrics})) {
        return false;
    }
    // The Unicode map: the full one (format 12) where there is one, else the basic plane's
    // (format 4).
    for (const uint16_t wanted : {uint16_t{12}, uint16_t{4}}) {
        const uint16_t maps = bytes.U16(cmap + 2);
        for (size_t k = 0; k < maps && !m_nMap; ++k) {
            const size_t record = cmap + 4 + 8 * k;
            const uint16_t platform = bytes.U16(record);
            const uint16_t encoding = bytes.U16(record + 2);
            const size_t table = cmap + bytes.U32(record + 4);
            const bool unicode =
                platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
            // The 16 bytes reach through format 12's group count. The first match ends the search,
            // so format 4 cannot replace format 12.
            if (unicode && bytes.Has(table, 16) && bytes.U16(table) == wanted) {
                m_nMap = table;
                m_nMapFormat = wanted;
            }
        }
    }
    return m_nMap != 0;
}

uint32_t CCaptionFont::Glyph(char32_t c) const {
    const CBytes bytes(m_data);
    // Both maps keep their ranges in order of the characters: the first range ending at or
    // after `c` is the only one that can hold it.
    const auto firstEndingAtOrAfter = [&](size_t count, auto endOf) {
        size_t low = 0, high = count;
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (endOf(middle) < c) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return low;
    };
    if (m_nMapFormat == 12) {
        const size_t groups = bytes.U32(m_nMap + 12);
        if (!bytes.Has(m_nMap + 16, 12 * groups)) return 0;
        const size_t k = firstEndingAtOrAfter(
            groups, [&](size_t g) { return bytes.U32(m_nMap + 16 + 12 * g + 4); });
        const size_t group = m_nMap + 16 + 12 * k;
        if (k == groups || c < bytes.U32(group)) return 0;
        return bytes.U32(group + 8) + (c - bytes.U32(group));
    }
    if (c > 0xFFFF) return 0;
    // The file stores twice the segment count. Four arrays of two-byte entries follow, with two
    // bytes of padding after the ends.
    const size_t segments = bytes.U16(m_nMap + 6) / 2;
    const size_t ends = m_nMap + 14;
    const size_t starts = ends + 2 * segments + 2;
    const size_t deltas = starts + 2 * segments;
    const size_t ranges = deltas + 2 * segments;
    const size_t k =
        firstEndingAtOrAfter(segments, [&](size_t s) { return char32_t{bytes.U16(ends + 2 * s)}; });
    if (k == segments) return 0;
    const uint16_t start = bytes.U16(starts + 2 * k);
    if (c < start) return 0;
    const uint16_t delta = bytes.U16(deltas + 2 * k);
    const uint16_t range = bytes.U16(ranges + 2 * k);
    // The sum is taken modulo 65536: c = 65 with delta 65507 gives 65572, cut to glyph 36.
    if (range == 0) return static_cast<uint16_t>(c + delta);
    // The offset counts from its own entry: with range 8 and c three past start, the glyph lies 14
    // bytes after it.
    const uint16_t glyph = bytes.U16(ranges + 2 * k + range + 2 * (c - start));
    return glyph == 0 ? 0 : static_cast<uint16_t>(glyph + delta);
}

int32_t CCaptionFont::Advance(char32_t c) const {
    const uint32_t glyph = Glyph(c);
    // Glyphs past the last full metric share its advance: with 3 metrics, glyph 7 uses metric 2.
    // Load refuses zero metrics, which keeps the subtraction in range.
    const uint32_t metric = glyph < m_nLongMetrics ? glyph : m_nLongMetrics - 1u;
    return CBytes(m_data).U16(m_nMetrics + 4 * size_t{metric});
}

// Never gives 0, so a loop that adds the length always moves on. The lead's top bits tell the
// length: 0xE2 >> 4 is 14, so three bytes.
size_t CharacterLength(const std::string& text, size_t at) {
    const auto lead = static_cast<uint8_t>(text[at]);
    const size_t length = lead < 0x80       ? 1
                          : lead >> 5 == 6  ? 2
                          : lead >> 4 == 14 ? 3
                          : lead >> 3 == 30 ? 4
                                            : 1;
    if (at + length > text.size()) return 1;
    for (size_t k = 1; k < length; ++k) {
        if (static_cast<uint8_t>(text[at + k]) >> 6 != 2) return 1;
    }
    return length;
}

char32_t CodePointAt(const std::string& text, size_t at) {
    const size_t length = CharacterLength(text, at);
    const auto lead = static_cast<uint8_t>(text[at]);
    if (length == 1) return lead;
    // The mask drops the lead's length bits. The bytes E2 82 AC give 2, then 0x82, then 0x20AC.
    char32_t c = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) c = c << 6 | (static_cast<uint8_t>(text[at + k]) & 0x3F);
    return c;
}
