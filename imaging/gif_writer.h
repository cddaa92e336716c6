// Streaming GIF89a writer: the file start (header, logical screen, global colour table,
// optional looping extension), any number of frames, each LZW-compressed from scratch, and the
// trailer. Palettes are 2^bits entries of blue, green, red, reserved; all numbers are written
// as 16-bit little-endian values.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/io.h"

// The state kept between calls: only where the bytes go.
struct Is5Gif {
    CISIO* dest = nullptr;
};
using Is5GifHandle = std::unique_ptr<Is5Gif>;

// Frame flags of is5_AddGIFFrame.
constexpr uint32_t IS5_GIF_BOTTOM_UP = 0x04;
constexpr uint32_t IS5_GIF_INTERLACED = 0x10;
constexpr uint32_t IS5_GIF_USER_INPUT = 0x20;
constexpr uint32_t IS5_GIF_LOCAL_PALETTE = 0x40;

// Writes the file start. transparentIndex >= 0 adds a global graphic control extension naming
// it; loopFlag >= 0 adds the looping extension with loopCount (0 = forever). Null on failure.
[[nodiscard]] Is5GifHandle is5_InitWriteMultiframedGIF(
    CISIO* dest, int32_t width, int32_t height, uint32_t bitsPerPixel, const uint8_t* palette,
    int32_t backgroundIndex, int32_t transparentIndex, uint16_t loopCount, int32_t loopFlag);

// Appends one frame of 8-bit indices. Gives 1 on success, 0 on failure.
[[nodiscard]] int32_t is5_AddGIFFrame(Is5Gif* gif, const uint8_t* pixels, int32_t width,
                                      int32_t height, int32_t rowStride, int32_t left, int32_t top,
                                      int32_t delay, int32_t transparentIndex,
                                      uint32_t bitsPerPixel, const uint8_t* palette,
                                      int32_t disposal, uint32_t flags);

// The bytes is5_AddGIFFrame would write for a frame, appended to `block`, so that frames can be
// compressed on other threads and written in order with is5_AddGIFFrameBlock.
[[nodiscard]] int32_t is5_EncodeGIFFrame(std::vector<uint8_t>& block, const uint8_t* pixels,
                                         int32_t width, int32_t height, int32_t rowStride,
                                         int32_t left, int32_t top, int32_t delay,
                                         int32_t transparentIndex, uint32_t bitsPerPixel,
                                         const uint8_t* palette, int32_t disposal, uint32_t flags);
// Entries that may show in place of others: for each entry, up to kMaxStandIns others, nearest
// first.
constexpr int32_t kMaxStandIns = 4;
struct Is5StandIns {
    uint8_t count[256];
    uint8_t entries[256][kMaxStandIns];
};

// Fills `standIns` with, for each of the first colourCount entries of `palette`, the nearest
// others within maxDistance (Euclidean, in RGB), never `excluded` (the transparent entry),
// which itself has none.
void is5_FindStandIns(const uint8_t* palette, int32_t colourCount, int32_t maxDistance,
                      int32_t excluded, Is5StandIns& standIns);

// Fills `masks` (width * height) with, for each pixel, the stand-ins of its colour entry (in
// `colours`, rows of width bytes) that are within maxError (Euclidean, in RGB) of its true
// colour (in `rgb`, red first, rows of rgbStride bytes): bit k for the k-th stand-in. At an
// edge, a pixel beside one of the region that differs from it by kStandInEdge or more in a
// channel, within edgeError instead: the edge masks a colour that far off.
constexpr int32_t kStandInEdge = 16;
void is5_StandInMasks(const uint8_t* colours, const uint8_t* rgb, int32_t width, int32_t height,
                      int32_t rgbStride, const uint8_t* palette, const Is5StandIns& standIns,
                      int32_t maxError, int32_t edgeError, uint8_t* masks);

// What the pixels of a frame may be stored as besides their own entries.
struct Is5StoreChoices {
    // Per pixel (laid out as the pixels), another entry that shows what the pixel should, its
    // own entry where there is none; null for none at all. An unchanged pixel of a frame left
    // in place, for instance, may be the transparent entry or its own colour.
    const uint8_t* alternatives = nullptr;
    // Entries close enough to show in place of a pixel's colour (its alternative where there
    // are alternatives, else its own entry); null for none: only what shows the frame exactly
    // is stored.
    const Is5StandIns* standIns = nullptr;
    // Per pixel (laid out as the pixels), bit k set when the k-th stand-in of its colour may
    // stand for it; null: every stand-in may.
    const uint8_t* standInMasks = nullptr;
};

// As is5_EncodeGIFFrame (rows of width bytes, top-down, not interlaced), but the compression
// may store each pixel as any of its choices: the one that continues the string it is
// matching, so the choices cost as few codes as it finds.
[[nodiscard]] int32_t is5_EncodeGIFFrameChoosing(std::vector<uint8_t>& block, const uint8_t* pixels,
                                                 int32_t width, int32_t height, int32_t left,
                                                 int32_t top, int32_t delay,
                                                 int32_t transparentIndex, uint32_t bitsPerPixel,
                                                 const uint8_t* palette, int32_t disposal,
                                                 uint32_t flags, const Is5StoreChoices& choices);

[[nodiscard]] int32_t is5_AddGIFFrameBlock(Is5Gif* gif, const std::vector<uint8_t>& block);

// Writes the trailer and frees the handle, whether or not the write succeeds. 1 or 0.
[[nodiscard]] int32_t is5_DestroyMultiGIF(Is5GifHandle gif);
