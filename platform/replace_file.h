#pragma once

#include <string>

// Writes `text` to a temporary file beside `path` and renames it over `path`, so that readers
// see the old contents or the new, never a part of them. False (and no temporary file left)
// when any step fails.
[[nodiscard]] bool ReplaceFile(const std::string& path, const std::string& text);
