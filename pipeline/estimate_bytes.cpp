#include "pipeline/estimate_bytes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <memory>
#include <new>

#include "imaging/kit.h"
#include "imaging/resize.h"
#include "pipeline/frame_source.h"
#include "pipeline/ordered_work.h"
#include "pipeline/quality_frames.h"
#include "pipeline/smaller_frames.h"
#include "pipeline/whole_frames.h"

namespace {

// Header, global colour table, looping extension and trailer.
constexpr int64_t kFileOverhead = 13 + 768 + 19 + 1;
// The most the frames decoded once may take.
constexpr size_t kMaxDecodedBytes = size_t{128} << 20;

// The frames at the end of a long run that show the rate its steady pixels are repainted at.
constexpr size_t kSteadyFrames = 9;

// The median of values[from, to).
int64_t Median(const std::vector<int64_t>& values, size_t from, size_t to) {
    std::vector<int64_t> part(values.begin() + static_cast<std::ptrdiff_t>(from),
                              values.begin() + static_cast<std::ptrdiff_t>(to));
    const auto middle = part.begin() + static_cast<std::ptrdiff_t>(part.size() / 2);
    std::nth_element(part.begin(), middle, part.end());
    return *middle;
}

// The default encoding's bytes for the first frame of the pair (the file's first) and, in
// `later`, for each of the `frameCount` - 1 frames after it as its change (0 when it changes
// nothing and is merged), on average: the run's own frames for as many as it has, then the
// mean of a long run's frames that are averaged as in the GIF, past the young ones that cost
// less, or of the frames after the pair's second, or the second. -1 with `failed` when a frame
// cannot be read.
int64_t QualityPairBytes(const FramePair& pair, int frameCount, const FrameEncodeSettings& s,
                         const DecodedFrames* decoded, int64_t& later, RunResult& failed) {
    std::vector<std::string> paths = {pair.first, pair.second};
    paths.insert(paths.end(), pair.after.begin(), pair.after.end());
    try {
        CQualityFrames frames(s);
        std::vector<int64_t> bytes;
        // Each frame worked out as soon as the frames it is averaged with are in, as the run
        // works it out.
        auto workOut = [&](bool ending) {
            while (frames.Ready(ending)) {
                QualityChange change;
                std::vector<uint8_t> block;
                if (!frames.Change(change) ||
                    (!change.unchanged && !CompressQualityChange(change, block))) {
                    failed = {RunStatus::FrameFailed, 0, pair.first, kOutOfMemory};
                    return false;
                }
                bytes.push_back(static_cast<int64_t>(block.size()));
            }
            return true;
        };
        for (const std::string& path : paths) {
            const Is5Pixels* picture = nullptr;
            if (decoded) {
                const auto found = decoded->find(path);
                if (found != decoded->end()) picture = &found->second;
            }
            std::string error;
            Is5Pixels rgb = DecodeFrame(path, s, error, picture);
            if (rgb.empty()) {
                failed = {RunStatus::FrameFailed, 0, path, error};
                return -1;
            }
            frames.Push(std::move(rgb));
            if (!workOut(false)) return -1;
        }
        if (!workOut(true)) return -1;
        size_t from = pair.after.empty() ? 1 : 2;
        size_t to = bytes.size();
        if (to >= kSteadyFrames + kAveragedAfter + 4) {
            // The frames averaged with as many after them as in the GIF; of those, the
            // youngest are left out when most of them cost clearly less than most of the last
            // kSteadyFrames, and most of those cost much what they do on average: the steady
            // pixels still getting to the rate they are repainted at (not the changes of a few
            // frames, as a screen's).
            to -= kAveragedAfter;
            const size_t steady = to - kSteadyFrames;
            int64_t late = 0;
            for (size_t k = steady; k < to; ++k) late += bytes[k];
            const int64_t lateMedian = Median(bytes, steady, to);
            if (2 * lateMedian > 3 * Median(bytes, from, steady) &&
                2 * lateMedian * static_cast<int64_t>(kSteadyFrames) >= late) {
                from = steady;
            }
        }
        int64_t sum = 0;
        for (size_t k = from; k < to; ++k) sum += bytes[k];
        const int64_t mean = sum / static_cast<int64_t>(to - from);
        // The GIF starts afresh as the run does: its frames after the first, by their place
        // from its start, cost what the run's did where the run has them (as many as a short
        // GIF, or frames kept, hold), and the mean past them.
        const auto gifLater = static_cast<size_t>(std::max(frameCount - 1, 1));
        const size_t own = std::min(gifLater, to - 1);
        int64_t total = mean * static_cast<int64_t>(gifLater - own);
        for (size_t k = 1; k <= own; ++k) total += bytes[k];
        later = total / static_cast<int64_t>(gifLater);
        return bytes.front();
    } catch (const std::bad_alloc&) {
        failed = {RunStatus::FrameFailed, 0, pair.first, kOutOfMemory};
        return -1;
    }
}

}  // namespace

DecodedFrames DecodeOnce(const std::vector<FramePair>& pairs, FrameEncodeSettings s,
                         const CCancelToken& cancel) {
    s.width = s.frameWidth;
    s.height = s.frameHeight;
    std::vector<std::string> paths;
    for (const FramePair& pair : pairs) {
        paths.insert(paths.end(), {pair.first, pair.second});
        paths.insert(paths.end(), pair.after.begin(), pair.after.end());
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    DecodedFrames decoded;
    if (paths.size() * s.width * s.height * 3 > kMaxDecodedBytes) return decoded;
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::future<Is5Pixels>> pictures;
    pictures.reserve(paths.size());
    for (const std::string& path : paths) {
        pictures.push_back(HandOut<Is5Pixels>(
            [path, s] {
                std::string error;
                return DecodeFrame(path, s, error);
            },
            abandoned, s.useKitWorkers, cancel));
    }
    bool ok = true;
    for (size_t i = 0; i < paths.size(); ++i) {
        Is5Pixels picture = pictures[i].get();
        ok = ok && !picture.empty();
        if (ok) decoded.emplace(paths[i], std::move(picture));
    }
    if (!ok) decoded.clear();
    return decoded;
}

std::vector<FramePair> SamplePairs(const std::vector<std::string>& frames, bool quality) {
    std::vector<FramePair> pairs;
    if (quality && frames.size() >= 2) {
        // Runs centred in equal parts of the frames.
        const size_t length = std::min(frames.size(), size_t{kQualitySampleRun});
        const size_t runs = std::clamp<size_t>(frames.size() / length, 1, kQualitySampleRuns);
        for (size_t k = 0; k < runs; ++k) {
            const size_t start = std::min((2 * k + 1) * frames.size() / (2 * runs) - length / 2,
                                          frames.size() - length);
            pairs.push_back({frames[start], frames[start + 1], {}});
            pairs.back().after.assign(frames.begin() + static_cast<std::ptrdiff_t>(start + 2),
                                      frames.begin() + static_cast<std::ptrdiff_t>(start + length));
        }
        return pairs;
    }
    const size_t count = std::min(kSamplePairs, frames.size() - 1);
    for (size_t k = 1; k <= count; ++k) {
        const size_t i = k * (frames.size() - 1) / count;
        pairs.push_back({frames[i - 1], frames[i], {}});
    }
    if (pairs.empty()) pairs.push_back({frames[0], frames[0], {}});
    return pairs;
}

bool EstimateBytes(const std::vector<FramePair>& pairs, int frameCount,
                   const FrameEncodeSettings& settings, bool colorMatching,
                   const DecodedFrames* decoded, const CCancelToken& cancel, int64_t& bytes,
                   RunResult& failed) {
    if (cancel.Cancelled()) {
        failed = {RunStatus::Cancelled, 0, "", ""};
        return false;
    }
    if (pairs.empty() || frameCount < 1) {
        failed = {RunStatus::FrameFailed, 0, "", "no frame to estimate from"};
        return false;
    }
    const FrameEncodeSettings s = settings;
    const bool quality = UsesQualityEncoding(s, colorMatching);
    // Without "Smaller file" every frame is stored whole, the way the first one is.
    const bool whole = s.smaller == SmallerLevel::Off && !quality;
    struct PairBytes {
        int64_t first = -1;
        int64_t second = -1;
        RunResult failed;
    };
    // Each pair on its own: on the kit's workers when the settings let the estimate use them.
    auto measure = [s, whole, quality, colorMatching, decoded, frameCount](const FramePair& pair) {
        PairBytes result;
        if (quality) {
            result.first =
                QualityPairBytes(pair, frameCount, s, decoded, result.second, result.failed);
            return result;
        }
        // A frame as the run writes it: whole as the normal output stores it (its full colour
        // table and codes), or as its change from the frames before it in `smaller`.
        auto encoded = [&](CSmallerFrames& smaller, const std::string& path) -> int64_t {
            const Is5Pixels* picture = nullptr;
            if (decoded) {
                const auto found = decoded->find(path);
                if (found != decoded->end()) picture = &found->second;
            }
            EncodedFrame frame;
            if (whole) {
                frame = PrepareWholeFrame(path, 0, s, colorMatching, picture);
            } else {
                ReducedFrame reduced = ReduceSmallerFrame(path, s, colorMatching, picture);
                frame.error = reduced.error;
                try {
                    if (frame.error.empty() && !smaller.Next(reduced, frame.block)) {
                        frame.error = kOutOfMemory;
                    }
                } catch (const std::bad_alloc&) {
                    frame.error = kOutOfMemory;
                }
            }
            if (!frame.error.empty()) {
                result.failed = {RunStatus::FrameFailed, 0, path, frame.error};
                return -1;
            }
            return static_cast<int64_t>(frame.block.size());
        };
        CSmallerFrames smaller(s);
        result.first = encoded(smaller, pair.first);
        if (result.first < 0) return result;
        result.second = encoded(smaller, pair.second);
        return result;
    };
    const bool onWorkers = s.useKitWorkers && is5_WorkerCount() > 1;
    // Pairs in flight are bounded by their memory too, not only by the workers.
    const size_t inFlight = LookAhead(onWorkers ? is5_WorkerCount() : 0, FrameBytesInFlight(s));
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::future<PairBytes>> measured;
    measured.reserve(pairs.size());
    for (const FramePair& pair : pairs) {
        if (inFlight > 0 && measured.size() >= inFlight)
            measured[measured.size() - inFlight].wait();
        measured.push_back(HandOut<PairBytes>([measure, pair] { return measure(pair); }, abandoned,
                                              onWorkers, cancel));
    }
    // All have ended before a result or an exception is taken: they read `decoded`.
    for (std::future<PairBytes>& f : measured) f.wait();
    int64_t firsts = 0, seconds = 0;
    bool ok = true;
    for (std::future<PairBytes>& f : measured) {
        const PairBytes pair = f.get();
        if (ok && pair.second < 0) {
            failed = pair.failed;
            ok = false;
        }
        firsts += pair.first;
        seconds += pair.second;
    }
    // A pair skipped once the token was cancelled is no failure of its frames.
    if (cancel.Cancelled()) failed = {RunStatus::Cancelled, 0, "", ""};
    if (!ok || cancel.Cancelled()) return false;
    const auto n = static_cast<int64_t>(pairs.size());
    bytes = whole ? kFileOverhead + (firsts + seconds) * frameCount / (2 * n)
                  : kFileOverhead + firsts / n + seconds * (frameCount - 1) / n;
    return true;
}

namespace {

// What a viewer shows after the change: its painted pixels over `canvas` (width pixels a row).
void Show(const QualityChange& change, int width, Is5Pixels& canvas) {
    for (int32_t y = 0; y < change.height; ++y) {
        for (int32_t x = 0; x < change.width; ++x) {
            const uint8_t entry = change.indices[static_cast<size_t>(y) * change.width + x];
            if (entry == change.transparentIndex) continue;
            uint8_t* p =
                &canvas[(static_cast<size_t>(change.top + y) * width + change.left + x) * 3];
            const uint8_t* e = &change.palette[entry * 4];
            p[0] = e[2];
            p[1] = e[1];
            p[2] = e[0];
        }
    }
}

}  // namespace

bool EstimatePicture(const std::vector<FramePair>& pairs, const FrameEncodeSettings& at,
                     const DecodedFrames* decoded, const CCancelToken& cancel, double& psnr,
                     RunResult& failed) {
    FrameEncodeSettings full = at;
    full.width = at.frameWidth;
    full.height = at.frameHeight;
    double squared = 0;
    double values = 0;
    try {
        for (const FramePair& pair : pairs) {
            if (cancel.Cancelled()) {
                failed = {RunStatus::Cancelled, 0, "", ""};
                return false;
            }
            CQualityFrames frames(at);
            std::vector<Is5Pixels> references;
            for (const std::string& path : {pair.first, pair.second}) {
                const Is5Pixels* picture = nullptr;
                if (decoded) {
                    const auto found = decoded->find(path);
                    if (found != decoded->end()) picture = &found->second;
                }
                std::string error;
                references.push_back(DecodeFrame(path, full, error, picture));
                Is5Pixels small;
                if (error.empty()) small = DecodeFrame(path, at, error, picture);
                if (!error.empty()) {
                    failed = {RunStatus::FrameFailed, 0, path, error};
                    return false;
                }
                frames.Push(std::move(small));
            }
            Is5Pixels canvas(static_cast<size_t>(at.width) * at.height * 3);
            Is5Pixels shown(references.front().size());
            for (const Is5Pixels& reference : references) {
                QualityChange change;
                if (!frames.Change(change)) {
                    failed = {RunStatus::FrameFailed, 0, pair.first, kOutOfMemory};
                    return false;
                }
                if (!change.unchanged) Show(change, at.width, canvas);
                if (is5_ResizeImage(canvas.data(), at.width, at.height, at.width * 3, shown.data(),
                                    full.width, full.height, full.width * 3, 3, 1, 0) != 1) {
                    failed = {RunStatus::FrameFailed, 0, pair.first, kOutOfMemory};
                    return false;
                }
                for (size_t i = 0; i < shown.size(); ++i) {
                    const double d = double(shown[i]) - reference[i];
                    squared += d * d;
                }
                values += double(shown.size());
            }
        }
    } catch (const std::bad_alloc&) {
        failed = {RunStatus::FrameFailed, 0, "", kOutOfMemory};
        return false;
    }
    psnr = squared > 0 ? 10 * std::log10(255.0 * 255.0 * values / squared) : 99.0;
    return true;
}

bool EstimateGifBytes(const std::vector<FramePair>& pairs, int frameCount,
                      const FrameEncodeSettings& settings, bool colorMatching,
                      const CCancelToken& cancel, int64_t& bytes, RunResult& failed) {
    return EstimateBytes(pairs, frameCount, settings, colorMatching, nullptr, cancel, bytes,
                         failed);
}
