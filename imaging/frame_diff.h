// Turns a full 8-bit frame into what an animated GIF needs to store after the frames before it:
// the rectangle that differs from what a viewer shows, with the pixels inside it that show no
// change made transparent. The frames are left in place (disposal 1), so the viewer's picture,
// the canvas, is the previous one with the changed pixels painted over.
#pragma once

#include <cstdint>
#include <vector>

struct Is5FrameDelta {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t transparentIndex = -1;  // -1: every pixel of the rectangle is stored
    std::vector<uint8_t> indices;   // width * height, rows of width bytes
    // As indices, but the pixel's own entry where indices has the transparent one: what the
    // pixel may be stored as instead (is5_EncodeGIFFrameChoosing's alternatives).
    std::vector<uint8_t> alternatives;
};

// Paints the rectangle of the frame onto the canvas, as a viewer shows it when the rectangle
// is stored with no transparent pixel.
void is5_PaintRect(const uint8_t* indices, const uint8_t* palette, int32_t width, int32_t left,
                   int32_t top, int32_t rectWidth, int32_t rectHeight, uint8_t* canvas);

// `indices` (rows of `width` bytes) index `palette` (256 entries of blue, green, red, reserved).
// `canvas` (rows of 3 * width bytes, red first) is what a viewer shows before this frame; it is
// updated to what it shows after it. With `whole`, the frame is stored entirely and opaque.
//
// Without `rgb` the frame is taken exactly: a pixel is unchanged when its palette colour is the
// canvas colour, so every frame looks as it would stored whole. With `rgb` (the picture the
// indices were reduced from, same layout as the canvas) a pixel is also unchanged when the
// canvas is as near to its true colour as its palette colour is, or within `tolerance` of it
// (Euclidean distance in RGB): still noise and repeated reductions of the same colours then
// store nothing. When what would be shown after the frame is then further from the picture
// than `maxShownError` (the sum of the squared distances; negative: no limit), the frame is
// taken with `closeTolerance` instead.
//
// The transparent entry is one no changed pixel of the rectangle uses, the one most unchanged
// pixels use when there are several; when every entry is in use no pixel is transparent.
// A frame that changes nothing is stored as one transparent pixel. 1 on success, 0 when memory
// cannot be had.
[[nodiscard]] int32_t is5_DiffFrame(const uint8_t* indices, const uint8_t* palette,
                                    const uint8_t* rgb, int32_t width, int32_t height,
                                    int32_t tolerance, bool whole, uint8_t* canvas,
                                    Is5FrameDelta& delta, int32_t closeTolerance = 0,
                                    int64_t maxShownError = -1);
