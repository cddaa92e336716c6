// Checking a GIF's destination before any work starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Why the GIF cannot be written to `outputPath`, for people; nothing when it can. Refused: a
// folder, a folder that does not exist or cannot be written, or one of `inputs`.
[[nodiscard]] std::optional<std::string> CheckOutputPath(const std::string& outputPath,
                                                         const std::vector<std::string>& inputs);
