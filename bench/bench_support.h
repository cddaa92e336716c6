// Inputs for the benchmarks: a natural-looking picture and JPEG files made from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvara::bench {

// Gradients with soft texture, the same for the same seed: 24-bit RGB, stride 3 * width.
std::vector<uint8_t> MakeNaturalPicture(int width, int height, int seed);

// Writes the picture as a JPEG file at the given quality (libjpeg's 0-100 scale).
bool WriteJpeg(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height,
               int quality);

}  // namespace kelvara::bench
