// GUID texts that name the work folders: a random (version 4) GUID in the registry format.
#pragma once

#include <cstdint>
#include <string>

// Formats 16 bytes laid out as a GUID structure (32-bit first field, two 16-bit fields, all
// little-endian, then 8 bytes in storage order) as
// "{%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}": 38 characters, the third group in
// lower case, the rest in upper case.
std::string FormatGuid(const uint8_t bytes[16]);

// A new random GUID text. False (and an empty text) when no random bytes can be had.
[[nodiscard]] bool NewGuidText(std::string& text);
