/*
 * Synthesises RGB test frames and compresses them with libjpeg, so the benchmarks can make their
 * own input. A picture is computed pixel by pixel from its size and seed, top row first, with no
 * padding between rows. The JPEG step relies on that packing: it finds a row by multiplying the
 * scanline number by width * 3.
 */
#include "bench_support.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace kelvara::bench {

std::vector<uint8_t> MakeNaturalPicture(int width, int height, int seed) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    uint32_t noise = 0x9E3779B9u ^ static_cast<uint32_t>(seed) * 2654435761u;
    const double phase = seed * 0.15;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Unsigned overflow wraps, so the grain repeats exactly for a seed. The next line
            // keeps only the top four bits, because the low bits of a generator like this repeat
            // after a few steps.
            noise = noise * 1664525u + 1013904223u;
            const double grain = static_cast<double>(noise >> 28) - 7.5;  // -7.5..7.5
            const double fx = static_cast<double>(x) / width, fy = static_cast<double>(y) / height;
            // A sky-like vertical gradient, a sunlit blob and rolling hills with texture.
            const double hill = 0.6 + 0.1 * std::sin(fx * 9.0 + phase);
            const bool ground = fy > hill;
            const double sun =
                std::exp(-((fx - 0.7) * (fx - 0.7) + (fy - 0.25) * (fy - 0.25)) * 40.0);
            const double texture =
                12.0 * std::sin(x * 0.37 + y * 0.21 + phase) * std::sin(y * 0.11 - x * 0.05);
            double r, g, b;
            if (ground) {
                r = 70 + 60 * fx + texture;
                g = 110 + 50 * (1 - fy) + texture * 1.5;
                b = 40 + 20 * fy + texture * 0.5;
            } else {
                r = 90 + 100 * fy + 160 * sun;
                g = 140 + 70 * fy + 140 * sun;
                b = 230 - 60 * fy + 40 * sun;
            }
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            // Near the sun's centre red reaches 90 + 25 + 160 = 275, and converting a double
            // outside 0..255 to uint8_t is undefined, so the clamp comes first.
            p[0] = static_cast<uint8_t>(std::clamp(r + grain, 0.0, 255.0));
            p[1] = static_cast<uint8_t>(std::clamp(g + grain, 0.0, 255.0));
            p[2] = static_cast<uint8_t>(std::clamp(b + grain, 0.0, 255.0));
        }
    }
    return rgb;
}

bool WriteJpeg(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height,
               int quality) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                         &std::fclose);
    if (!file) return false;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file.get());
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Picks the file's colour space from in_color_space and resets the other parameters, so it
    // must follow the input description and precede the quality.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(&rgb[static_cast<size_t>(cinfo.next_scanline) * width * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace kelvara::bench
