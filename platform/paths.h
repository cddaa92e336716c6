// Where the program finds its converter and keeps its files: the folder of the running binary,
// and a private per-user folder for the settings file, the preview frame and the work folders.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// File names fixed by the program: the converter beside the binary, the preview frame and the
// settings file in the temporary folder.
inline constexpr char kConverterFileName[] = "conv.dll";
inline constexpr char kPreviewFileName[] = "kelvaratemp.jpg";
inline constexpr char kOptionFileName[] = "kelvaraoption.ini";

// Files in the private folder that belong to one process, named by its pid, so that programs
// running side by side keep apart: kelvara-cli's preview frame and the timeline's pictures.
enum class ProcessFile { Preview, TimelinePicture, TimelineStrip };
// The name of the file of that kind of the process `pid`: "kelvaratemp-<pid>.jpg",
// "timeline-<pid>-picture.jpg", and for the strip's pictures the start of their names,
// "timeline-<pid>-strip-".
[[nodiscard]] std::string ProcessFileName(ProcessFile kind, pid_t pid);
// The process whose file the name is; nothing for a name ProcessFileName does not make.
[[nodiscard]] std::optional<pid_t> ProcessFileOwner(const std::string& name);

// The folder of the running binary (from /proc/self/exe), without a trailing '/'; the root
// folder gives "". Empty as well when the binary's path cannot be read.
std::string ProgramFolder();

// The per-user temporary folder $XDG_CACHE_HOME/kelvara/ (default ~/.cache/kelvara/), with a
// trailing '/'. Missing folders are created with mode 0700. The last one must be a real
// directory (not a symbolic link) owned by the user; wider permissions on it are narrowed to
// 0700. Empty when no such folder can be had.
std::string TempFolder();
// Why TempFolder() gives nothing, in words: the folder it wanted and what is wrong with it
// ("" when it gives a folder).
std::string TempFolderProblem();
