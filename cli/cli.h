// The subcommands of kelvara-cli and what they share. Exit codes: 0 success, 1 a failed
// conversion, 2 a usage error.
#pragma once

#include <string>
#include <vector>

#include "cli/output.h"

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

// Starts the imaging kit's workers (0: one per core). When none can start it says so, and the
// frames are encoded on the calling thread alone.
void StartImagingWorkers(int threads);
