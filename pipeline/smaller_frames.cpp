#include "pipeline/smaller_frames.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "imaging/gif_writer.h"
#include "imaging/quantize.h"
#include "pipeline/ordered_work.h"

namespace {

// The lossy level's palettes have 255 colours, so that the last entry is always free to be
// the transparent one.
constexpr int32_t kLossyColours = kPaletteEntries - 1;
// A pixel within this distance (in RGB) of what the viewer shows is kept: about 7 levels of
// each channel, hardly seen in a moving picture and above JPEG noise. A frame whose error
// against its picture would then be more than kLossyErrorPercent of the error of its
// palette is taken with kLossyCloseTolerance (about 4 levels) instead: with them the still
// clip of the benchmark keeps under half the normal size, and no clip loses 1.5 dB against
// the normal output.
constexpr int32_t kLossyTolerance = 13;
constexpr int32_t kLossyCloseTolerance = 8;
constexpr int64_t kLossyErrorPercent = 125;
// A pixel may be stored as one of the entries nearest its own (within kStandInDistance, in
// RGB) that is within kStandInError of its true colour, when that continues the compression's
// string: about 6 levels of each channel, where JPEG noise and anti-aliasing break strings
// that would otherwise repeat.
constexpr int32_t kStandInDistance = 24;
constexpr int32_t kStandInError = 10;
// A palette is kept while a frame's error on it is at most this much above the error of the
// frame it was made for.
constexpr int64_t kPaletteFitPercent = 115;

// Sum of the squared colour errors of the picture mapped onto the palette.
int64_t MappingError(const Is5Pixels& rgb, const std::vector<uint8_t>& indices,
                     const uint8_t* palette) {
    int64_t sum = 0;
    for (size_t i = 0; i < indices.size(); ++i) {
        const uint8_t* e = palette + indices[i] * 4;
        const uint8_t* p = &rgb[i * 3];
        const int32_t d0 = p[0] - e[2], d1 = p[1] - e[1], d2 = p[2] - e[0];
        sum += d0 * d0 + d1 * d1 + d2 * d2;
    }
    return sum;
}

// Gives a lossy frame (its picture decoded, width x height) a palette of its own, with the
// picture mapped onto it without dithering (which would make still parts flicker). False,
// with the reason, when that fails.
bool ReduceToOwnPalette(ReducedFrame& frame, int width, int height) {
    frame.indices.resize(static_cast<size_t>(width) * height);
    if (is5_QuantizeRGBTo8Bit(frame.rgb.data(), width, height, width * 3, frame.indices.data(),
                              width, kLossyColours, frame.palette.data(), kMode, 0, 0) != 1) {
        frame.error = "cannot be reduced to 256 colours";
        frame.indices.clear();
        return false;
    }
    frame.mappingError = MappingError(frame.rgb, frame.indices, frame.palette.data());
    return true;
}

// A lossy frame: the picture itself, for the comparison with the canvas, and with ownPalette,
// its own palette (ReduceToOwnPalette); without, the palette is left to the frames in order,
// which keep the one before while it fits.
ReducedFrame ReduceLossyFrame(const std::string& path, const FrameEncodeSettings& s,
                              const Is5Pixels* decoded, bool ownPalette) {
    ReducedFrame frame;
    try {
        frame.rgb = DecodeFrame(path, s, frame.error, decoded);
        if (frame.rgb.empty()) return frame;
        frame.ownPalette = true;
        if (ownPalette) ReduceToOwnPalette(frame, s.width, s.height);
    } catch (const std::bad_alloc&) {
        frame.error = kOutOfMemory;
    }
    return frame;
}

// The lossy palette kept is probed on every kProbeRowStep-th row first, and taken as plainly
// off beyond kProbeMissPercent of what would fit.
constexpr int32_t kProbeRowStep = 8;
constexpr int64_t kProbeMissPercent = 2 * kPaletteFitPercent;

// The fewest bits a pixel of the change may be stored in: a local colour table of only that
// many entries and shorter codes. Lossy, a stand-in may be any entry: all 8.
uint32_t BitsFor(const SmallerChange& change) {
    if (change.lossy) return 8;
    const Is5FrameDelta& delta = change.delta;
    const uint8_t most =
        std::max(*std::max_element(delta.indices.begin(), delta.indices.end()),
                 *std::max_element(delta.alternatives.begin(), delta.alternatives.end()));
    uint32_t bits = 1;
    while ((1u << bits) <= most) ++bits;
    return bits;
}

// A lossy change stored with a colour table of only the entries its rectangle uses, and codes
// as short: each pixel as it is (an unchanged one transparent or its own colour, or every one
// opaque), without stand-ins, which may be any entry. False when the rectangle uses too many
// entries for that to save anything, or the compression fails.
bool CompressNarrow(const SmallerChange& change, std::vector<uint8_t>& block) {
    const Is5FrameDelta& delta = change.delta;
    CNarrowPalette narrow;
    for (const std::vector<uint8_t>* entries : {&delta.indices, &delta.alternatives}) {
        for (const uint8_t e : *entries) narrow.Take(e);
    }
    const int32_t used = narrow.Count();
    if (used > kPaletteEntries / 2) return false;
    const std::array<uint8_t, kPaletteBytes> palette = narrow.Colours(change.palette.data());
    std::vector<uint8_t> indices = delta.indices, alternatives = delta.alternatives;
    narrow.Renumber(indices);
    narrow.Renumber(alternatives);
    uint32_t bits = 1;
    while ((1 << bits) < used) ++bits;
    const auto transparentEntry = static_cast<uint8_t>(delta.transparentIndex);
    const int32_t transparent =
        delta.transparentIndex >= 0 && narrow.Has(transparentEntry) ? narrow[transparentEntry] : -1;
    Is5StoreChoices choices;
    choices.alternatives = alternatives.data();
    std::vector<uint8_t> opaque;
    if (!is5_EncodeGIFFrameChoosing(block, indices.data(), delta.width, delta.height, delta.left,
                                    delta.top, change.delay, transparent, bits, palette.data(),
                                    kDisposalLeaveInPlace, IS5_GIF_LOCAL_PALETTE, choices) ||
        !is5_EncodeGIFFrame(opaque, alternatives.data(), delta.width, delta.height, delta.width,
                            delta.left, delta.top, change.delay, -1, bits, palette.data(),
                            kDisposalLeaveInPlace, IS5_GIF_LOCAL_PALETTE)) {
        return false;
    }
    if (opaque.size() < block.size()) block.swap(opaque);
    return true;
}

// Frames in a row whose lossless choice came out larger than their lossy change before the
// lossy level stops making it.
constexpr int kExactLosses = 4;
// The first frames of a lossy run made both ways, each way on its own, before either is
// written: as many as kTrialFrames, and no more than their compressed bytes at worst (about
// 1.5 a pixel, both ways) keep within kFramesInFlightBytes.
constexpr size_t kTrialFrames = 8;

size_t TrialFrames(const FrameEncodeSettings& s) {
    const int64_t frameBytes = int64_t{s.width} * s.height * 3 / 2 + 1024;
    return static_cast<size_t>(
        std::clamp<int64_t>(kFramesInFlightBytes / (2 * frameBytes), 1, kTrialFrames));
}

// A frame as the workers made it: lossy, also as the lossless level makes it while that is
// one of its choices.
struct ReducedChoices {
    ReducedFrame frame;
    ReducedFrame exact;
};

}  // namespace

ReducedFrame ReduceSmallerFrame(const std::string& path, const FrameEncodeSettings& s,
                                bool colorMatching, const Is5Pixels* decoded, bool ownPalette) {
    return s.smaller == SmallerLevel::Lossy ? ReduceLossyFrame(path, s, decoded, ownPalette)
                                            : ReduceFrame(path, s, colorMatching, decoded);
}

bool CompressChange(const SmallerChange& change, std::vector<uint8_t>& block) {
    const Is5FrameDelta& delta = change.delta;
    const uint32_t bits = BitsFor(change);
    const FrameCall call = CallFor(change.ownPalette, change.palette.data());
    Is5StoreChoices choices;
    choices.alternatives = delta.alternatives.data();
    Is5StandIns standIns;
    std::vector<uint8_t> masks;
    if (change.lossy) {
        is5_FindStandIns(change.palette.data(), kLossyColours, kStandInDistance,
                         delta.transparentIndex, standIns);
        masks.resize(delta.indices.size());
        const size_t corner = (static_cast<size_t>(delta.top) * change.width + delta.left) * 3;
        // Masks for the changed pixels only: the transparent entry has no stand-ins, so the
        // unchanged ones are stored as it or their own colour, which keeps them cheap.
        is5_StandInMasks(delta.indices.data(), change.rgb.data() + corner, delta.width,
                         delta.height, change.width * 3, change.palette.data(), standIns,
                         kStandInError, kStandInError, masks.data());
        choices.standIns = &standIns;
        choices.standInMasks = masks.data();
    }
    if (!is5_EncodeGIFFrameChoosing(block, delta.indices.data(), delta.width, delta.height,
                                    delta.left, delta.top, change.delay, delta.transparentIndex,
                                    bits, call.palette, kDisposalLeaveInPlace, call.flags,
                                    choices)) {
        return false;
    }
    // Lossy, a rectangle of few colours (a small change, most of all) takes the cheaper of that
    // and a narrow table of its own: with a full table it could take more than lossless.
    if (change.lossy) {
        std::vector<uint8_t> narrow;
        if (CompressNarrow(change, narrow) && narrow.size() < block.size()) block.swap(narrow);
        return true;
    }
    if (change.first) return true;
    // Where most of the rectangle changed, transparency only breaks up the strings the
    // compression would find.
    std::vector<uint8_t> opaque;
    if (!is5_EncodeGIFFrame(opaque, delta.alternatives.data(), delta.width, delta.height,
                            delta.width, delta.left, delta.top, change.delay, -1, bits,
                            call.palette, kDisposalLeaveInPlace, call.flags)) {
        return false;
    }
    if (opaque.size() < block.size()) block.swap(opaque);
    return true;
}

bool CSmallerFrames::Change(ReducedFrame& frame, SmallerChange& change) {
    change.lossy = m_s.smaller == SmallerLevel::Lossy;
    if (change.lossy && !ChoosePalette(frame)) return false;
    const uint8_t* palette = frame.ownPalette ? frame.palette.data() : kFixedPalette.data();
    const uint8_t* rgb = frame.rgb.empty() ? nullptr : frame.rgb.data();
    change.first = std::exchange(m_bFirst, false);
    if (change.first) m_canvas.resize(static_cast<size_t>(m_s.width) * m_s.height * 3);
    change.palette = frame.palette;
    change.ownPalette = frame.ownPalette;
    change.delay = FrameDelayOf(m_s, m_nFrame++);
    change.width = m_s.width;
    // Where the picture varies by little more than the tolerance (JPEG noise along flat
    // colours that change around it), keeping what is shown costs far more than it
    // saves: such a frame is taken with the smaller tolerance.
    if (is5_DiffFrame(frame.indices.data(), palette, rgb, m_s.width, m_s.height, kLossyTolerance,
                      change.first, m_canvas.data(), change.delta, kLossyCloseTolerance,
                      frame.mappingError * kLossyErrorPercent / 100) != 1) {
        return false;
    }
    change.rgb = std::move(frame.rgb);
    return true;
}

bool CSmallerFrames::ChoosePalette(ReducedFrame& frame) {
    bool kept = false;
    if (!m_bFirst) {
        m_nearest.SetPalette(m_palette.data(), kLossyColours);
        if (m_bKept || MayFit(frame)) {
            m_reused.resize(static_cast<size_t>(m_s.width) * m_s.height);
            const int64_t error = m_nearest.Map(frame.rgb.data(), m_s.width, m_s.height,
                                                m_s.width * 3, m_reused.data(), m_s.width);
            if (error * 100 <= m_nMadeError * kPaletteFitPercent) {
                frame.indices.swap(m_reused);
                frame.palette = m_palette;
                frame.mappingError = error;
                kept = true;
            }
        }
    }
    if (!kept) {
        if (frame.indices.empty() && !ReduceToOwnPalette(frame, m_s.width, m_s.height)) {
            return false;
        }
        m_palette = frame.palette;
        m_nMadeError = frame.mappingError;
    }
    m_bKept = kept;
    return true;
}

bool CSmallerFrames::MayFit(const ReducedFrame& frame) {
    const int32_t rows = (m_s.height + kProbeRowStep - 1) / kProbeRowStep;
    m_reused.resize(static_cast<size_t>(m_s.width) * rows);
    const int64_t probed = m_nearest.Map(frame.rgb.data(), m_s.width, rows,
                                         m_s.width * 3 * kProbeRowStep, m_reused.data(), m_s.width);
    return probed * m_s.height * 100 <= m_nMadeError * rows * kProbeMissPercent;
}

void EncodeSmaller(CGifOutput& output, const std::vector<std::string>& frames,
                   const FrameEncodeSettings& s, IFrameEncodeObserver& observer, size_t lookAhead,
                   const CCancelToken& cancel, RunResult& result) {
    CSmallerFrames smaller(s);
    // Lossy, each frame is also made as the lossless level makes it, from the same decoded
    // picture, so that the file is not larger than the lossless one where lossy frames would
    // carry colour tables the lossless ones need not (the fixed palette, pictures of a few
    // pixels). The first frames are made both ways, each way on its own, and the file starts
    // with the way that took fewer bytes over them (over all of them in a short run); after
    // that each frame takes the cheaper of its two changes from what is shown, until the
    // lossless one has come out larger kExactLosses times in a row (as in most videos).
    FrameEncodeSettings exactSettings = s;
    exactSettings.smaller = SmallerLevel::Lossless;
    exactSettings.frameWidth = s.width;
    exactSettings.frameHeight = s.height;
    std::optional<CSmallerFrames> exact;
    if (s.smaller == SmallerLevel::Lossy) exact.emplace(exactSettings);
    const size_t trial = exact ? TrialFrames(s) : 0;
    std::vector<std::future<EncodedFrame>> trialLossy, trialExact;
    bool exactShows = false;  // the viewer shows the lossless level's picture
    int exactLosses = 0;
    CWrittenBytes written;
    const int total = static_cast<int>(frames.size());
    // Changes being compressed on the workers, in order; the front one is written next.
    std::deque<std::future<EncodedFrame>> compressing;
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    auto writeFront = [&] {
        const EncodedFrame frame = compressing.front().get();
        compressing.pop_front();
        const std::string& path = frames[static_cast<size_t>(result.framesWritten)];
        if (!AppendEncoded(output, path, frame, observer, cancel, result)) return false;
        written.Add(frame.block.size());
        // bytes tells the next try what the whole file would have taken.
        return !written.PastBudget(s, total, result);
    };
    auto ready = [](EncodedFrame frame) {
        std::promise<EncodedFrame> made;
        made.set_value(std::move(frame));
        return made.get_future();
    };
    // The trial's frames the way that took fewer bytes, to be written.
    auto endTrial = [&] {
        if (trialLossy.empty()) return;
        std::vector<EncodedFrame> lossy, lossless;
        bool lossyFailed = false, losslessFailed = false;
        size_t lossyBytes = 0, losslessBytes = 0;
        for (std::future<EncodedFrame>& f : trialLossy) {
            lossy.push_back(f.get());
            lossyFailed = lossyFailed || !lossy.back().error.empty();
            lossyBytes += lossy.back().block.size();
        }
        for (std::future<EncodedFrame>& f : trialExact) {
            lossless.push_back(f.get());
            losslessFailed = losslessFailed || !lossless.back().error.empty();
            losslessBytes += lossless.back().block.size();
        }
        trialLossy.clear();
        trialExact.clear();
        exactShows = lossyFailed || (!losslessFailed && losslessBytes <= lossyBytes);
        for (EncodedFrame& frame : exactShows ? lossless : lossy) {
            compressing.push_back(ready(std::move(frame)));
        }
    };
    auto make = [&](size_t i) {
        return [path = frames[i], s, exactSettings, colour = observer.ColorMatching(),
                own = smaller.WantsOwnPalette(), withExact = exact.has_value()] {
            ReducedChoices made;
            made.frame = ReduceSmallerFrame(path, s, colour, nullptr, own);
            if (withExact && made.frame.error.empty()) {
                made.exact = ReduceFrame(path, exactSettings, colour, &made.frame.rgb);
            }
            return made;
        };
    };
    // The frame's change worked out against what `from` says is shown, and its compression.
    auto changed = [&](CSmallerFrames& from, ReducedFrame& frame) {
        auto change = std::make_shared<SmallerChange>();
        try {
            if (!from.Change(frame, *change)) change.reset();
        } catch (const std::bad_alloc&) {
            change.reset();
        }
        return HandOut<EncodedFrame>(
            [change] {
                EncodedFrame encoded;
                try {
                    if (!change || !CompressChange(*change, encoded.block)) {
                        encoded.error = kOutOfMemory;
                    }
                } catch (const std::bad_alloc&) {
                    encoded.error = kOutOfMemory;
                }
                return encoded;
            },
            abandoned, lookAhead > 0, cancel);
    };
    auto use = [&](size_t i, ReducedChoices made) {
        ReducedFrame& frame = made.frame;
        if (frame.error.empty()) frame.error = made.exact.error;
        if (!frame.error.empty()) {
            endTrial();
            while (!compressing.empty()) {
                if (!writeFront()) return false;
            }
            result = {RunStatus::FrameFailed, result.framesWritten, frames[i], frame.error};
            return false;
        }
        if (!exact || made.exact.indices.empty()) {
            compressing.push_back(changed(smaller, frame));
        } else if (i < trial) {
            trialLossy.push_back(changed(smaller, frame));
            trialExact.push_back(changed(*exact, made.exact));
            if (i + 1 < trial) return true;
            endTrial();
        } else {
            // Both from what is shown.
            if (exactShows) {
                smaller.ShowAs(*exact);
            } else {
                exact->ShowAs(smaller);
            }
            std::future<EncodedFrame> lossy = changed(smaller, frame);
            std::future<EncodedFrame> lossless = changed(*exact, made.exact);
            EncodedFrame a = lossy.get(), b = lossless.get();
            exactShows = !a.error.empty() || (b.error.empty() && b.block.size() <= a.block.size());
            exactLosses = exactShows ? 0 : exactLosses + 1;
            if (exactShows) {
                std::swap(a, b);
            } else if (exactLosses >= kExactLosses) {
                exact.reset();
            }
            compressing.push_back(ready(std::move(a)));
        }
        while (compressing.size() > lookAhead) {
            if (!writeFront()) return false;
        }
        return true;
    };
    RunInOrder<ReducedChoices>(frames.size(), lookAhead, make, use, cancel);
    // A run shorter than the trial: all its frames were made both ways.
    if (result.status == RunStatus::Succeeded && !cancel.Cancelled()) endTrial();
    while (result.status == RunStatus::Succeeded && !compressing.empty()) {
        if (!writeFront()) break;
    }
    *abandoned = true;
    for (std::future<EncodedFrame>& f : compressing) f.wait();
    for (std::future<EncodedFrame>& f : trialLossy) f.wait();
    for (std::future<EncodedFrame>& f : trialExact) f.wait();
}
