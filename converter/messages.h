// Messages the converter driver and GIF assembly post to their owners (values as the desktop
// program's window messages).
#pragma once

#include <cstdint>

inline constexpr uint32_t WM_CONVERT_SUCCEEDED = 1047;   // the GIF is finished
inline constexpr uint32_t WM_CONVERT_FAILED = 1048;      // too few frames, or no frame list
inline constexpr uint32_t WM_CONVERTER_DONE = 1224;      // the converter run has ended; lParam 0
inline constexpr uint32_t WM_CONVERTER_PROGRESS = 1225;  // lParam = media seconds reached
