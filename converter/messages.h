// Messages the converter driver and GIF assembly post to their owners (values as the desktop
// program's window messages).
#pragma once

#include <cstdint>

inline constexpr uint32_t WM_CONVERT_SUCCEEDED = 1047;  // the GIF is finished
inline constexpr uint32_t WM_CONVERT_FAILED = 1048;     // too few frames, or no frame list
// The converter run has ended; lParam = its exit status (see ChildExitStatus).
inline constexpr uint32_t WM_CONVERTER_DONE = 1224;
inline constexpr uint32_t WM_CONVERTER_PROGRESS = 1225;  // lParam = media seconds reached
// The converter run of a timeline picture / of the timeline's strip has ended; lParam = its
// exit status.
inline constexpr uint32_t WM_PICTURE_DONE = 1226;
inline constexpr uint32_t WM_STRIP_DONE = 1227;
// A size estimate made in the background is ready; lParam = the number of its request.
inline constexpr uint32_t WM_ESTIMATE_DONE = 1228;

// How a child ended, as a shell reports it: its exit code (0-255), or 128 + the signal that
// ended it.
inline constexpr intptr_t kExitedBySignal = 128;
