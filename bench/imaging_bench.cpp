// Per-frame cost of each imaging step on one 640x360 natural-looking frame, and each step's
// cost as a ratio to the JPEG decode of the same frame measured in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench_support.h"
#include "imaging/dither.h"
#include "imaging/gif_writer.h"
#include "imaging/io.h"
#include "imaging/palette.h"
#include "imaging/quantize.h"
#include "imaging/read_image.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

// The frame the benchmarks work on, in the forms they need: a JPEG file, its decoded pixels, and
// the indices and palette made from those. The members are filled once, and the benchmarks read
// them through a const reference.
struct Inputs {
    std::string jpegPath;
    std::vector<uint8_t> rgb;  // the decoded frame
    std::vector<uint8_t> indices;
    std::vector<uint8_t> palette = std::vector<uint8_t>(kPaletteBytes);

    Inputs() {
        char folder[] = "/tmp/kelvara-bench-XXXXXX";
        if (!mkdtemp(folder)) std::abort();
        jpegPath = std::string(folder) + "/frame.jpg";
        if (!kelvara::bench::WriteJpeg(jpegPath,
                                       kelvara::bench::MakeNaturalPicture(kWidth, kHeight, 1),
                                       kWidth, kHeight, 90)) {
            std::abort();
        }
        // Decoded from the file instead of taken from the generator, so the later steps work on
        // pixels that carry JPEG's losses.
        rgb = Decode();
        indices.resize(static_cast<size_t>(kWidth) * kHeight);
        if (!is5_QuantizeRGBTo8Bit(rgb.data(), kWidth, kHeight, kWidth * 3, indices.data(), kWidth,
                                   256, palette.data(), 1, 20, 0)) {
            std::abort();
        }
    }
    // rmdir removes only an empty folder, so the file has to go first. The folder is the path up
    // to the last slash.
    ~Inputs() {
        std::remove(jpegPath.c_str());
        rmdir(jpegPath.substr(0, jpegPath.rfind('/')).c_str());
    }

    // Opens, reads and closes the file each time, so BM_JpegDecode times the file handling along
    // with the decoding. A failed close or an unexpected size aborts, as the buffers elsewhere are
    // sized for kWidth by kHeight.
    std::vector<uint8_t> Decode() const {
        auto source = is5_OpenFileSource(jpegPath);
        int32_t w = 0, h = 0;
        std::vector<uint8_t> pixels = is5_ReadImage(source.get(), &w, &h, 0, 0);
        if (is5_CloseSource(std::move(source)) != 1 || w != kWidth || h != kHeight) std::abort();
        return pixels;
    }
};

// Built on the first call and destroyed at normal exit, which removes the folder. Each benchmark
// calls this before its timing loop, so the setup is not counted in a measurement.
const Inputs& TheInputs() {
    static const Inputs inputs;
    return inputs;
}

void BM_JpegDecode(benchmark::State& state) {
    const Inputs& in = TheInputs();
    for (auto _ : state) benchmark::DoNotOptimize(in.Decode());
}

void BM_DitherFixedPalette(benchmark::State& state) {
    const Inputs& in = TheInputs();
    std::vector<uint8_t> out(in.indices.size());
    for (auto _ : state) {
        if (!is5_RGBTo8BitDithered(in.rgb.data(), kWidth, kHeight, kWidth * 3, out.data(), kWidth,
                                   256, kFixedPalette.data(), 1, 20, 0)) {
            state.SkipWithError("dithering failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// Does the same work as the last step of the setup, but into buffers of its own, because the
// shared inputs must stay as they are for the other benchmarks.
void BM_QuantizeAndMap(benchmark::State& state) {
    const Inputs& in = TheInputs();
    std::vector<uint8_t> out(in.indices.size());
    std::vector<uint8_t> palette(kPaletteBytes);
    for (auto _ : state) {
        if (!is5_QuantizeRGBTo8Bit(in.rgb.data(), kWidth, kHeight, kWidth * 3, out.data(), kWidth,
                                   256, palette.data(), 1, 20, 0)) {
            state.SkipWithError("quantizing failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_AddGifFrame(benchmark::State& state) {
    const Inputs& in = TheInputs();
    // Writing to /dev/null leaves the disk out of the figure. One GIF takes the frames of a whole
    // timing loop, so opening and closing it are not timed.
    auto dest = is5_OpenFileDest("/dev/null", 0);
    Is5GifHandle gif = is5_InitWriteMultiframedGIF(dest.get(), kWidth, kHeight, 8,
                                                   kFixedPalette.data(), 0, -1, 0, 0);
    if (!gif) std::abort();
    for (auto _ : state) {
        if (!is5_AddGIFFrame(gif.get(), in.indices.data(), kWidth, kHeight, kWidth, 0, 0, 10, -1, 8,
                             in.palette.data(), 1, IS5_GIF_LOCAL_PALETTE)) {
            state.SkipWithError("writing the frame failed");
            break;
        }
    }
    // The GIF was opened on dest's raw pointer, so it is finished while dest is still open.
    const bool trailer = is5_DestroyMultiGIF(std::move(gif)) == 1;
    if (is5_CloseDest(std::move(dest)) != 1 || !trailer) state.SkipWithError("closing failed");
}

BENCHMARK(BM_JpegDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DitherFixedPalette)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuantizeAndMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddGifFrame)->Unit(benchmark::kMillisecond);

// Prints the usual table, then every step as a ratio to the JPEG decode of this run.
class CRatioReporter : public benchmark::ConsoleReporter {
  public:
    // Keeps each step's median over the repetitions (or its only run).
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // function_name is the same for a plain run and for its aggregates, so both land under
            // one key. A median marks its name in m_medians, and a plain run that comes later
            // cannot replace it; without a median the last plain run stays.
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_times[name] = run.GetAdjustedCPUTime();
                m_medians.insert(name);
            } else if (run.run_type == Run::RT_Iteration && !m_medians.count(name)) {
                m_times[name] = run.GetAdjustedCPUTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto decode = m_times.find("BM_JpegDecode");
        // A filter on the command line can leave out the decode; then there is nothing to divide
        // by, and only the usual table is printed.
        if (decode == m_times.end() || decode->second <= 0) return;
        const char* const steps[] = {"BM_DitherFixedPalette", "BM_QuantizeAndMap",
                                     "BM_AddGifFrame"};
        std::printf("\nPer frame, as a ratio to the JPEG decode (%dx%d, quality 90):\n", kWidth,
                    kHeight);
        for (const char* name : steps) {
            const auto it = m_times.find(name);
            if (it == m_times.end()) continue;
            // A step of 3 ms against a decode of 2 ms prints as 1.50x.
            std::printf("  %-24s %5.2fx\n", name, it->second / decode->second);
        }
    }

  private:
    std::map<std::string, double> m_times;
    std::set<std::string> m_medians;
};

}  // namespace

int main(int argc, char** argv) {
    // The machines are shared and their speed drifts: by default every step runs several
    // times, interleaved with the others, and the medians are compared.
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=7";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    // A single argument from the caller drops all three defaults: with only a filter given, the
    // repetitions have to be asked for as well.
    if (argc == 1) args.insert(args.end(), {repetitions, interleaving, aggregatesOnly});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
