// What kelvara-cli prints of its own (the conversion's messages go through CCliConversion):
// the usage text, usage errors and other errors, and the size the budget chose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Prints "kelvara-cli: " + message on standard error.
void PrintError(const std::string& message);

// The usage text, for --help (standard output) and usage errors (standard error).
[[nodiscard]] const char* UsageText();
// Prints the message and the usage text on standard error; gives kExitUsage.
int UsageError(const std::string& message);
// For a command line that asks for no run, prints what it asks for (--help: the usage text on
// standard output; a usage error: as UsageError) and gives the exit status; nothing otherwise.
[[nodiscard]] std::optional<int> EndWithoutRun(bool help, const std::string& error);

// Says which size the size budget chose, and the default encoding's quality (0: another
// encoding): "size budget: 480x270, quality 90, 4852311 bytes".
void ReportBudgetSize(int width, int height, int quality, int64_t bytes);
