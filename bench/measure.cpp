// Runs a command and prints its wall-clock time in seconds and its peak resident memory in
// KiB ("<seconds> <KiB>"), for the benchmark scripts; with --cpu first, also the CPU time it
// took, user and system, in seconds ("<seconds> <KiB> <CPU seconds>"). The command's own output is
// left alone; its exit status is passed on.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
    const bool cpu = argc > 1 && std::string(argv[1]) == "--cpu";
    if (cpu) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_measure [--cpu] PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
        std::fprintf(stderr, "bench_measure: cannot start %s\n", argv[1]);
        return 127;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return 127;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // ru_maxrss is in KiB on Linux.
    std::printf("%.3f %ld", seconds, usage.ru_maxrss);
    if (cpu) {
        std::printf(" %.3f", double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6);
    }
    std::printf("\n");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
