// Decodes JPEG frames with Kelvara's own reader (libjpeg) into binary PPM files, so that the
// benchmarks give every encoder the same pictures and measure against the pictures Kelvara
// sees: ffmpeg's JPEG decoding upsamples the colours differently.
//   bench_decode FRAME.jpg OUT.ppm [FRAME.jpg OUT.ppm ...]
#include <cstdio>
#include <memory>
#include <string>

#include "imaging/io.h"
#include "imaging/read_image.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: bench_decode FRAME OUT.ppm [FRAME OUT.ppm ...]\n");
        return 2;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        std::unique_ptr<CISIO> source = is5_OpenFileSource(argv[i]);
        int32_t w = 0, h = 0;
        const Is5Pixels rgb = source ? is5_ReadImage(source.get(), &w, &h, 0, 0) : Is5Pixels();
        if (source && is5_CloseSource(std::move(source)) != 1) w = 0;
        std::FILE* out = rgb.empty() || w == 0 ? nullptr : std::fopen(argv[i + 1], "wb");
        const std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        bool written = out && std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
                       std::fwrite(rgb.data(), 1, rgb.size(), out) == rgb.size();
        if (out && std::fclose(out) != 0) written = false;
        if (!written) {
            std::fprintf(stderr, "bench_decode: cannot decode %s into %s\n", argv[i], argv[i + 1]);
            return 1;
        }
    }
    return 0;
}
