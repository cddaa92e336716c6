// The default encoding, the best GIF for its size: palettes fitted to the clip (libimagequant)
// and kept while they still fit, renewed when the picture changes; pixels whose picture did
// not change beyond the clip's own noise keep what the viewer shows (transparent inside the
// changed rectangle), so a still background stays still and a moving edge leaves no trail;
// error diffusion only into the pixels painted, weaker at edges and none where the palette
// holds the colour; frames that change nothing are merged into the one before, their delays
// summed. `quality` (1-100) trades picture for bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "imaging/gif_writer.h"
#include "imaging/palette.h"
#include "imaging/palette_map.h"
#include "imaging/read_image.h"
#include "imaging/steady_pixels.h"
#include "pipeline/frame_encoder.h"
#include "pipeline/gif_output.h"
#include "platform/cancel_token.h"

// Whether EncodeFramesToGif makes the default encoding for these settings: colour matching on,
// not classic, no smaller level.
[[nodiscard]] bool UsesQualityEncoding(const FrameEncodeSettings& s, bool colorMatching);

// The most frames after a frame that it is averaged with where they differ by noise only.
inline constexpr size_t kAveragedAfter = 3;

// What a quality gives: every one no larger in bytes than the one above.
struct QualityParameters {
    int32_t colours = 255;         // entries of a palette; the one after is the transparent one
    double meanTolerance = 0;      // steady pixels: the least 3 x 3 mean change that counts
    int32_t pixelTolerance = 0;    // and the least change of one pixel
    int32_t dither = 0;            // error diffusion's strength on smooth parts, 0..255
    int32_t matchDistance = 0;     // a palette colour this near takes no dithering
    int32_t standInError = 0;      // compression: a pixel may show an entry this near (0: none)
    double refitFactor = 1.0;      // a palette is renewed past this share of its fit's error
    double refitSlack = 0;         // and this much more (squared)
    int32_t averageTolerance = 0;  // frames are averaged where they differ by at most this
    double noiseScale = 1.0;       // the clip's noise counts as steady up to this many times it
    int32_t keptDistance = 0;      // a changed pixel whose shown entry is this near keeps it
    int32_t refreshGain = 0;       // a held pixel whose followed picture moved this far (squared)
                                   // is painted again where an entry is as much nearer it
    int32_t mergeDistance = 0;     // a palette fitted to frames that move merges entries
                                   // this near (squared; 0: none)
    int32_t mergeBrightness = 0;   // whose brightness is this near (thousandths of a level)
};
[[nodiscard]] QualityParameters ParametersFor(int quality);

// One frame of the default encoding, worked out in order, ready to be compressed anywhere.
struct QualityChange {
    bool unchanged = false;  // nothing to store: the frame is merged into the one before
    int32_t left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> indices;       // the rectangle, rows of width bytes
    std::vector<uint8_t> alternatives;  // steady pixels' own entries, where known
    int32_t transparentIndex = -1;
    std::array<uint8_t, kPaletteBytes> palette{};
    int32_t colours = 0;
    bool localPalette = false;
    Is5Pixels rgb;  // with stand-ins: the rectangle's picture, rows of 3 * width bytes
    int32_t standInError = 0;
    Is5StandIns standIns{};  // with stand-ins: those of the palette's entries
    int32_t delay = 0;
};

// The frame's bytes; false when the compression fails.
[[nodiscard]] bool CompressQualityChange(const QualityChange& change, std::vector<uint8_t>& block);

// The default encoding's state from frame to frame.
class CQualityFrames {
  public:
    explicit CQualityFrames(const FrameEncodeSettings& s);

    // Takes the next frame's picture.
    void Push(Is5Pixels rgb);
    // Whether the oldest frame taken can be worked out: the frames it is averaged with are in,
    // or no more will come (`ending`).
    [[nodiscard]] bool Ready(bool ending) const;
    // The oldest frame's change; false when the palette cannot be fitted.
    [[nodiscard]] bool Change(QualityChange& change);

    // The first frame's palette, the GIF's global colour table.
    [[nodiscard]] const uint8_t* GlobalPalette() const { return m_global.data(); }

  private:
    // A palette fitted to the picture (the mean of `frame` and those after it) at libimagequant's
    // `speed`, its error measured on the pixels marked changed. Where the frames after it move
    // or have grain, its entries the picture cannot tell apart are merged; whether whole blocks
    // drift in them is kept for RefreshHeld.
    bool FitPalette(const Is5Pixels& rgb, const Is5Pixels& frame, int32_t speed);
    // After the palette changed from entries of the colours `before` (red first, three bytes
    // each): each pixel's shown entry is the new entry of the same colour, -1 where there is
    // none.
    void RemapShown(const std::vector<uint8_t>& before);
    // The stand-ins of the palette's entries, found once for every frame it paints.
    void FindStandIns();
    // Each pixel's picture since it was last painted, followed as a mean that noise hardly
    // moves: the anchor a change is measured from.
    void Follow(const Is5Pixels& rgb);
    // Unmarks the changed pixels whose shown colour is still within `keep` levels of their
    // picture in every channel, so that a slow drift (a gradient creeping, a codec's refresh)
    // repaints nothing that would look the same; gives how many are left to paint.
    [[nodiscard]] int64_t KeepNearShown(int32_t keep);
    // Marks to paint, inside the rectangle around what changed, the steady pixels followed for
    // a while whose followed picture moved from the one they were painted from by more than the
    // quality's refresh gain (squared; half of it while the frames drift, as the last palette
    // fitted found them), and whose palette entry nearest it is better than the colour they
    // show by as much: a held pixel shows the picture of the frame it was painted in, and the
    // followed one is nearer every frame since (grain averaged out, a slow drift followed).
    // Their picture becomes the followed one, and the entry is painted as it is, so that the
    // next frame finds nothing better.
    void RefreshHeld();
    // Whether the clip moves as a whole: most of its frames so far moved from the one before.
    [[nodiscard]] bool ClipMoves() const;
    // The clip's noise so far: the median of the frames' own.
    [[nodiscard]] double ClipNoise() const;

    const FrameEncodeSettings& m_s;
    QualityParameters m_params;
    size_t m_nPixels;
    Is5Pixels m_anchor;                // each pixel's picture since it was last painted, its mean
    std::vector<uint16_t> m_sums;      // the sums of that picture
    std::vector<uint8_t> m_counts;     // and the number of frames in them
    std::deque<Is5Pixels> m_upcoming;  // the frames taken and not yet worked out, oldest first
    Is5Pixels m_picture;               // the oldest one, its noise averaged out
    std::vector<int16_t> m_shown;      // each pixel's entry in the palette, -1 where it has none
    Is5Pixels m_shownColour;           // and the colour it shows, known after the first frame
    Is5Pixels m_painted;               // and the picture it was painted from
    std::vector<uint8_t> m_changed;
    std::vector<uint8_t> m_strengths;
    std::vector<uint8_t> m_mapped;
    struct Refreshed {
        size_t pixel;
        uint8_t entry;  // the entry nearest its followed picture
    };
    std::vector<Refreshed> m_refreshed;  // the pixels RefreshHeld marked
    std::array<uint8_t, kPaletteBytes> m_palette{};
    std::array<uint8_t, kPaletteBytes> m_global{};
    Is5StandIns m_standIns{};
    int32_t m_nColours = 0;
    bool m_bGlobal = true;         // the palette is the global colour table
    double m_madeError = 0;        // the palette's error on what changed in the frame it was made
                                   // or followed for
    double m_fittedError = 0;      // and the last fitted palette's on what changed in its frame
    bool m_bFittedToPart = false;  // that palette was renewed for less than half the frame
    bool m_bDrifts = false;        // the frames after the one it was fitted to drifted
    std::vector<Is5FrameNoise> m_noise;
    CPaletteMap m_map;
    bool m_bFirst = true;
};

// Appends every frame, the default way, to `output` (created but not begun: its file start is
// written with the first frame's palette). Frames are decoded on the kit's workers and
// compressed there, at most lookAhead ahead and never more than a few (0: all on the calling
// thread, the same bytes); what changed is worked out in order here. Stops once the token is
// cancelled.
void EncodeQuality(CGifOutput& output, const std::vector<std::string>& frames,
                   const FrameEncodeSettings& s, IFrameEncodeObserver& observer, size_t lookAhead,
                   const CCancelToken& cancel, RunResult& result);
