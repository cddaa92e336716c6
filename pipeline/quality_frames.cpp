#include "pipeline/quality_frames.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <new>
#include <utility>

#include "imaging/gif_writer.h"
#include "imaging/palette_fit.h"
#include "imaging/steady_pixels.h"
#include "imaging/wide_loops.h"
#include "pipeline/frame_source.h"
#include "pipeline/ordered_work.h"

namespace {

// libimagequant's speed for a palette: 1 is slowest and best, 10 fastest. Beyond 4 the
// palettes of our clips lose PSNR; below it they cost more time than they give. A palette
// renewed within the GIF serves only until the next is: at 5, a fade that renews one every
// other frame takes 0.89 of the CPU time for 0.03 dB less; the first frame's, which held
// pixels keep for good, stays at 4.
constexpr int32_t kFitSpeed = 4;
constexpr int32_t kRefitSpeed = 5;
// About this many pixels of a frame are enough to fit a palette to.
constexpr int64_t kFitPixels = 200000;
// ... and a picture of this many distinct colours is fitted on every other row of them.
constexpr int64_t kManyColours = 16384;
// A palette's error is measured on every kErrorStep-th pixel of every kErrorStep-th row, one
// pixel in kErrorShare; a palette follows the colours of every kRefineStep-th row.
constexpr int32_t kErrorStep = 2;
constexpr int64_t kErrorShare = kErrorStep * kErrorStep;
constexpr int32_t kRefineStep = 2;
// The noise tolerances follow the clip's noise up to these. The mean's follows its square
// root, times kGrainScale: a codec that copies most of a still picture and refreshes the rest
// with new grain leaves frame differences mostly zero, which measure as little noise, while
// the grain it does refresh is larger; on grainier clips the root keeps it near the noise
// itself. Heavier grain than the caps allow for is painted rather than held: a pixel held
// there shows an old sample of the grain, further from the picture than a new one, and a
// pan, whose frames all move, would measure as noise and keep everything.
constexpr double kMostMeanTolerance = 2.5;
constexpr double kGrainScale = 2;
constexpr double kMostPixelTolerance = 5;
// A changed pixel whose shown colour is within half the noise of its picture keeps it (up to
// kMostKeptDistance levels): in heavy grain the picture itself is that far off still.
constexpr double kNoiseToKeep = 0.5;
constexpr double kMostKeptDistance = 4;
// Grain dithers a picture by itself: error diffusion fades out as the clip's noise grows from
// kGrainDithersFrom to kGrainDithersAlone, where it would only add noise of its own to the
// grain (and cost structure: SSIM on grainy footage).
constexpr double kGrainDithersFrom = 1.5;
constexpr double kGrainDithersAlone = 2.5;
// A palette is judged on at least this many changed pixels (and a thousandth of the frame).
constexpr int64_t kLeastJudged = 64;
// Squared error every palette is allowed on top of its share, so that a palette made exact
// (a cartoon) is not renewed for every colour a scaled edge mixes.
constexpr double kErrorSlack = 12;
// A palette whose error grows past this share (but not to a renewal's) follows the colours.
constexpr double kRefineFactor = 1.15;
// ... when at least 1 / kRefineShare of the frame changed: for less, a palette of the frame's
// own costs more than it gains.
constexpr int64_t kRefineShare = 20;
// Each frame is averaged with up to kAveragedAfter frames after it where they differ by noise
// only, within kNoiseToAverage times the clip's noise (at most kMostAverageTolerance).
constexpr double kNoiseToAverage = 6;
constexpr double kMostAverageTolerance = 7;
// ... and where a run of kMeanRun pixels moved by at most this on average: a slow drift
// (a gradient creeping, a fade) stays within the noise pixel by pixel, and averaging it would
// show the picture frames ahead of its time. In a clip that moves as a whole (a pan, a smooth
// picture sliding) a run's change is the picture's, and kMovingRunTolerance holds; in a still
// one, a codec renewing a block's grain moves its runs by more.
constexpr int32_t kMeanRunTolerance = 4;
constexpr int32_t kMovingRunTolerance = 3;
// The run's mean takes in the values that moved by at most this, a few levels more than any
// tolerance averages: beside a moving edge the edge's own values read as the run moving, and
// the sky just behind a cartoon's figure kept the codec's blur of the frame it was painted
// in, a level off in every channel (0.00014 of SSIM under gifski's curve at 320x240, 0.00005
// now). Noise and a drift stay within it: a brightness wave sliding under grain lost 3 dB at
// 5, and at 8 or 9 heavy grain took more bytes at quality 80 than at 85.
constexpr int32_t kRunOwnChange = 10;

// At an edge (text, a cartoon's outlines) a stand-in may be this much further off the picture
// than elsewhere: the edge hides it, and on text it saves a further tenth of the bytes (a page
// scrolled smoothly went from 0.07 dB above gifski's curve to 0.65), while a smooth gradient,
// where it would show, keeps the quality's own error.
constexpr int32_t kEdgeStandInError = 2;
// The first frame's pixels are held by those after it, and on a clean picture (a cartoon's
// flat colours, a still gradient) a stand-in a level off costs it 0.7-2.7 dB: it takes none,
// unless the clip's grain is this much (the frames' own reencoding reads about 0.4), which
// hides a level. Then a dark gradient under grain takes two fifths less on its first frame.
constexpr double kFirstStandInNoise = 0.6;

// A palette's near entries are merged where at least this share of the picture's pixels moved
// by half a level and at most two in the frames after it, as grain and a drift move them: a
// creeping gradient 0.5, a dark one under grain 0.2; a cartoon's figure walking 0.05, a codec
// refreshing a still gradient's grain 0.03. Objects moving over a clean still picture move
// pixels by more (a test pattern's scrolling rainbow 0.16 in all, 0.03 by at most two levels)
// and keep its entries: merged, the pattern's black bar, its black and its codec's 1,1,1 in
// one entry, showed as 1,1,0, which so near black cost 0.003 of SSIM.
constexpr double kLeastDriftedPixels = 0.15;
// ... or where at least this share moved at all, most of the picture (a pan, a fade, a wave
// sliding: 0.85 to 1).
constexpr double kLeastMovedPixels = 0.5;
// ... and its held pixels are refreshed at half the gain where at least this share of its
// blocks drifted: a creeping gradient 0.7, a still photograph whose codec renews its grain
// block by block 0.6; a dark gradient under heavier grain 0.26, grain of each pixel's own
// and a wave sliding at most 0.03.
constexpr double kLeastDriftedBlocks = 0.3;

// The most frames decoded or compressed ahead of the one worked out.
constexpr size_t kQualityLookAhead = 6;

// A held pixel is painted again from its followed picture once that has taken in this many
// frames: fewer are still mostly the noise of the frames themselves.
constexpr uint8_t kLeastFollowedToRefresh = 4;

// The rectangle around the marked pixels of `marks` (rows of width bytes); right < left when
// none is marked.
struct Rectangle {
    int32_t left, top, right, bottom;
};
Rectangle MarkedRectangle(const uint8_t* marks, int32_t width, int32_t height) {
    Rectangle r{width, height, -1, -1};
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = &marks[static_cast<size_t>(y) * width];
        const uint8_t* first = std::find(row, row + width, uint8_t{1});
        if (first == row + width) continue;
        // The row's last mark, eight unmarked bytes at a time from the end: most rows end
        // unmarked.
        int32_t last = width - 1;
        for (uint64_t word = 0; last >= 8; last -= 8) {
            std::memcpy(&word, &row[last - 7], sizeof word);
            if (word != 0) break;
        }
        while (!row[last]) --last;
        r.left = std::min(r.left, static_cast<int32_t>(first - row));
        r.right = std::max(r.right, last);
        r.top = std::min(r.top, y);
        r.bottom = y;
    }
    return r;
}

// The number of bits an entry of `colours` entries and the transparent one after them takes.
uint32_t BitsFor(int32_t colours) {
    uint32_t bits = 1;
    while ((1 << bits) < colours + 1) ++bits;
    return bits;
}

struct DecodedPicture {
    std::string error;
    Is5Pixels rgb;
};

DecodedPicture Decode(const std::string& path, const FrameEncodeSettings& s) {
    DecodedPicture picture;
    try {
        picture.rgb = DecodeFrame(path, s, picture.error);
    } catch (const std::bad_alloc&) {
        picture.error = kOutOfMemory;
    }
    return picture;
}

// For each pixel of the change, the stand-ins its mask lets in (empty without stand-ins).
std::vector<uint8_t> StandInMasksOf(const QualityChange& change) {
    std::vector<uint8_t> masks;
    if (change.standInError > 0 && !change.rgb.empty()) {
        masks.resize(change.indices.size());
        is5_StandInMasks(change.indices.data(), change.rgb.data(), change.width, change.height,
                         change.width * 3, change.palette.data(), change.standIns,
                         change.standInError, change.standInError + kEdgeStandInError,
                         masks.data());
    }
    return masks;
}

bool Compress(const QualityChange& change, const std::vector<uint8_t>& masks,
              std::vector<uint8_t>& block) {
    const uint32_t bits = BitsFor(change.colours);
    const FrameCall call = CallFor(change.localPalette, change.palette.data());
    Is5StoreChoices choices;
    if (!change.alternatives.empty()) choices.alternatives = change.alternatives.data();
    if (!masks.empty()) {
        choices.standIns = &change.standIns;
        choices.standInMasks = masks.data();
    }
    block.clear();
    return is5_EncodeGIFFrameChoosing(block, change.indices.data(), change.width, change.height,
                                      change.left, change.top, change.delay,
                                      change.transparentIndex, bits, call.palette,
                                      kDisposalLeaveInPlace, call.flags, choices) == 1;
}

// The change with a colour table of the entries it may be stored as alone (those painted,
// the steady pixels' own, the stand-ins their masks let in), the transparent one after them;
// false when that takes no fewer bits a pixel. Every pixel keeps the same choices, in the same
// order, so the compression picks the same strings, in narrower codes.
bool Narrowed(const QualityChange& change, const std::vector<uint8_t>& masks,
              QualityChange& narrowed) {
    const auto transparent = static_cast<uint8_t>(change.colours);
    // The most entries (and the transparent one) that take fewer bits than the palette's.
    const int32_t most = (1 << (BitsFor(change.colours) - 1)) - 1;
    CNarrowPalette narrow;
    auto take = [&](uint8_t entry) {
        if (entry != transparent) narrow.Take(entry);
    };
    for (size_t i = 0; i < change.indices.size(); ++i) {
        // Most frames of a picture of many colours soon show too many.
        if (narrow.Count() > most) return false;
        const uint8_t own = change.indices[i];
        take(own);
        if (!change.alternatives.empty()) take(change.alternatives[i]);
        if (masks.empty()) continue;
        for (int32_t k = 0; k < change.standIns.count[own]; ++k) {
            if (masks[i] & (1u << k)) take(change.standIns.entries[own][k]);
        }
    }
    const int32_t count = narrow.Count();
    if (count == 0 || count > most) return false;
    narrow.Take(transparent);
    narrowed = change;
    narrowed.colours = count;
    narrowed.localPalette = true;
    narrowed.palette = narrow.Colours(change.palette.data());
    narrow.Renumber(narrowed.indices);
    narrow.Renumber(narrowed.alternatives);
    if (change.transparentIndex >= 0) narrowed.transparentIndex = count;
    if (!masks.empty()) {
        narrowed.standIns = Is5StandIns{};
        for (int32_t e = 0; e < change.colours; ++e) {
            const auto entry = static_cast<uint8_t>(e);
            if (!narrow.Has(entry)) continue;
            uint8_t& kept = narrowed.standIns.count[narrow[entry]];
            for (int32_t k = 0; k < change.standIns.count[e]; ++k) {
                const uint8_t other = change.standIns.entries[e][k];
                if (narrow.Has(other)) {
                    narrowed.standIns.entries[narrow[entry]][kept++] = narrow[other];
                }
            }
        }
    }
    return true;
}

}  // namespace

bool UsesQualityEncoding(const FrameEncodeSettings& s, bool colorMatching) {
    return colorMatching && !s.classic && s.smaller == SmallerLevel::Off;
}

QualityParameters ParametersFor(int quality) {
    const int q = std::clamp(quality, kLowestQuality, kHighestQuality);
    const double lower = (kHighestQuality - q) / double(kHighestQuality - kLowestQuality);
    QualityParameters p;
    p.colours = q >= 50 ? 255 : 32 + (255 - 32) * (q - 1) / 49;
    // The steady pixels' mean tolerance grows by a tenth of a level a step down to quality 90
    // (a quiet clip, a film's dark scene or a codec's refreshed still, is held there rather
    // than repainted for changes no one sees), then by a level every 10.
    const int32_t below = q >= 90 ? 1 : 1 + static_cast<int32_t>(std::lround((90 - q) / 10.0));
    p.meanTolerance = q >= 90 ? 1 + (kHighestQuality - q) / 10.0 : std::max(2, below);
    p.pixelTolerance = q >= 90 ? 2 : 3 * below;
    p.dither = static_cast<int32_t>(std::lround(128 * std::clamp((q - 40) / 60.0, 0.0, 1.0)));
    p.matchDistance = 2 + static_cast<int32_t>(std::lround(lower * 6));
    // Only 100 stores every pixel as painted: a level or two off costs no picture one sees,
    // and on text, a cartoon's flat colours or a smooth gradient it saves a tenth of the bytes
    // and more, which are better spent on the picture at the same size. Below 90 a level more,
    // so that those qualities save bytes on quality 90 whatever the steady pixels' tolerances
    // do there.
    p.standInError = q >= kHighestQuality ? 0
                     : q >= 95            ? 1
                     : q >= 90            ? 2
                                          : std::max(3, (90 - q + 2) / 4);
    // The same from 90 up: whether a palette is renewed turns on a hair of this, and either
    // way can take more bytes, which a quality a step higher must not save.
    p.refitFactor =
        2.0 + (kHighestQuality - std::min(q, 90)) / double(kHighestQuality - kLowestQuality);
    // Below 90 the slack grows by itself every 20 steps: a palette renewed gives every frame
    // after it a colour table of its own (768 bytes), which a low quality's small frames do not
    // earn back (a cartoon took 40% more bytes at quality 30 than at 35; frames of 160x90 take
    // half the bytes at quality 70 for 0.06 dB), while a new scene's error is many times it.
    p.refitSlack = kErrorSlack * (1 + std::max(0, 90 - q) / 20.0);
    p.averageTolerance = 2;
    p.noiseScale = std::clamp(0.5 + (kHighestQuality - q) / 20.0, 0.5, 1.5);
    p.keptDistance = q >= 95 ? 1 : 2;
    // 16: a level off in every channel and a little more; lower qualities refresh less.
    p.refreshGain = q >= 90 ? 16 : 16 + 3 * (90 - q);
    // Entries twice the steady pixels' mean tolerance apart (squared), whose brightness is
    // within half of it, as at 90 below it (merged further, a wave of brightness under grain
    // took 5% more bytes at quality 1 than at 10); 100 keeps every entry fitted. At 90 two
    // neutral shades a level apart merge: kept apart (a brightness of 0.8 of a level), the
    // greys came out 0.17 dB lower at their bytes, under gifski's curve, and the choosing
    // compression, given a level's neighbours to choose from, took the wave 1.75 times as long.
    if (q < kHighestQuality) {
        const double tolerance = std::min(p.meanTolerance, 2.0);
        p.mergeDistance = static_cast<int32_t>(std::lround(2 * tolerance * tolerance));
        p.mergeBrightness = static_cast<int32_t>(std::lround(500 * tolerance));
    }
    return p;
}

bool CompressQualityChange(const QualityChange& change, std::vector<uint8_t>& block) {
    const std::vector<uint8_t> masks = StandInMasksOf(change);
    if (!Compress(change, masks, block)) return false;
    // A frame that shows a few colours (typing, a cursor, a small object) is stored with a
    // table of its own entries when that is smaller: after a palette was renewed, every frame
    // carries one anyway, of 768 bytes that its own data may be a fraction of.
    QualityChange narrowed;
    if (!Narrowed(change, masks, narrowed)) return true;
    std::vector<uint8_t> other;
    if (!Compress(narrowed, StandInMasksOf(narrowed), other)) return false;
    if (other.size() < block.size()) block.swap(other);
    return true;
}

CQualityFrames::CQualityFrames(const FrameEncodeSettings& s)
    : m_s(s),
      m_params(ParametersFor(s.quality)),
      m_nPixels(static_cast<size_t>(s.width) * s.height),
      m_anchor(m_nPixels * 3),
      m_sums(m_nPixels * 3),
      m_counts(m_nPixels),
      m_shown(m_nPixels, -1),
      m_shownColour(m_nPixels * 3),
      m_painted(m_nPixels * 3),
      m_changed(m_nPixels, 1),
      m_strengths(m_nPixels),
      m_mapped(m_nPixels) {}

bool CQualityFrames::FitPalette(const Is5Pixels& rgb, const Is5Pixels& frame, int32_t speed) {
    const auto step =
        static_cast<int32_t>(std::ceil(std::sqrt(double(m_nPixels) / double(kFitPixels))));
    // libimagequant's time grows with the colours it is given: a picture of many (grain, a
    // film's shading) is fitted on every other row, which holds nearly all of them; one of few
    // (a cartoon, text) on every row, where a thin line may be all there is of a colour.
    const int32_t rowStep =
        is5_DistinctColours(rgb.data(), m_nPixels, kManyColours) >= kManyColours ? 2 * step : step;
    const std::vector<uint8_t> before = m_map.Colours();
    int32_t count = is5_FitPalette({rgb.data()}, m_s.width, m_s.height, rowStep, step,
                                   m_params.colours, speed, m_palette.data());
    if (count == 0) return false;
    m_map.SetPalette(m_palette.data(), count);
    // A fitted palette holds the picture's own shades a level apart and its codec's faint
    // tints of them. Where the picture drifts (a creeping gradient, a pan, grain), its pixels
    // move off those shades within frames and are held within the steady pixels' tolerance,
    // which is coarser: the entries only make the painted pixels' entries change from one
    // neighbour to the next, at a cost in bytes. A neutral dark gradient creeping under light
    // grain took 31% fewer bytes with them merged for 0.5 dB less, 0.8 dB nearer gifski's
    // curve; a vignette and a wave came 1.6 and 0.6 dB further above it. A still picture
    // keeps them: its first frame's pixels are held for good, and a clean gradient merged
    // would band (a cartoon's sky 2 dB under its PSNR, a still dark gradient 0.5).
    const Is5Drift drift = m_upcoming.empty() ? Is5Drift{}
                                              : is5_Drift(frame.data(), m_upcoming.back().data(),
                                                          m_s.width, m_s.height);
    m_bDrifts = drift.blocks >= kLeastDriftedBlocks;
    if ((drift.drifted >= kLeastDriftedPixels || drift.pixels >= kLeastMovedPixels) &&
        m_params.mergeDistance > 0) {
        count = m_map.MergeNear(rgb.data(), m_s.width, m_s.height, m_params.mergeDistance,
                                m_params.mergeBrightness, m_palette.data());
    }
    m_nColours = count;
    FindStandIns();
    int64_t measured = 0;
    // On the pixels that changed (all of them on the first frame), as the frames after it are
    // judged: what moves is often harder to match than the still rest (a video playing in a
    // window, a pan's edges), and against the whole frame's error every frame would seem to
    // need a palette of its own.
    m_madeError =
        m_map.MeanError(rgb.data(), m_s.width, m_s.height, m_changed.data(), kErrorStep, measured);
    m_fittedError = m_madeError;
    RemapShown(before);
    return true;
}

void CQualityFrames::FindStandIns() {
    // Stand-ins for the painted pixels only: the transparent entry has none, so steady pixels
    // stay exactly what is shown.
    if (m_params.standInError == 0) return;
    const int32_t edgeError = m_params.standInError + kEdgeStandInError;
    is5_FindStandIns(m_palette.data(), m_nColours, edgeError * 12 / 5, m_nColours, m_standIns);
}

void CQualityFrames::RemapShown(const std::vector<uint8_t>& before) {
    std::array<int16_t, kPaletteEntries> to{};
    to.fill(-1);
    for (size_t k = 0; k * 3 < before.size(); ++k) {
        const uint8_t* c = &before[k * 3];
        for (int32_t j = 0; j < m_nColours; ++j) {
            if (std::equal(c, c + 3, m_map.Colour(j))) {
                to[k] = static_cast<int16_t>(j);
                break;
            }
        }
    }
    for (int16_t& shown : m_shown) {
        if (shown >= 0) shown = to[shown];
    }
}

IS5_WIDE_LOOPS void CQualityFrames::Follow(const Is5Pixels& rgb) {
    // The buffers through local pointers: a store through one byte pointer could otherwise be
    // taken to change any vector's own pointer, which the loop would then read again each time.
    const uint8_t* changed = m_changed.data();
    const uint8_t* picture = rgb.data();
    uint8_t* counts = m_counts.data();
    uint16_t* sums = m_sums.data();
    uint8_t* anchors = m_anchor.data();
    // In blocks: each pixel's count on its own, spread to its three values, and then the values
    // without branches (vectorised). A value's sums are kept unless the pixel changed, which
    // its frames followed tell (they start again at 1), and halved with a full count.
    constexpr size_t kBlock = 1024;
    constexpr uint16_t kHalved = 0x100;
    std::array<uint16_t, kBlock * 3> framesOf{}, inverseOf{};
    for (size_t start = 0; start < m_nPixels; start += kBlock) {
        const size_t n = std::min(kBlock, m_nPixels - start);
        for (size_t j = 0; j < n; ++j) {
            const size_t i = start + j;
            const uint32_t count = changed[i] ? 0U : counts[i];
            // A steady pixel's picture is followed as the mean of at most kMostMeaned frames
            // (the older half is dropped then), so that its noise hardly counts as change.
            const bool halved = count == kMostMeaned;
            const uint32_t followed = (halved ? count / 2 : count) + 1;
            counts[i] = static_cast<uint8_t>(followed);
            const auto frames = static_cast<uint16_t>(followed | (halved ? kHalved : 0U));
            // From 2 frames on the inverse fits 16 bits; one frame is its own mean.
            const auto inverse = static_cast<uint16_t>(followed == 1 ? 0 : kMeanInverses[followed]);
            for (size_t c = 0; c < 3; ++c) {
                framesOf[j * 3 + c] = frames;
                inverseOf[j * 3 + c] = inverse;
            }
        }
        uint16_t* sum = &sums[start * 3];
        const uint8_t* p = &picture[start * 3];
        uint8_t* anchor = &anchors[start * 3];
        for (size_t v = 0; v < n * 3; ++v) {
            const uint16_t frames = framesOf[v];
            const uint16_t inverse = inverseOf[v];
            const auto alone = static_cast<uint16_t>(0 - static_cast<uint16_t>(inverse == 0));
            const auto halve = static_cast<uint16_t>(0 - static_cast<uint16_t>(frames >> 8));
            const auto kept = static_cast<uint16_t>(sum[v] & ~alone);
            const auto total =
                static_cast<uint16_t>(((kept >> 1) & halve) + (kept & ~halve) + p[v]);
            sum[v] = total;
            const auto rounded = static_cast<uint16_t>(total + ((frames & 0xff) >> 1));
            const auto mean = static_cast<uint16_t>((uint32_t{rounded} * inverse) >> 16);
            anchor[v] = static_cast<uint8_t>(mean | (total & alone));
        }
    }
}

int64_t CQualityFrames::KeepNearShown(int32_t keep) {
    uint8_t* changed = m_changed.data();
    const uint8_t* shownColours = m_shownColour.data();
    const uint8_t* picture = m_picture.data();
    int64_t painted = 0;
    for (size_t i = 0; i < m_nPixels; ++i) {
        if (!changed[i]) continue;
        const uint8_t* shown = &shownColours[i * 3];
        const uint8_t* p = &picture[i * 3];
        if (std::abs(shown[0] - p[0]) <= keep && std::abs(shown[1] - p[1]) <= keep &&
            std::abs(shown[2] - p[2]) <= keep) {
            changed[i] = 0;
            continue;
        }
        ++painted;
    }
    return painted;
}

void CQualityFrames::RefreshHeld() {
    m_refreshed.clear();
    // Where the frames drift, a held pixel's followed picture moves on steadily, and is painted
    // at half the gain: nearer the picture all the way, for few bytes once the palette's near
    // entries are merged. A creeping neutral gradient went from 0.05 dB under gifski's curve
    // to 0.06 above it, and a dark purple one under grain from 0.0005 of SSIM under it to
    // 0.0002 above. Grain of each pixel's own drifts no block: a still background under it
    // keeps the full gain and stays as still as before.
    const int32_t gain = m_bDrifts ? m_params.refreshGain / 2 : m_params.refreshGain;
    const int32_t width = m_s.width;
    const Rectangle around = MarkedRectangle(m_changed.data(), width, m_s.height);
    // A pixel none of whose values moved by more than this since it was painted is within the
    // refresh gain: stretches of such pixels are told without branches (vectorised) and passed.
    int32_t least = 0;
    while (least < 255 && 3 * (least + 1) * (least + 1) <= gain) ++least;
    const auto still = static_cast<uint8_t>(least);
    const uint8_t* anchors = m_anchor.data();
    const uint8_t* paintedColours = m_painted.data();
    constexpr int32_t kStretch = 16;
    constexpr size_t kStretchValues = kStretch * 3;
    for (int32_t y = around.top; y <= around.bottom; ++y) {
        for (int32_t from = around.left; from <= around.right; from += kStretch) {
            const int32_t end = std::min(around.right + 1, from + kStretch);
            const size_t at = static_cast<size_t>(y) * width + from;
            // A stretch cut short by the rectangle's edge is taken pixel by pixel.
            if (end - from == kStretch) {
                const uint8_t* followed = &anchors[at * 3];
                const uint8_t* painted = &paintedColours[at * 3];
                uint8_t moved = 0;
                for (size_t v = 0; v < kStretchValues; ++v) {
                    const uint8_t a = followed[v], b = painted[v];
                    const auto apart = static_cast<uint8_t>(std::max(a, b) - std::min(a, b));
                    moved |= static_cast<uint8_t>(0 - static_cast<uint8_t>(apart > still));
                }
                if (moved == 0) continue;
            }
            for (size_t i = at; i < at + static_cast<size_t>(end - from); ++i) {
                if (m_changed[i] || m_counts[i] < kLeastFollowedToRefresh) continue;
                const uint8_t* followed = &m_anchor[i * 3];
                const uint8_t* shown = &m_shownColour[i * 3];
                // Only a picture that moved since it was painted: a colour the palette of the
                // time could do no better for stays, however a later palette would, so that a
                // still background stays still across palettes.
                if (Distance2(followed, &m_painted[i * 3]) <= gain) continue;
                // No entry is nearer than the shown colour by more than that colour is off.
                const int32_t shownError = Distance2(followed, shown);
                if (shownError <= gain) continue;
                const int32_t nearest = m_map.Nearest(followed[0], followed[1], followed[2]);
                if (shownError - Distance2(followed, m_map.Colour(nearest)) <= gain) continue;
                m_changed[i] = 1;
                std::copy_n(followed, 3, &m_picture[i * 3]);
                m_refreshed.push_back({i, static_cast<uint8_t>(nearest)});
            }
        }
    }
}

bool CQualityFrames::ClipMoves() const {
    const auto moving = std::count_if(m_noise.begin(), m_noise.end(),
                                      [](const Is5FrameNoise& n) { return n.moving; });
    return !m_noise.empty() && static_cast<size_t>(moving) * 2 > m_noise.size();
}

double CQualityFrames::ClipNoise() const {
    std::vector<double> seen;
    for (const Is5FrameNoise& n : m_noise) {
        if (n.sigma > 0) seen.push_back(n.sigma);
    }
    if (seen.empty()) return 0;
    const auto middle = seen.begin() + static_cast<std::ptrdiff_t>(seen.size() / 2);
    std::nth_element(seen.begin(), middle, seen.end());
    return *middle;
}

void CQualityFrames::Push(Is5Pixels rgb) {
    if (!m_upcoming.empty()) {
        m_noise.push_back(
            is5_FrameNoise(m_upcoming.back().data(), rgb.data(), m_s.width, m_s.height));
    }
    m_upcoming.push_back(std::move(rgb));
}

bool CQualityFrames::Ready(bool ending) const {
    return m_upcoming.size() > kAveragedAfter || (ending && !m_upcoming.empty());
}

bool CQualityFrames::Change(QualityChange& change) {
    const int32_t width = m_s.width, height = m_s.height;
    const bool first = std::exchange(m_bFirst, false);
    const double noise = ClipNoise();
    std::vector<const uint8_t*> averaged;
    for (const Is5Pixels& picture : m_upcoming) averaged.push_back(picture.data());
    m_picture.resize(m_nPixels * 3);
    const auto averageTolerance = static_cast<int32_t>(
        std::lround(std::min(kMostAverageTolerance, std::max<double>(m_params.averageTolerance,
                                                                     kNoiseToAverage * noise))));
    is5_TemporalMean(averaged, m_nPixels, averageTolerance,
                     ClipMoves() ? kMovingRunTolerance : kMeanRunTolerance, kRunOwnChange,
                     m_picture.data());
    // The frame itself, for a palette fitted here to tell whether the frames after it drift.
    const Is5Pixels frame = std::move(m_upcoming.front());
    m_upcoming.pop_front();
    const Is5Pixels& rgb = m_picture;
    if (first) {
        std::fill(m_changed.begin(), m_changed.end(), uint8_t{1});
        if (!FitPalette(rgb, frame, kFitSpeed)) return false;
        m_global = m_palette;
        Follow(rgb);
    } else {
        const double grain = kGrainScale * std::sqrt(noise);
        const double meanTolerance = std::max<double>(
            m_params.meanTolerance,
            std::lround(std::min(kMostMeanTolerance, m_params.noiseScale * grain)));
        const auto pixelTolerance = static_cast<int32_t>(std::lround(
            std::max<double>(m_params.pixelTolerance,
                             std::min(kMostPixelTolerance, 4 * m_params.noiseScale * noise))));
        // Beyond the most the noise makes a pixel tolerate, a change is the pixel's own, the
        // same from quality 90 up: a higher quality's lower pixel tolerance must not let fewer
        // changes into the mean.
        const int64_t changed = is5_ChangedPixels(
            rgb.data(), m_anchor.data(), width, height, meanTolerance, pixelTolerance,
            static_cast<int32_t>(kMostPixelTolerance), m_changed.data());
        Follow(rgb);
        if (changed == 0) {
            change.unchanged = true;
            return true;
        }
        // A palette that no longer fits what changed is renewed, fitted to this frame. One
        // whose error grew follows the colours: past its error when it last followed them, or,
        // for a palette renewed for part of a frame, past the error it was fitted with there.
        // The error after following is one frame's and may stay above the fitted one: a
        // cellular automaton's blocks, whose palette then never followed them again, were
        // 0.0007 of SSIM under gifski's curve. A palette fitted to a whole picture (the first
        // frame, a cut) measured its error on the easy parts too, and against it a pan would
        // follow its colours every frame, for a third more CPU time.
        int64_t measured = 0;
        const double error =
            m_map.MeanError(rgb.data(), width, height, m_changed.data(), kErrorStep, measured);
        const int64_t judged =
            std::max<int64_t>(kLeastJudged, static_cast<int64_t>(m_nPixels / 1000));
        if (measured >= judged / kErrorShare) {
            // Against the error of the last palette fitted, not of the one followed since:
            // following colours that keep moving (a fade) loses a little every frame, and the
            // palette would never be renewed.
            if (error > m_fittedError * m_params.refitFactor + m_params.refitSlack) {
                // Another picture: a palette of its own.
                if (!FitPalette(rgb, frame, kRefitSpeed)) return false;
                m_bGlobal = false;
                m_bFittedToPart = changed * 2 < static_cast<int64_t>(m_nPixels);
            } else if (measured * kErrorShare * kRefineShare >= static_cast<int64_t>(m_nPixels) &&
                       (error > m_madeError * kRefineFactor + kErrorSlack / 2 ||
                        (m_bFittedToPart &&
                         error > m_fittedError * kRefineFactor + kErrorSlack / 2))) {
                // The same picture, its colours moved: the palette follows them.
                const std::vector<uint8_t> before = m_map.Colours();
                m_map.Refine(rgb.data(), width, height, kRefineStep, m_palette.data());
                FindStandIns();
                m_madeError = m_map.MeanError(rgb.data(), width, height, m_changed.data(),
                                              kErrorStep, measured);
                RemapShown(before);
                m_bGlobal = false;
            }
        }
    }
    if (!first) RefreshHeld();
    const auto kept = static_cast<int32_t>(std::max<double>(
        m_params.keptDistance, std::min(kMostKeptDistance, std::round(kNoiseToKeep * noise))));
    if (!first && KeepNearShown(kept) == 0) {
        change.unchanged = true;
        return true;
    }
    const double ditherShare = std::clamp(
        (kGrainDithersAlone - noise) / (kGrainDithersAlone - kGrainDithersFrom), 0.0, 1.0);
    is5_DitherStrengths(rgb.data(), width, height,
                        static_cast<int32_t>(std::lround(m_params.dither * ditherShare)),
                        m_changed.data(), m_strengths.data());
    m_map.Dither(rgb.data(), width, height, m_changed.data(), m_strengths.data(),
                 m_params.matchDistance, m_mapped.data());
    // A refreshed pixel shows the entry nearest its followed picture, which dithering could
    // move it off (and the next frame would then paint it again).
    for (const Refreshed& r : m_refreshed) {
        if (m_changed[r.pixel]) m_mapped[r.pixel] = r.entry;
    }

    const Rectangle around = MarkedRectangle(m_changed.data(), width, height);
    const int32_t left = around.left, top = around.top;
    change.left = left;
    change.top = top;
    change.width = around.right - left + 1;
    change.height = around.bottom - top + 1;
    change.colours = m_nColours;
    change.palette = m_palette;
    change.localPalette = !m_bGlobal;
    change.standInError =
        !first ? m_params.standInError
               : std::min(m_params.standInError, noise >= kFirstStandInNoise ? 1 : 0);
    if (change.standInError > 0) change.standIns = m_standIns;
    const auto transparent = static_cast<uint8_t>(m_nColours);
    const size_t rectPixels = static_cast<size_t>(change.width) * change.height;
    change.indices.resize(rectPixels);
    change.alternatives.resize(rectPixels);
    if (change.standInError > 0) change.rgb.resize(rectPixels * 3);
    bool anySteady = false;
    // Local pointers, as in Follow.
    const uint8_t* changed = m_changed.data();
    const uint8_t* mapped = m_mapped.data();
    int16_t* shownEntries = m_shown.data();
    uint8_t* shownColours = m_shownColour.data();
    uint8_t* painted = m_painted.data();
    uint8_t* indices = change.indices.data();
    uint8_t* alternatives = change.alternatives.data();
    uint8_t* pictures = change.standInError > 0 ? change.rgb.data() : nullptr;
    const int32_t rectWidth = change.width, rectHeight = change.height;
    // Row by row: what every pixel stores, without branches (vectorised), then what the
    // painted ones show from now on.
    for (int32_t y = 0; y < rectHeight; ++y) {
        const size_t rowAt = static_cast<size_t>(top + y) * width + left;
        const size_t rowTo = static_cast<size_t>(y) * rectWidth;
        uint8_t steady = 0;
        for (int32_t x = 0; x < rectWidth; ++x) {
            const size_t at = rowAt + x;
            const size_t to = rowTo + x;
            const int16_t shown = shownEntries[at];
            const uint8_t held = shown >= 0 ? static_cast<uint8_t>(shown) : transparent;
            const uint8_t entry = mapped[at];
            const auto paint = static_cast<uint8_t>(0 - changed[at]);
            indices[to] = static_cast<uint8_t>((entry & paint) | (transparent & ~paint));
            alternatives[to] = static_cast<uint8_t>((entry & paint) | (held & ~paint));
            steady |= static_cast<uint8_t>(~paint);
        }
        anySteady = anySteady || steady != 0;
        for (int32_t x = 0; x < rectWidth; ++x) {
            const size_t at = rowAt + x;
            if (!changed[at]) continue;
            // A stand-in may show instead: it is within the quality's stand-in error of the
            // entry painted, near enough to judge a change by and to store the pixel as again.
            // Were the entry unknown, every pixel that moved at all would be painted again, and
            // a lower quality could take more bytes than a higher one.
            shownEntries[at] = int16_t{mapped[at]};
            std::copy_n(m_map.Colour(mapped[at]), 3, &shownColours[at * 3]);
            std::copy_n(&rgb[at * 3], 3, &painted[at * 3]);
        }
        if (pictures) std::copy_n(&rgb[rowAt * 3], rectWidth * 3, &pictures[rowTo * 3]);
    }
    change.transparentIndex = anySteady ? transparent : -1;
    return true;
}

void EncodeQuality(CGifOutput& output, const std::vector<std::string>& frames,
                   const FrameEncodeSettings& s, IFrameEncodeObserver& observer, size_t lookAhead,
                   const CCancelToken& cancel, RunResult& result) {
    // What changed is worked out here, frame after frame, and that sets the pace: beyond a few
    // frames decoded and compressed ahead, more workers only hold more frames (on 15 workers,
    // 55 MB at 480x360 against 21 MB on 2, in the same time).
    lookAhead = std::min(lookAhead, kQualityLookAhead);
    CQualityFrames quality(s);
    // A frame being compressed, with how many frames of the list it shows and the first.
    struct Compressing {
        std::future<EncodedFrame> bytes;
        size_t first;
        int frames;
    };
    std::deque<Compressing> compressing;
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    // The last change, not compressed until its delay is known: the frames after it that
    // change nothing add theirs.
    std::shared_ptr<QualityChange> pending;
    size_t pendingFirst = 0;
    int pendingFrames = 0;
    auto handOutPending = [&] {
        if (!pending) return;
        auto compress = [change = std::move(pending)] {
            EncodedFrame encoded;
            try {
                if (!CompressQualityChange(*change, encoded.block)) encoded.error = kOutOfMemory;
            } catch (const std::bad_alloc&) {
                encoded.error = kOutOfMemory;
            }
            return encoded;
        };
        compressing.push_back({HandOut<EncodedFrame>(compress, abandoned, lookAhead > 0, cancel),
                               pendingFirst, pendingFrames});
        pending.reset();
    };
    CWrittenBytes written;
    auto writeFront = [&] {
        Compressing front = std::move(compressing.front());
        compressing.pop_front();
        const EncodedFrame frame = front.bytes.get();
        if (!AppendEncoded(output, frames[front.first], frame, observer, cancel, result)) {
            return false;
        }
        written.Add(frame.block.size(), front.frames);
        if (written.PastBudget(s, static_cast<int>(frames.size()), result)) return false;
        // The frames merged into it are in the file with it.
        for (int k = 1; k < front.frames; ++k) {
            if (cancel.Cancelled() || !observer.OnFrameAppended(++result.framesWritten)) {
                result.status = RunStatus::Cancelled;
                return false;
            }
        }
        return true;
    };
    // The frames taken and not yet worked out: each waits for the ones it is averaged with.
    std::deque<size_t> taken;
    auto workOut = [&] {
        const size_t i = taken.front();
        taken.pop_front();
        auto change = std::make_shared<QualityChange>();
        bool made = false;
        try {
            made = quality.Change(*change);
        } catch (const std::bad_alloc&) {
            made = false;
        }
        if (!made) {
            result = {RunStatus::FrameFailed, result.framesWritten, frames[i], kOutOfMemory};
            return false;
        }
        if (!output.Begun() && !output.Begin(s, quality.GlobalPalette(), result.reason)) {
            result.status = RunStatus::OutputFailed;
            return false;
        }
        if (change->unchanged && pending) {
            pending->delay += FrameDelayOf(s, i);
            ++pendingFrames;
            return true;
        }
        handOutPending();
        pending = std::move(change);
        pending->delay = FrameDelayOf(s, i);
        pendingFirst = i;
        pendingFrames = 1;
        while (compressing.size() > lookAhead) {
            if (!writeFront()) return false;
        }
        return true;
    };
    auto workOutReady = [&](bool ending) {
        while (quality.Ready(ending)) {
            if (cancel.Cancelled() || !workOut()) return false;
        }
        return true;
    };
    auto make = [&](size_t i) { return [path = frames[i], s] { return Decode(path, s); }; };
    auto use = [&](size_t i, DecodedPicture picture) {
        if (!picture.error.empty()) {
            // The frames before it are written first, so that the count says how far it got.
            if (!workOutReady(true)) return false;
            handOutPending();
            while (!compressing.empty()) {
                if (!writeFront()) return false;
            }
            result = {RunStatus::FrameFailed, result.framesWritten, frames[i], picture.error};
            return false;
        }
        try {
            quality.Push(std::move(picture.rgb));
        } catch (const std::bad_alloc&) {
            result = {RunStatus::FrameFailed, result.framesWritten, frames[i], kOutOfMemory};
            return false;
        }
        taken.push_back(i);
        return workOutReady(false);
    };
    RunInOrder<DecodedPicture>(frames.size(), lookAhead, make, use, cancel);
    if (result.status == RunStatus::Succeeded && !cancel.Cancelled() && workOutReady(true)) {
        handOutPending();
    }
    while (result.status == RunStatus::Succeeded && !compressing.empty()) {
        if (!writeFront()) break;
    }
    *abandoned = true;
    for (Compressing& c : compressing) c.bytes.wait();
    if (result.status == RunStatus::Succeeded && !output.Begun() &&
        !output.Begin(s, kFixedPalette.data(), result.reason)) {
        result.status = RunStatus::OutputFailed;
    }
}
