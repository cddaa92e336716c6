// The subcommands of kelvara-cli and what they share. Exit codes: 0 success, 1 a failed
// conversion, 2 a usage error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/frame_encoder.h"

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 130;  // as a shell reports a program ended by Ctrl-C

struct ProbeOutcome;

[[nodiscard]] int RunEncode(const std::vector<std::string>& args);
[[nodiscard]] int RunProbe(const std::vector<std::string>& args);
[[nodiscard]] int RunConvert(const std::vector<std::string>& args);
[[nodiscard]] int RunEstimate(const std::vector<std::string>& args);

// Where this process's probe writes its preview frame; empty without a private folder.
std::string CliPreviewPath();
// kExitOk for a loaded source; otherwise prints the probe's message ("Failed to check file!",
// "Failed to load!", "Cancelled!") and gives its exit code.
[[nodiscard]] int ProbeExitStatus(const ProbeOutcome& outcome);

// Prints "kelvara-cli: " + message on standard error.
void PrintError(const std::string& message);

// The usage text, for --help (standard output) and usage errors (standard error).
const char* UsageText();
// Prints the message and the usage text on standard error; gives kExitUsage.
[[nodiscard]] int UsageError(const std::string& message);

// Reads a whole decimal number in [low, high]; false for anything else (no partial reads).
[[nodiscard]] bool ParseNumberArg(const std::string& text, int low, int high, int& value);

// "--smaller" or "--smaller=lossless" (every frame exactly as without it), "--smaller=lossy".
[[nodiscard]] bool ParseSmallerArg(const std::string& arg, SmallerLevel& level);
inline constexpr const char* kSmallerUsage = "--smaller takes no value, =lossless or =lossy";

inline constexpr const char* kMaxSizeUsage =
    "--max-size takes a size in bytes above 0, with K or M for 1000 or 1000000 (e.g. 5M or 2.5M)";
// Says which size the size budget chose: "size budget: 480x270, 4852311 bytes".
void ReportBudgetSize(int width, int height, int64_t bytes);

// The default worker count and the parsing of --threads.
[[nodiscard]] bool ParseThreadsArg(const std::string& text, int& threads);
// Starts the imaging kit's workers (0: one per core). When none can start it says so, and the
// frames are encoded on the calling thread alone.
void StartImagingWorkers(int threads);
