// The picture figures of bench/quality.sh for one GIF against the frames it was made from:
//   bench_quality_metrics WIDTH HEIGHT SOURCE.ppm... < the GIF decoded as raw RGB frames
// (one per source frame, at the source's rate, as `ffmpeg -i GIF -vf fps=RATE -f rawvideo
// -pix_fmt rgb24 -` gives them). Prints "PSNR SSIM FLICKER":
// - PSNR (dB) of all frames' RGB together;
// - SSIM of the luma (BT.601), the mean over 8x8 windows four pixels apart, over all frames;
// - flicker: over the pixels whose source changes by less than 3 in every channel from one
//   frame to the next, the mean absolute change of the GIF's decoded value (all channels).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io.h"
#include "imaging/read_image.h"

namespace {

std::vector<double> Luma(const std::vector<uint8_t>& rgb) {
    std::vector<double> y(rgb.size() / 3);
    for (size_t i = 0; i < y.size(); ++i) {
        y[i] = 0.299 * rgb[i * 3] + 0.587 * rgb[i * 3 + 1] + 0.114 * rgb[i * 3 + 2];
    }
    return y;
}

// Sum and count of the SSIM of 8x8 windows, four pixels apart.
void Ssim(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h, double& sum,
          int64_t& count) {
    const std::vector<double> x = Luma(a), y = Luma(b);
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    for (int top = 0; top + 8 <= h; top += 4) {
        for (int left = 0; left + 8 <= w; left += 4) {
            double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
            for (int j = 0; j < 8; ++j) {
                for (int i = 0; i < 8; ++i) {
                    const size_t at = static_cast<size_t>(top + j) * w + left + i;
                    sx += x[at];
                    sy += y[at];
                    sxx += x[at] * x[at];
                    syy += y[at] * y[at];
                    sxy += x[at] * y[at];
                }
            }
            const double n = 64, mx = sx / n, my = sy / n;
            const double vx = sxx / n - mx * mx, vy = syy / n - my * my, cov = sxy / n - mx * my;
            sum +=
                ((2 * mx * my + c1) * (2 * cov + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2));
            ++count;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_quality_metrics WIDTH HEIGHT SOURCE.ppm... < RAW\n");
        return 2;
    }
    const int w = std::atoi(argv[1]), h = std::atoi(argv[2]);
    const size_t bytes = static_cast<size_t>(w) * h * 3;
    double squared = 0, ssimSum = 0, flicker = 0;
    int64_t values = 0, windows = 0, steady = 0;
    std::vector<uint8_t> previousSource, previousGif;
    for (int k = 3; k < argc; ++k) {
        std::unique_ptr<CISIO> source = is5_OpenFileSource(argv[k]);
        int32_t sw = 0, sh = 0;
        const Is5Pixels src = source ? is5_ReadImage(source.get(), &sw, &sh, 0, 0) : Is5Pixels();
        std::vector<uint8_t> gif(bytes);
        if (src.size() != bytes || std::fread(gif.data(), 1, bytes, stdin) != bytes) {
            std::fprintf(stderr, "bench_quality_metrics: frame %d is missing or of another size\n",
                         k - 2);
            return 1;
        }
        for (size_t i = 0; i < bytes; ++i) {
            const double d = double(src[i]) - gif[i];
            squared += d * d;
        }
        values += static_cast<int64_t>(bytes);
        Ssim(src, gif, w, h, ssimSum, windows);
        if (!previousSource.empty()) {
            for (size_t p = 0; p < bytes; p += 3) {
                bool still = true;
                for (int c = 0; c < 3; ++c) {
                    still = still && std::abs(src[p + c] - previousSource[p + c]) < 3;
                }
                if (!still) continue;
                for (int c = 0; c < 3; ++c) flicker += std::abs(gif[p + c] - previousGif[p + c]);
                steady += 3;
            }
        }
        previousSource.assign(src.begin(), src.end());
        previousGif.swap(gif);
    }
    const double mse = squared / double(values);
    std::printf("%.3f %.5f %.3f\n", mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0,
                windows ? ssimSum / double(windows) : 0.0, steady ? flicker / double(steady) : 0.0);
    return 0;
}
