// Which pixels of a picture changed from what they stood for when last painted, within the
// source's own noise (camera grain, compression ringing): pixels that did not are steady and
// keep the colour a viewer already shows, so a still background stays still.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The most frames a pixel's mean is taken over, here and by the callers that follow one.
inline constexpr size_t kMostMeaned = 16;
// 65536 / n rounded up: (x * kMeanInverses[n]) >> 16 is x / n for every sum x of at most
// kMostMeaned levels (the error, below x / 65536, never reaches the next whole), so means
// need no division per pixel.
inline constexpr std::array<uint32_t, kMostMeaned + 1> kMeanInverses = [] {
    std::array<uint32_t, kMostMeaned + 1> inverses{};
    for (uint32_t n = 1; n <= kMostMeaned; ++n) inverses[n] = (65536 + n - 1) / n;
    return inverses;
}();

// The frame-to-frame noise of two pictures of a clip (24-bit, width x height, rows of 3 *
// width bytes): the standard deviation of a channel's difference, in levels, estimated from
// the quarter of the differences nearest zero, so that what moves hardly counts; and at most
// twice what the differences less their neighbours' say, so that a picture moving as a whole
// (a pan, a wave sliding), where few differences are near zero, does not read as noise.
struct Is5FrameNoise {
    double sigma = 0;
    bool moving = false;  // the differences read more than twice their residues: it moved
};
[[nodiscard]] Is5FrameNoise is5_FrameNoise(const uint8_t* a, const uint8_t* b, int32_t width,
                                           int32_t height);

// How picture `b` moved from picture `a` (24-bit, width x height): the share of the pixels
// (those of every other row, the edges left out) whose 3 x 3 mean, the three channels taken
// together, moved by more than half a level, which grain does as well as any change; the share
// of those that moved by at most two levels, as grain and a drift do, and an object passing
// only at its edges; and the share of the blocks of 16 x 16 pixels whose mean moved by more
// than a fifth of a level and at most two, which grain of a pixel's own hardly does, nor an
// object passing, and a slow drift (a gradient creeping, a codec renewing its blocks' grain)
// does block by block.
struct Is5Drift {
    double pixels = 0;
    double drifted = 0;
    double blocks = 0;
};
[[nodiscard]] Is5Drift is5_Drift(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height);

// Marks in `changed` (width * height) the pixels of `rgb` that differ from `anchor` (what
// each pixel stood for when last painted): a channel off by more than `pixelTolerance`, or,
// over the 3 x 3 pixels around it, off by more than `meanTolerance` on average, which noise
// seldom is and any real change is. The mean takes in only the values off by at most
// `ownChange` (or the pixel tolerance, when that is more): one further off is a change of its
// own pixel, and beside a moving edge (text scrolling) it would mark pixels that did not
// change, repainted then to no better colour. Gives how many changed.
int64_t is5_ChangedPixels(const uint8_t* rgb, const uint8_t* anchor, int32_t width, int32_t height,
                          double meanTolerance, int32_t pixelTolerance, int32_t ownChange,
                          uint8_t* changed);

// The picture frames[0] with each pixel the mean of itself and the same pixel of the frames
// after it, up to the first that is off by more than `tolerance` in a channel, or whose run of
// kMeanRun pixels (in memory order) is off by more than `meanTolerance` on average in a
// channel (-1: not tested): the noise of still parts averaged out, what moves left as it is,
// and a slow drift, which noise would hide pixel by pixel, not smeared along its way. The
// run's mean takes in only the values off by at most `ownChange`: one further off is a change
// of its own pixel (an edge passing), which stops that pixel by itself, and would otherwise
// keep the still pixels beside it from being averaged.
// `pixels` per frame, 3 bytes each; at most kMostMeaned frames are taken.
inline constexpr size_t kMeanRun = 8;
void is5_TemporalMean(const std::vector<const uint8_t*>& frames, size_t pixels, int32_t tolerance,
                      int32_t meanTolerance, int32_t ownChange, uint8_t* out);
