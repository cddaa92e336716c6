// Profile (INI) files: "[Section]" header lines followed by "key=value" lines. Section and key
// names match without regard to ASCII case; the first matching section and key count.
// Files are read with CR LF or LF line ends and written with CR LF.
#pragma once

#include <cstdint>
#include <string>

// Only a regular file of at most 64 KiB is read as a profile; a FIFO, a device, a folder or a
// larger file in its place reads like a missing file, without waiting or filling memory.

// The value of `key` in `section` as a number: its leading decimal digits after optional blanks
// (no digits gives 0; too many saturate at INT32_MAX). A missing file, section or key gives
// `defaultValue`.
[[nodiscard]] int32_t GetPrivateProfileInt(const std::string& section, const std::string& key,
                                           int32_t defaultValue, const std::string& path);

// The value of `key` in `section` as written after the '='; a missing file, section or key gives
// `defaultValue`.
[[nodiscard]] std::string GetPrivateProfileString(const std::string& section,
                                                  const std::string& key,
                                                  const std::string& defaultValue,
                                                  const std::string& path);

// Sets `key` in `section` to `value`: replaces the key's line in place, or adds the key at the
// end of the section, or adds the section at the end of the file; the file is created when
// missing (or replaced when it is not a file that can be read as a profile, above) and every
// other line is kept. The new contents replace the old file in one step (a
// temporary file beside it is renamed over it), so a failure leaves the old file as it was.
// False when the file cannot be read or written, or when a name or the value holds a line
// break (or the key an '=').
[[nodiscard]] bool WritePrivateProfileString(const std::string& section, const std::string& key,
                                             const std::string& value, const std::string& path);
