#include "imaging/gif_writer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/last_error.h"
#include "imaging/palette.h"

namespace {

constexpr int32_t kMaxBits = 12;
constexpr int32_t kTableLimit = 1 << kMaxBits;  // 4096 codes
constexpr int32_t kHashSize = 5003;             // a prime a little above 4096 * 1.2
constexpr int32_t kSubBlockBytes = 254;

// Where the bytes of a GIF go: the file destination, or memory for frames encoded ahead.
class ByteSink {
  public:
    explicit ByteSink(CISIO* dest) : m_pDest(dest) {}
    explicit ByteSink(std::vector<uint8_t>* memory) : m_pMemory(memory) {}

    [[nodiscard]] bool Put(const uint8_t* data, size_t count) {
        if (m_bFailed) return false;
        if (m_pMemory) {
            m_pMemory->insert(m_pMemory->end(), data, data + count);
        } else if (!m_pDest->Write(data, 1, count)) {
            m_bFailed = true;
        }
        return !m_bFailed;
    }
    [[nodiscard]] bool PutByte(uint8_t value) { return Put(&value, 1); }
    [[nodiscard]] bool PutWord(int32_t value) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(value & 0xFF),
                                  static_cast<uint8_t>((value >> 8) & 0xFF)};
        return Put(bytes, 2);
    }
    [[nodiscard]] bool PutColourTable(const uint8_t* palette, uint32_t bits) {
        for (uint32_t k = 0; k < (1u << bits); ++k) {
            const uint8_t rgb[3] = {palette[k * 4 + 2], palette[k * 4 + 1], palette[k * 4 + 0]};
            if (!Put(rgb, 3)) return false;
        }
        return true;
    }
    bool Failed() const { return m_bFailed; }

  private:
    CISIO* m_pDest = nullptr;
    std::vector<uint8_t>* m_pMemory = nullptr;
    bool m_bFailed = false;
};

// Visits the rows of a frame in the order they are stored in the GIF.
class RowOrder {
  public:
    RowOrder(int32_t height, bool interlaced) : m_nHeight(height), m_bInterlaced(interlaced) {
        if (m_bInterlaced) SkipEmptyPasses();
    }
    int32_t Row() const { return m_nRow; }
    void Next() {
        if (!m_bInterlaced) {
            ++m_nRow;
            return;
        }
        m_nRow += kPasses[m_nPass].step;
        if (m_nRow >= m_nHeight) {
            ++m_nPass;
            m_nRow = m_nPass < 4 ? kPasses[m_nPass].start : m_nHeight;
            SkipEmptyPasses();
        }
    }

  private:
    struct Pass {
        int32_t start, step;
    };
    static constexpr Pass kPasses[4] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};

    void SkipEmptyPasses() {
        while (m_nPass < 4 && m_nRow >= m_nHeight) {
            ++m_nPass;
            m_nRow = m_nPass < 4 ? kPasses[m_nPass].start : m_nHeight;
        }
    }

    int32_t m_nHeight;
    bool m_bInterlaced;
    int32_t m_nPass = 0;
    int32_t m_nRow = 0;
};

constexpr int32_t kWideBits = 14;
constexpr int32_t kWideSize = 1 << kWideBits;

constexpr uint32_t kStandInMasks = 1u << kMaxStandIns;

// The choosing encoder's code table (see LzwEncoder::Find) and stand-ins by mask, kept per
// thread from frame to frame: at about 250 KB, allocating them for every frame would cost
// more than filling them, and clearing the code table for every new table would cost more
// than using it. A key holds the table's generation above its 20 bits, so a new table is a
// new generation, and a code's set of continuations and first continuation are cleared when
// the code is made.
struct WideTable {
    static constexpr int32_t kKeyBits = 20;
    static constexpr int32_t kGenerations = 1 << (31 - kKeyBits);
    // A code's first continuation: its entry in the low kEntryBits (kNone before there is
    // one) with kMore once another entry continues the code as well, and apart, its code, which
    // a run of codes then loads straight, with nothing to unpack between the loads.
    static constexpr int32_t kEntryBits = 9;
    static constexpr uint32_t kEntryMask = (1u << kEntryBits) - 1;
    static constexpr uint16_t kNone = 1u << (kEntryBits - 1);
    static constexpr uint16_t kMore = 1u << 15;
    int32_t keys[kWideSize] = {};
    uint16_t codes[kWideSize] = {};
    uint64_t children[kTableLimit][4] = {};  // per code, the entries that continue it
    uint16_t firstEntry[kTableLimit] = {};
    uint16_t firstCode[kTableLimit] = {};
    // Per colour and stand-in mask, the stand-ins the mask lets in, a byte each from the low
    // one, and how many; set for each frame from its stand-ins.
    uint32_t maskedStandIns[256][kStandInMasks] = {};
    uint8_t maskedCounts[256][kStandInMasks] = {};
    int32_t generation = 0;

    void MaskStandIns(const Is5StandIns& standIns) {
        for (int32_t colour = 0; colour < 256; ++colour) {
            for (uint32_t mask = 0; mask < kStandInMasks; ++mask) {
                uint32_t entries = 0;
                uint8_t count = 0;
                for (int32_t j = 0; j < standIns.count[colour]; ++j) {
                    if (!(mask & (1u << j))) continue;
                    entries |= uint32_t{standIns.entries[colour][j]} << (8 * count++);
                }
                maskedStandIns[colour][mask] = entries;
                maskedCounts[colour][mask] = count;
            }
        }
    }
};

// LZW compression of one frame into data sub-blocks, with the code table kept in an open
// addressing hash (double hashing over a prime-sized table).
class LzwEncoder {
  public:
    LzwEncoder(ByteSink& sink, int32_t minCodeSize)
        : m_sink(sink),
          m_nInitBits(minCodeSize + 1),
          m_nClearCode(1 << minCodeSize),
          m_nEndCode(m_nClearCode + 1),
          m_nFreeCode(m_nClearCode + 2),
          m_nBits(m_nInitBits),
          m_nMaxCode((1 << m_nInitBits) - 1) {}

    // Returns false when a write failed; the frame is then abandoned.
    [[nodiscard]] bool Encode(const uint8_t* pixels, int32_t width, int32_t height,
                              int32_t rowStride, bool bottomUp, bool interlaced) {
        RowOrder rows(height, interlaced);
        const uint8_t* row = RowPointer(pixels, rows.Row(), height, rowStride, bottomUp);
        int32_t prefix = row[0];
        int32_t x = 1;
        ClearHash<false>();
        if (!Emit(m_nClearCode)) return false;

        for (int32_t r = 0; r < height; ++r) {
            for (; x < width; ++x) {
                const int32_t c = row[x];
                int32_t slot = 0;
                const int32_t code = Find<false>(prefix, c, slot);
                if (code >= 0) {
                    prefix = code;
                    continue;
                }
                if (!Emit(prefix) || !Add<false>(prefix, c, slot)) return false;
                prefix = c;
            }
            if (r + 1 < height) {
                rows.Next();
                row = RowPointer(pixels, rows.Row(), height, rowStride, bottomUp);
                x = 0;
            }
        }
        if (!Emit(prefix) || !Emit(m_nEndCode)) return false;
        if (m_nAccumBits > 0) m_data[m_nData++] = static_cast<uint8_t>(m_nAccum);
        return Flush(true);
    }

    // Stores each of `count` pixels (rows top-down, not interlaced, no gaps between rows) as
    // one of its choices. A string goes on while any choice of the next pixel continues it, the
    // first in the order Options() gives; a new string starts with the choice of the pixel
    // that lets it go on the furthest (of the first kTriedStarts).
    [[nodiscard]] bool EncodeChoosing(const uint8_t* pixels, int32_t count,
                                      const Is5StoreChoices& choices) {
        thread_local std::unique_ptr<WideTable> t_pWide;
        if (!t_pWide) t_pWide = std::make_unique<WideTable>();
        m_pWide = t_pWide.get();
        ClearHash<true>();
        if (!Emit(m_nClearCode)) return false;
        if (choices.standIns) m_pWide->MaskStandIns(*choices.standIns);
        const ChoiceSource source{pixels, choices.alternatives, choices.standIns != nullptr,
                                  choices.standInMasks, m_pWide};
        int32_t prefix = -1;
        int32_t last = -1;  // the entry the pixel before was stored as
        for (int32_t i = 0; i < count;) {
            const Choices options = source.Options(i, last);
            const int32_t n = options.count;
            int32_t start = options[0];
            int32_t longest = -1;
            Match best;
            // A start that goes the whole look-ahead cannot be beaten: the others are not tried.
            for (int32_t k = 0; k < n && k < kTriedStarts && n > 1 && longest < kLookAhead; ++k) {
                const Match match = MatchFrom(source, options[k], i + 1, count, prefix);
                if (match.length > longest)
                    longest = match.length, start = options[k], best = match;
            }
            bool restarted = false;
            const int32_t previous = prefix;
            if (prefix >= 0) {
                restarted = m_nFreeCode == kTableLimit;
                if (!Emit(prefix) || !Add<true>(prefix, start, 0)) return false;
            }
            prefix = last = start;
            ++i;
            // The look-ahead's string stands as far as the table it saw: up to where it
            // reached the previous string, which the new entry may now continue, or else as
            // far as the look-ahead went. A new table starts over.
            if (longest >= 0 && !restarted) {
                if (best.previousLength >= 0) {
                    prefix = previous;
                    last = best.previousLast;
                    i += best.previousLength;
                } else {
                    prefix = best.prefix;
                    last = best.last;
                    i += longest;
                    if (longest < kLookAhead) continue;
                }
            }
            for (; i < count; ++i) {
                const int32_t code = Continue(source, prefix, i, last);
                if (code < 0) break;
                prefix = code;
            }
        }
        if (!Emit(prefix) || !Emit(m_nEndCode)) return false;
        if (m_nAccumBits > 0) m_data[m_nData++] = static_cast<uint8_t>(m_nAccum);
        return Flush(true);
    }

  private:
    static constexpr int32_t kMaxOptions = 2 + kMaxStandIns;
    static_assert(kMaxOptions <= 8, "a pixel's choices are the bytes of a uint64_t");
    static constexpr int32_t kTriedStarts = 3;
    // Strings this long are rare; following a start further tells little more.
    static constexpr int32_t kLookAhead = 32;

    // A pixel's choices, an entry a byte from the low one up. In a register rather than an
    // array: reading back bytes just stored at a moving index stalls the loads.
    struct Choices {
        uint64_t entries;
        int32_t count;

        int32_t operator[](int32_t k) const {
            return static_cast<int32_t>((entries >> (8 * k)) & 0xFF);
        }
        // Appends `n` entries packed as these are.
        void Append(uint32_t packed, int32_t n) {
            entries |= uint64_t{packed} << (8 * count);
            count += n;
        }
        // Swaps the first entry and the k-th.
        void SwapFirst(int32_t k) {
            const uint64_t first = entries & 0xFF;
            const uint64_t other = (entries >> (8 * k)) & 0xFF;
            entries = (entries & ~(uint64_t{0xFF} << (8 * k)) & ~uint64_t{0xFF}) |
                      first << (8 * k) | other;
        }
    };

    // The entries each pixel may be stored as.
    struct ChoiceSource {
        const uint8_t* pixels;
        const uint8_t* alternatives;
        bool withStandIns;
        const uint8_t* standInMasks;
        const WideTable* wide;  // the stand-ins by mask

        // Pixel i's choices: its own entry, its alternative, the stand-ins of its colour that
        // its mask lets in; `last` first when it is one of them, so runs stay runs.
        Choices Options(int32_t i, int32_t last) const {
            Choices options = Unordered(i);
            int32_t at = 0;
            for (int32_t k = options.count - 1; k > 0; --k) at = options[k] == last ? k : at;
            options.SwapFirst(at);
            return options;
        }
        // Pixel i's choices in the order above, before `last` goes first.
        Choices Unordered(int32_t i) const {
            const uint8_t own = pixels[i];
            Choices options{own, 1};
            const uint8_t colour = alternatives ? alternatives[i] : own;
            const bool other = colour != own;
            options.Append(other ? colour : 0, other);
            if (withStandIns) {
                const uint32_t mask =
                    standInMasks ? standInMasks[i] % kStandInMasks : kStandInMasks - 1;
                options.Append(wide->maskedStandIns[colour][mask],
                               wide->maskedCounts[colour][mask]);
            }
            return options;
        }
    };

    // The code of `prefix` continued by a choice of pixel i, which goes to `last`; -1 when
    // no choice continues it.
    int32_t Continue(const ChoiceSource& source, int32_t prefix, int32_t i, int32_t& last) const {
        const uint32_t first = m_pWide->firstEntry[prefix];
        const auto entry = static_cast<int32_t>(first & WideTable::kEntryMask);
        const int32_t firstCode = m_pWide->firstCode[prefix];
        // Most codes are continued by one entry at most, their first continuation: a choice
        // continues them just when it is that entry, whatever the order of the choices, so
        // neither the order nor the set and the hash are needed. Mostly, too, it is the pixel's
        // own entry.
        if (!(first & WideTable::kMore)) {
            if (entry == static_cast<int32_t>(WideTable::kNone)) return -1;
            if (source.pixels[i] == entry) {
                last = entry;
                return firstCode;
            }
            const Choices options = source.Unordered(i);
            for (int32_t k = 1; k < options.count; ++k) {
                if (options[k] == entry) {
                    last = entry;
                    return firstCode;
                }
            }
            return -1;
        }
        // Mostly a run goes on: the pixel's own entry is the last one, the first choice.
        if (source.pixels[i] == last) {
            if (entry == last) return firstCode;
            int32_t slot = 0;
            const int32_t code = Find<true>(prefix, last, slot);
            if (code >= 0) return code;
        }
        const Choices options = source.Options(i, last);
        const uint64_t* continued = m_pWide->children[prefix];
        for (int32_t k = 0; k < options.count; ++k) {
            const int32_t c = options[k];
            if (!((continued[c >> 6] >> (c & 63)) & 1)) continue;
            last = c;
            return Lookup(prefix, c);
        }
        return -1;
    }

    // How many pixels from i on (up to kLookAhead) a string starting with `start` takes in,
    // and the string's code and last entry there; also how many it had taken in when its code
    // was `previous`, if it was, and the last entry then.
    struct Match {
        int32_t length = 0;
        int32_t prefix = -1;
        int32_t last = -1;
        int32_t previousLength = -1;
        int32_t previousLast = -1;
    };
    Match MatchFrom(const ChoiceSource& source, int32_t start, int32_t i, int32_t count,
                    int32_t previous) const {
        Match match{0, start, start, -1, -1};
        for (; i < count && match.length < kLookAhead; ++i, ++match.length) {
            if (match.prefix == previous && match.previousLength < 0) {
                match.previousLength = match.length;
                match.previousLast = match.last;
            }
            int32_t last = match.last;
            const int32_t code = Continue(source, match.prefix, i, last);
            if (code < 0) break;
            match.prefix = code;
            match.last = last;
        }
        if (match.prefix == previous && match.previousLength < 0) {
            match.previousLength = match.length;
            match.previousLast = match.last;
        }
        return match;
    }

    // The code of the string `prefix` followed by `c`, or -1 with `slot` where it would go.
    // The plain encoder's table is a double-hashed one of 5003 slots. The choosing encoder
    // looks up several strings per pixel, mostly ones that are not there: it keeps, per code,
    // the set of entries that continue it, so a miss costs one bit test, and a sparser table
    // of kWideSize slots probed linearly, where it places new strings itself (`slot` unused).
    template <bool kWide>
    int32_t Find(int32_t prefix, int32_t c, int32_t& slot) const {
        const int32_t key = (c << kMaxBits) + prefix;
        if (kWide) {
            if (!(m_pWide->children[prefix][c >> 6] & (uint64_t{1} << (c & 63)))) return -1;
            return Lookup(prefix, c);
        }
        int32_t i = (c << 4) ^ prefix;
        if (m_hash[i] == key) return m_codes[i];
        if (m_hash[i] >= 0) {
            const int32_t step = i == 0 ? 1 : kHashSize - i;
            do {
                i -= step;
                if (i < 0) i += kHashSize;
                if (m_hash[i] == key) return m_codes[i];
            } while (m_hash[i] > 0);
        }
        slot = i;
        return -1;
    }

    // The code of `prefix` + `c`, which the choosing encoder's table holds.
    int32_t Lookup(int32_t prefix, int32_t c) const {
        const int32_t key = (c << kMaxBits) + prefix;
        const int32_t stamped = key | m_pWide->generation << WideTable::kKeyBits;
        uint32_t i = WideHash(key);
        while (m_pWide->keys[i] != stamped) i = (i + 1) & (kWideSize - 1);
        return m_pWide->codes[i];
    }

    static uint32_t WideHash(int32_t key) {
        return (static_cast<uint32_t>(key) * 2654435761u) >> (32 - kWideBits);
    }

    // Takes the string `prefix` + `c` into the table (at `slot`, for the plain table), or,
    // with the table full, starts a new table.
    template <bool kWide>
    [[nodiscard]] bool Add(int32_t prefix, int32_t c, int32_t slot) {
        if (m_nFreeCode < kTableLimit) {
            const int32_t key = (c << kMaxBits) + prefix;
            if (kWide) {
                const int32_t generation = m_pWide->generation;
                uint32_t i = WideHash(key);
                while (m_pWide->keys[i] >> WideTable::kKeyBits == generation) {
                    i = (i + 1) & (kWideSize - 1);
                }
                m_pWide->keys[i] = key | generation << WideTable::kKeyBits;
                m_pWide->codes[i] = static_cast<uint16_t>(m_nFreeCode);
                std::fill(std::begin(m_pWide->children[m_nFreeCode]),
                          std::end(m_pWide->children[m_nFreeCode]), 0);
                m_pWide->firstEntry[m_nFreeCode] = WideTable::kNone;
                uint16_t& first = m_pWide->firstEntry[prefix];
                if (first == WideTable::kNone) {
                    first = static_cast<uint16_t>(c);
                    m_pWide->firstCode[prefix] = static_cast<uint16_t>(m_nFreeCode);
                } else {
                    first = static_cast<uint16_t>(first | WideTable::kMore);
                }
                ++m_nFreeCode;
                m_pWide->children[prefix][c >> 6] |= uint64_t{1} << (c & 63);
            } else {
                m_codes[slot] = static_cast<uint16_t>(m_nFreeCode++);
                m_hash[slot] = key;
            }
            return true;
        }
        ClearHash<kWide>();
        m_nFreeCode = m_nClearCode + 2;
        m_bClear = true;
        return Emit(m_nClearCode);
    }

    template <bool kWide>
    void ClearHash() {
        if (kWide) {
            if (++m_pWide->generation == WideTable::kGenerations) {
                std::fill(std::begin(m_pWide->keys), std::end(m_pWide->keys), 0);
                m_pWide->generation = 1;
            }
            std::fill(&m_pWide->children[0][0], &m_pWide->children[m_nClearCode][0], 0);
            std::fill(&m_pWide->firstEntry[0], &m_pWide->firstEntry[m_nClearCode],
                      WideTable::kNone);
        } else {
            std::fill(std::begin(m_hash), std::end(m_hash), -1);
        }
    }

    static const uint8_t* RowPointer(const uint8_t* pixels, int32_t row, int32_t height,
                                     int32_t rowStride, bool bottomUp) {
        const int32_t stored = bottomUp ? height - 1 - row : row;
        return pixels + static_cast<ptrdiff_t>(stored) * rowStride;
    }

    // Packs the code without a branch per byte: a code and the bits still pending make at
    // most 19 bits, so two byte stores always cover what is complete, and the count of whole
    // bytes says how far the output moves.
    [[nodiscard]] bool Emit(int32_t code) {
        m_nAccum |= static_cast<uint32_t>(code) << m_nAccumBits;
        m_nAccumBits += m_nBits;
        m_data[m_nData] = static_cast<uint8_t>(m_nAccum);
        m_data[m_nData + 1] = static_cast<uint8_t>(m_nAccum >> 8);
        const int32_t whole = m_nAccumBits >> 3;
        m_nData += whole;
        m_nAccum >>= whole * 8;
        m_nAccumBits &= 7;
        // A clear code goes out at the width in force before it; the next code at the start
        // width. Otherwise the width grows once the next code would not fit.
        if (m_bClear) {
            m_nBits = m_nInitBits;
            m_nMaxCode = (1 << m_nBits) - 1;
            m_bClear = false;
        } else if (m_nFreeCode > m_nMaxCode) {
            ++m_nBits;
            m_nMaxCode = m_nBits == kMaxBits ? kTableLimit : (1 << m_nBits) - 1;
        }
        return m_nData < kFlushAt || Flush(false);
    }

    // Writes the data gathered so far as sub-blocks of 254 bytes; the last, shorter one only
    // at the end of the frame.
    [[nodiscard]] bool Flush(bool end) {
        int32_t at = 0;
        for (; m_nData - at >= kSubBlockBytes || (end && at < m_nData);) {
            const int32_t length = std::min(kSubBlockBytes, m_nData - at);
            if (!m_sink.PutByte(static_cast<uint8_t>(length)) || !m_sink.Put(m_data + at, length)) {
                return false;
            }
            at += length;
        }
        std::memmove(m_data, m_data + at, static_cast<size_t>(m_nData - at));
        m_nData -= at;
        return true;
    }

    ByteSink& m_sink;
    const int32_t m_nInitBits;
    const int32_t m_nClearCode;
    const int32_t m_nEndCode;
    int32_t m_nFreeCode;
    int32_t m_nBits;
    int32_t m_nMaxCode;
    bool m_bClear = false;
    uint32_t m_nAccum = 0;
    int32_t m_nAccumBits = 0;
    // Compressed data not yet written, cut into sub-blocks when it is flushed.
    static constexpr int32_t kFlushAt = kSubBlockBytes * 32;
    uint8_t m_data[kFlushAt + 8];
    int32_t m_nData = 0;
    int32_t m_hash[kHashSize];
    uint16_t m_codes[kHashSize];
    WideTable* m_pWide = nullptr;  // the choosing encoder's table
};

// With `choices`, the pixels are stored as EncodeChoosing picks; the frame is then rows of
// width bytes, neither bottom-up nor interlaced.
int32_t EncodeFrame(ByteSink& sink, const uint8_t* pixels, int32_t width, int32_t height,
                    int32_t rowStride, int32_t left, int32_t top, int32_t delay,
                    int32_t transparentIndex, uint32_t bitsPerPixel, const uint8_t* palette,
                    int32_t disposal, uint32_t flags, const Is5StoreChoices* choices = nullptr) {
    const bool localPalette = (flags & IS5_GIF_LOCAL_PALETTE) != 0;
    if (!pixels || width <= 0 || height <= 0 || (localPalette && !palette) ||
        (choices && (rowStride != width || (flags & (IS5_GIF_BOTTOM_UP | IS5_GIF_INTERLACED))))) {
        is5_SetLastError(IS5_ERR_BAD_PARAM);
        return 0;
    }
    const uint32_t bits = std::clamp<uint32_t>(bitsPerPixel, 1, 8);
    const bool interlaced = (flags & IS5_GIF_INTERLACED) != 0;

    const uint8_t control[4] = {
        0x21, 0xF9, 0x04,
        static_cast<uint8_t>((disposal & 7) * 4 + ((flags & IS5_GIF_USER_INPUT) ? 2 : 0) +
                             (transparentIndex != -1 ? 1 : 0))};
    uint8_t descriptorFlags = interlaced ? 0x40 : 0x00;
    if (localPalette) descriptorFlags = static_cast<uint8_t>(descriptorFlags | 0x80 | (bits - 1));
    const int32_t minCodeSize = std::max<int32_t>(static_cast<int32_t>(bits), 2);

    bool ok = sink.Put(control, sizeof control) && sink.PutWord(delay) &&
              sink.PutByte(transparentIndex != -1 ? static_cast<uint8_t>(transparentIndex) : 0) &&
              sink.PutByte(0x00) && sink.PutByte(0x2C) && sink.PutWord(left) && sink.PutWord(top) &&
              sink.PutWord(width) && sink.PutWord(height) && sink.PutByte(descriptorFlags) &&
              (!localPalette || sink.PutColourTable(palette, bits)) &&
              sink.PutByte(static_cast<uint8_t>(minCodeSize));
    if (ok) {
        // About 30 KB of tables: on the heap, so that worker threads with small stacks are safe.
        auto encoder = std::make_unique<LzwEncoder>(sink, minCodeSize);
        ok = (choices ? encoder->EncodeChoosing(pixels, width * height, *choices)
                      : encoder->Encode(pixels, width, height, rowStride,
                                        (flags & IS5_GIF_BOTTOM_UP) != 0, interlaced)) &&
             sink.PutByte(0x00);
    }
    if (!ok) {
        is5_SetLastError(IS5_ERR_WRITE);
        return 0;
    }
    is5_SetLastError(IS5_ERR_NONE);
    return 1;
}

// A handle the frame and trailer calls can write through; records why not otherwise.
bool UsableHandle(const Is5Gif* gif) {
    if (!gif) {
        is5_SetLastError(IS5_ERR_BAD_PARAM);
        return false;
    }
    if (!gif->dest) {
        is5_SetLastError(IS5_ERR_NO_DEST);
        return false;
    }
    return true;
}

// Each colour's stand-ins in the channel order of a picture's pixels (red first), as 16-bit
// pairs (red, green) and (blue, 0), for the distances of all of them at once.
class NearColours {
  public:
    NearColours(const uint8_t* palette, const Is5StandIns& standIns) {
        for (int32_t colour = 0; colour < 256; ++colour) {
            for (int32_t k = 0; k < standIns.count[colour]; ++k) {
                const uint8_t* e = palette + standIns.entries[colour][k] * 4;
                m_pairs01[colour][2 * k] = e[2];
                m_pairs01[colour][2 * k + 1] = e[1];
                m_pairs2[colour][2 * k] = e[0];
            }
        }
    }

    // Bit k set when the k-th stand-in of `colour` is within the square root of `limit` of
    // the pixel at `p`, for every k below kMaxStandIns (past the colour's count, nothing
    // meaningful), without a branch per stand-in.
    [[nodiscard]] uint32_t Within(uint8_t colour, const uint8_t* p, int32_t limit) const {
#if defined(__SSE2__)
        static_assert(kMaxStandIns == 4, "a lane per stand-in");
        const __m128i query01 =
            _mm_set1_epi32(static_cast<int32_t>(uint32_t{p[1]} << 16 | uint32_t{p[0]}));
        const __m128i query2 = _mm_set1_epi32(p[2]);
        const __m128i d01 = _mm_sub_epi16(
            _mm_load_si128(reinterpret_cast<const __m128i*>(m_pairs01[colour])), query01);
        const __m128i d2 = _mm_sub_epi16(
            _mm_load_si128(reinterpret_cast<const __m128i*>(m_pairs2[colour])), query2);
        const __m128i distance = _mm_add_epi32(_mm_madd_epi16(d01, d01), _mm_madd_epi16(d2, d2));
        const __m128i beyond = _mm_cmpgt_epi32(distance, _mm_set1_epi32(limit));
        return ~static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(beyond))) & 0xF;
#else
        uint32_t bits = 0;
        for (int32_t k = 0; k < kMaxStandIns; ++k) {
            const int32_t d0 = p[0] - m_pairs01[colour][2 * k];
            const int32_t d1 = p[1] - m_pairs01[colour][2 * k + 1];
            const int32_t d2 = p[2] - m_pairs2[colour][2 * k];
            bits |= static_cast<uint32_t>(d0 * d0 + d1 * d1 + d2 * d2 <= limit) << k;
        }
        return bits;
#endif
    }

  private:
    alignas(16) int16_t m_pairs01[256][2 * kMaxStandIns] = {};
    alignas(16) int16_t m_pairs2[256][2 * kMaxStandIns] = {};
};

}  // namespace

Is5GifHandle is5_InitWriteMultiframedGIF(CISIO* dest, int32_t width, int32_t height,
                                         uint32_t bitsPerPixel, const uint8_t* palette,
                                         int32_t backgroundIndex, int32_t transparentIndex,
                                         uint16_t loopCount, int32_t loopFlag) {
    if (!palette || !dest || bitsPerPixel > 8 || bitsPerPixel == 0) {
        is5_SetLastError(IS5_ERR_BAD_PARAM);
        return nullptr;
    }
    if (!dest->IsOpen() || !dest->IsDest()) {
        is5_SetLastError(IS5_ERR_NOT_OPEN);
        return nullptr;
    }
    auto gif = std::make_unique<Is5Gif>();
    gif->dest = dest;

    ByteSink sink(dest);
    const uint8_t screenFlags =
        static_cast<uint8_t>(0x80 + (bitsPerPixel - 1) * 16 + (bitsPerPixel - 1));
    static const uint8_t kSignature[6] = {'G', 'I', 'F', '8', '9', 'a'};
    static const uint8_t kLooping[14] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S',
                                         'C',  'A',  'P',  'E', '2', '.', '0'};
    bool ok = sink.Put(kSignature, 6) && sink.PutWord(width) && sink.PutWord(height) &&
              sink.PutByte(screenFlags) && sink.PutByte(static_cast<uint8_t>(backgroundIndex)) &&
              sink.PutByte(0) && sink.PutColourTable(palette, bitsPerPixel);
    if (ok && transparentIndex >= 0) {
        const uint8_t control[8] = {
            0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, static_cast<uint8_t>(transparentIndex), 0x00};
        ok = sink.Put(control, 8);
    }
    if (ok && loopFlag >= 0) {
        ok = sink.Put(kLooping, 14) && sink.PutByte(0x03) && sink.PutByte(0x01) &&
             sink.PutWord(loopCount) && sink.PutByte(0x00);
    }
    if (!ok) {
        is5_SetLastError(IS5_ERR_WRITE);
        return nullptr;
    }
    is5_SetLastError(IS5_ERR_NONE);
    return gif;
}

int32_t is5_AddGIFFrame(Is5Gif* gif, const uint8_t* pixels, int32_t width, int32_t height,
                        int32_t rowStride, int32_t left, int32_t top, int32_t delay,
                        int32_t transparentIndex, uint32_t bitsPerPixel, const uint8_t* palette,
                        int32_t disposal, uint32_t flags) {
    if (!UsableHandle(gif)) return 0;
    ByteSink sink(gif->dest);
    return EncodeFrame(sink, pixels, width, height, rowStride, left, top, delay, transparentIndex,
                       bitsPerPixel, palette, disposal, flags);
}

int32_t is5_EncodeGIFFrame(std::vector<uint8_t>& block, const uint8_t* pixels, int32_t width,
                           int32_t height, int32_t rowStride, int32_t left, int32_t top,
                           int32_t delay, int32_t transparentIndex, uint32_t bitsPerPixel,
                           const uint8_t* palette, int32_t disposal, uint32_t flags) {
    ByteSink sink(&block);
    return EncodeFrame(sink, pixels, width, height, rowStride, left, top, delay, transparentIndex,
                       bitsPerPixel, palette, disposal, flags);
}

int32_t is5_EncodeGIFFrameChoosing(std::vector<uint8_t>& block, const uint8_t* pixels,
                                   int32_t width, int32_t height, int32_t left, int32_t top,
                                   int32_t delay, int32_t transparentIndex, uint32_t bitsPerPixel,
                                   const uint8_t* palette, int32_t disposal, uint32_t flags,
                                   const Is5StoreChoices& choices) {
    ByteSink sink(&block);
    return EncodeFrame(sink, pixels, width, height, width, left, top, delay, transparentIndex,
                       bitsPerPixel, palette, disposal, flags, &choices);
}

void is5_FindStandIns(const uint8_t* palette, int32_t colourCount, int32_t maxDistance,
                      int32_t excluded, Is5StandIns& standIns) {
    colourCount = std::clamp(colourCount, 0, 256);
    const int32_t limit = maxDistance * maxDistance;
    for (int32_t a = 0; a < 256; ++a) {
        // The nearest kMaxStandIns within the distance, nearest first, by insertion.
        int32_t distances[kMaxStandIns];
        int32_t count = 0;
        for (int32_t b = 0; b < colourCount && a < colourCount && a != excluded; ++b) {
            if (b == a || b == excluded) continue;
            int32_t d = 0;
            for (int32_t ch = 0; ch < 3; ++ch) {
                const int32_t v = palette[a * 4 + ch] - palette[b * 4 + ch];
                d += v * v;
            }
            if (d > limit || (count == kMaxStandIns && d >= distances[count - 1])) continue;
            int32_t at = count < kMaxStandIns ? count++ : count - 1;
            for (; at > 0 && distances[at - 1] > d; --at) {
                distances[at] = distances[at - 1];
                standIns.entries[a][at] = standIns.entries[a][at - 1];
            }
            distances[at] = d;
            standIns.entries[a][at] = static_cast<uint8_t>(b);
        }
        standIns.count[a] = static_cast<uint8_t>(count);
    }
}

void is5_StandInMasks(const uint8_t* colours, const uint8_t* rgb, int32_t width, int32_t height,
                      int32_t rgbStride, const uint8_t* palette, const Is5StandIns& standIns,
                      int32_t maxError, int32_t edgeError, uint8_t* masks) {
    const int32_t flatLimit = maxError * maxError;
    const int32_t edgeLimit = edgeError * edgeError;
    const bool edges = edgeLimit > flatLimit;
    // The row's contrast, per byte (see is5_RowContrast); stand-ins are near a colour or not by
    // chance, so all of a colour's are tested at once and those past its count masked off.
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> contrast(edges ? rowBytes : 0);
    const auto near = std::make_unique<NearColours>(palette, standIns);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = rgb + static_cast<ptrdiff_t>(y) * rgbStride;
        if (edges) {
            // Beyond the picture a pixel is compared with itself.
            is5_RowContrast(row, y > 0 ? row - rgbStride : row,
                            y + 1 < height ? row + rgbStride : row, rowBytes, contrast.data());
        }
        const uint8_t* p = row;
        uint8_t* mask = masks + static_cast<ptrdiff_t>(y) * width;
        for (int32_t x = 0; x < width; ++x, p += 3) {
            const uint8_t colour = colours[static_cast<ptrdiff_t>(y) * width + x];
            if (standIns.count[colour] == 0) {
                mask[x] = 0;
                continue;
            }
            const uint8_t* c = contrast.data() + 3 * x;
            const int32_t limit =
                edges && std::max({c[0], c[1], c[2]}) >= kStandInEdge ? edgeLimit : flatLimit;
            const uint32_t bits = near->Within(colour, p, limit);
            mask[x] = static_cast<uint8_t>(bits & ((1u << standIns.count[colour]) - 1));
        }
    }
}

int32_t is5_AddGIFFrameBlock(Is5Gif* gif, const std::vector<uint8_t>& block) {
    if (!UsableHandle(gif)) return 0;
    if (!gif->dest->Write(block.data(), 1, block.size())) {
        is5_SetLastError(IS5_ERR_WRITE);
        return 0;
    }
    is5_SetLastError(IS5_ERR_NONE);
    return 1;
}

int32_t is5_DestroyMultiGIF(Is5GifHandle gif) {
    if (!UsableHandle(gif.get())) return 0;
    const uint8_t trailer = 0x3B;
    if (!gif->dest->Write(&trailer, 1, 1)) {
        is5_SetLastError(IS5_ERR_WRITE);
        return 0;
    }
    is5_SetLastError(IS5_ERR_NONE);
    return 1;
}
