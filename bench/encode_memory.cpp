// Peak memory of `kelvara-cli encode` for 10 and for 100 frames of 640x360: the encoder streams,
// so the two should be the same within 10%. Both runs use the same frames and options.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct RunFigures {
    bool ok = false;
    long peakKiB = 0;
    double seconds = 0;
};

// Starts the CLI as a child process and waits for it, so that time and memory are the child's
// alone. ok stays false when the child cannot be started or awaited, dies from a signal or exits
// with a non-zero status.
RunFigures RunEncode(const std::string& cli, const std::vector<std::string>& frames,
                     const std::string& output, const std::string& mode) {
    std::vector<std::string> args = {cli, "encode", "-o", output};
    if (!mode.empty()) args.push_back(mode);
    args.insert(args.end(), frames.begin(), frames.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must not change between here and the
    // spawn; the list ends with the null pointer that posix_spawn expects.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    RunFigures figures;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, cli.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return figures;
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child. getrusage with RUSAGE_CHILDREN would give the
    // largest peak of the children so far, and a smaller second run would be hidden.
    if (wait4(pid, &status, 0, &usage) != pid) return figures;
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    figures.peakKiB = usage.ru_maxrss;  // KiB on Linux
    return figures;
}

}  // namespace

int main() {
    const std::string cli = fs::read_symlink("/proc/self/exe").parent_path() / "kelvara-cli";
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char folderTemplate[] = "/tmp/kelvara-bench-XXXXXX";
    if (!mkdtemp(folderTemplate)) return 1;
    const fs::path folder = folderTemplate;

    constexpr int kWidth = 640, kHeight = 360, kDistinct = 10;
    std::vector<std::string> distinct;
    for (int i = 0; i < kDistinct; ++i) {
        const std::string path = folder / ("frame-" + std::to_string(i) + ".jpg");
        kelvara::bench::WriteJpeg(path, kelvara::bench::MakeNaturalPicture(kWidth, kHeight, i),
                                  kWidth, kHeight, 90);
        distinct.push_back(path);
    }
    int status = 0;
    std::printf("kelvara-cli encode, %dx%d JPEG frames (quality 90), all cores\n", kWidth, kHeight);
    for (const char* mode : {"", "--fixed-palette"}) {
        RunFigures figures[2];
        const int counts[2] = {10, 100};
        for (int k = 0; k < 2; ++k) {
            std::vector<std::string> frames;
            // The same ten files come round again, index 57 being frame-7.jpg, so the two runs
            // differ in the number of frames and not in their content.
            for (int i = 0; i < counts[k]; ++i) frames.push_back(distinct[i % kDistinct]);
            figures[k] = RunEncode(cli, frames, folder / "out.gif", mode);
            if (!figures[k].ok) {
                std::fprintf(stderr, "kelvara-cli encode failed\n");
                status = 1;
            }
        }
        // With 40000 KiB for 10 frames and 43000 KiB for 100 this is 1.075 and the target is met.
        // A ratio below 0.90 misses it too.
        const double ratio = static_cast<double>(figures[1].peakKiB) / figures[0].peakKiB;
        std::printf("%-16s 10 frames: %6ld KiB peak, %.2f s   100 frames: %6ld KiB peak, %.2f s\n"
                    "%-16s peak ratio 100/10 = %.3f (target within 10%%: %s); time ratio %.2f\n",
                    *mode ? mode : "own palettes", figures[0].peakKiB, figures[0].seconds,
                    figures[1].peakKiB, figures[1].seconds, "", ratio,
                    ratio <= 1.10 && ratio >= 0.90 ? "met" : "NOT met",
                    figures[1].seconds / figures[0].seconds);
    }
    fs::remove_all(folder);
    return status;
}
