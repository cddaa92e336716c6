// The bytes of a GIF estimated from a few pairs of its frames: the first frame of a pair is
// stored whole, and the second as every frame after the first would be (its change, with a
// smaller level; whole otherwise), each pair on its own on the kit's workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "imaging/read_image.h"
#include "pipeline/frame_encoder.h"
#include "platform/cancel_token.h"

// How many pairs of frames an estimate samples, wherever they come from: spread over the run's
// own frames (the budget of kelvara-cli encode), or made by the converter over the stretch (the
// window's estimate, kelvara-cli estimate and the budget of a conversion). Enough to average out
// what changes along the stretch, few enough to stay quick.
constexpr size_t kSamplePairs = 5;
// The default encoding samples fewer, longer runs (FramePair::after holds the frames after the
// pair): its steady pixels are all painted on a run's first frame, and on a slow drift (a
// gradient creeping, a fade) they take some 15-20 frames to be repainted at the rate of the
// GIF's middle, and held pixels that come to their picture again up to 30; what the frames of
// a run's second half change is that rate.
constexpr int kQualitySampleRun = 36;
constexpr size_t kQualitySampleRuns = 2;

// Frames decoded once at the frames' size, by path, for estimates at several sizes.
using DecodedFrames = std::map<std::string, Is5Pixels>;

// The frames of the pairs decoded at the frames' size, on the kit's workers, for estimates at
// any size; none when they would take more than kMaxDecodedBytes, or a frame cannot be read
// (the estimate then decodes it itself and says why), or the token is cancelled.
DecodedFrames DecodeOnce(const std::vector<FramePair>& pairs, FrameEncodeSettings s,
                         const CCancelToken& cancel);

// A few pairs of frames spread evenly over the run; for the default encoding (`quality`), its
// few runs of frames in a row.
std::vector<FramePair> SamplePairs(const std::vector<std::string>& frames, bool quality);

// How much of the picture the default encoding keeps at the settings `at` (whose frameWidth
// and frameHeight are the pairs' own size): the PSNR, in dB, of each pair encoded at that size
// and quality and scaled back to the pairs' size, against the pairs' frames. False, with
// `failed`, when a frame cannot be read or the token is cancelled.
[[nodiscard]] bool EstimatePicture(const std::vector<FramePair>& pairs,
                                   const FrameEncodeSettings& at, const DecodedFrames* decoded,
                                   const CCancelToken& cancel, double& psnr, RunResult& failed);

// EstimateGifBytes, with the frames of the pairs taken from `decoded` when it has them.
bool EstimateBytes(const std::vector<FramePair>& pairs, int frameCount,
                   const FrameEncodeSettings& settings, bool colorMatching,
                   const DecodedFrames* decoded, const CCancelToken& cancel, int64_t& bytes,
                   RunResult& failed);
