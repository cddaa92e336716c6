// Frames in: a frame file decoded (its size checked from its header first), resampled to the
// GIF's size where the frames have another, and reduced to 256 colours the way the encoder
// stores it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/palette.h"
#include "imaging/read_image.h"
#include "pipeline/frame_encoder.h"

// The frame settings every frame of the program's GIFs shares.
constexpr int32_t kMode = 1;  // Floyd-Steinberg
constexpr int32_t kErrorLimit = 20;

inline constexpr char kOutOfMemory[] = "needs more memory than there is";

struct ReducedFrame {
    std::string error;  // empty on success
    std::vector<uint8_t> indices;
    std::array<uint8_t, kPaletteBytes> palette{};
    bool ownPalette = false;
    Is5Pixels rgb;  // the decoded picture, kept only where it is compared with the canvas
    // Lossy: the picture's squared colour error on the palette it is mapped onto.
    int64_t mappingError = 0;
};

// The most a frame being made or waiting to be written may hold: its picture decoded (and
// resampled, where the frames have another size), its indices and its compressed bytes (at
// most about 1.5 a pixel). The smaller-file modes have twice the frames in flight (being
// reduced, and being compressed), the lossy one with their pictures.
int64_t FrameBytesInFlight(const FrameEncodeSettings& s);

// "640x360".
std::string SizeText(int w, int h);

// Decodes the frame at `path`, which must be the frames' size, and resamples it to the GIF's
// size where that is another; empty with the reason otherwise. With `decoded`, the frame as
// decoded before is resampled instead.
Is5Pixels DecodeFrame(const std::string& path, const FrameEncodeSettings& s, std::string& error,
                      const Is5Pixels* decoded = nullptr);

// The frame at `path` decoded and reduced (ReduceFrameColours); the reason in `error` when
// either fails.
ReducedFrame ReduceFrame(const std::string& path, const FrameEncodeSettings& s, bool colorMatching,
                         const Is5Pixels* decoded = nullptr);
