/*
 * Puts the program's usage text, error lines and budget report on the right stream and turns
 * command-line outcomes into exit statuses. Nothing here ends the process: UsageError and
 * EndWithoutRun return a status, which the caller passes back up through main. EndWithoutRun is
 * meant to be called straight after parsing, before a command sets anything up, since a value from
 * it means there is nothing to run. Help that was asked for goes to standard output; the rest goes
 * to standard error, which keeps messages out of output that a script captures.
 */
#include "cli/output.h"

#include <cstdio>

#include "cli/cli.h"

namespace {

// One string joined from adjacent literals, so each line needs its own \n. The defaults, limits
// and exit statuses are written out by hand: a change to one of them in the code does not show
// here until this text is changed too. It is printed with fputs, not as a printf format, so a
// percent sign in it would need no doubling.
constexpr char kUsage[] =
    "Usage:\n"
    "  kelvara-cli encode [--play-fps N] [--no-loop] [--fixed-palette] [--threads N]\n"
    "                     [--quality N] [--classic]\n"
    "                     [--smaller[=lossless|lossy]] [--max-size SIZE]\n"
    "                     -o OUTPUT.gif FRAME...\n"
    "      Encodes JPEG or binary PPM frames (regular files) into an animated GIF. Every\n"
    "      frame must have the first frame's size, which may be at most 50 megapixels and\n"
    "      65535 pixels a side. OUTPUT.gif appears only once every frame is in: a failure,\n"
    "      Ctrl-C or a full disk leaves a file of that name as it was. A destination that\n"
    "      cannot be written, or that is one of the frames, is refused before any work.\n"
    "      --quality N        1-100 (default 90): the default encoding, palettes fitted to\n"
    "                         the clip, still parts kept still, identical frames merged;\n"
    "                         lower trades picture for bytes\n"
    "      --classic          a palette of its own for every frame, as Kelvara 3.0 made\n"
    "      --fixed-palette    dither onto one fixed palette\n"
    "      --smaller          the classic frames, storing only what changes from frame to\n"
    "                         frame; every frame looks exactly as with --classic\n"
    "      --smaller=lossy    \"Smallest\": the default encoding at quality 40 at most\n"
    "                         (with --classic or --fixed-palette, the lossy classic frames)\n"
    "      --max-size SIZE    make the GIF at most SIZE bytes (K = 1000, M = 1000000,\n"
    "                         e.g. 2.5M) at the largest size that fits, in proportion,\n"
    "                         or, with the default encoding, at a lower quality when\n"
    "                         that keeps more of the picture; classic: with --smaller\n"
    "                         unless the normal GIF fits; says the size and quality\n"
    "\n"
    "  kelvara-cli probe VIDEO\n"
    "      Prints the video's duration and picture size.\n"
    "\n"
    "  kelvara-cli convert [options] -o OUTPUT.gif VIDEO\n"
    "      Turns a stretch of the video into an animated GIF.\n"
    "      --start TIME       start of the stretch, HH:MM:SS or HH:MM:SS.d to a tenth of\n"
    "                         a second (default 00:00:00)\n"
    "      --end TIME         end of the stretch (default: the video's duration)\n"
    "      --size WxH         picture size (default: the video's, or the crop's)\n"
    "      --grab-fps N       frames taken per second of video, 1-50 (default 10)\n"
    "      --play-fps N|same  frames played per second, 1-50 (default same)\n"
    "      --speed X          play X times as fast, 0.25-4 (e.g. 1.5; default 1): the\n"
    "                         GIF plays (play rate x X) frames a second; above 50, frames\n"
    "                         are left out evenly\n"
    "      --crop WxH+X+Y     keep only this part of the picture: W x H pixels from X, Y\n"
    "                         (the video's pixels as it is shown), e.g. 320x240+40+20\n"
    "      --caption TEXT     draw TEXT on the GIF exactly as typed (line breaks too),\n"
    "                         white with a dark outline, wrapped to the width\n"
    "      --caption-position top|bottom\n"
    "                         where the caption goes (default bottom)\n"
    "      --caption-from T, --caption-to T\n"
    "                         show the caption only from / until T into the stretch\n"
    "                         (seconds such as 2.5, or HH:MM:SS.d)\n"
    "      --direction forward|reverse|bounce\n"
    "                         play the frames as taken, last to first, or forward and\n"
    "                         back (the first and last frames once each)\n"
    "      --no-loop          play once instead of repeating forever\n"
    "      --quality N        1-100 (default 90), as for encode\n"
    "      --classic          a palette of its own for every frame, as for encode\n"
    "      --fixed-palette    dither onto one fixed palette, as for encode\n"
    "      --low-detail       let the converter compress the frames harder\n"
    "      --smaller[=lossless|lossy]\n"
    "                         store only what changes from frame to frame (as for encode)\n"
    "      --max-size SIZE    at most SIZE bytes (K, M), as for encode\n"
    "      --frames LIST      keep only these frame numbers, e.g. 1-5,7\n"
    "      --yes              answer Yes to the size and duration questions\n"
    "      --quiet            no progress bar\n"
    "      --threads N        encoding workers (default: one per core)\n"
    "\n"
    "  kelvara-cli estimate [options] VIDEO\n"
    "      Prints the size convert would give the GIF, from a few frames of the stretch\n"
    "      compressed as convert compresses them, and the picture size (with --max-size,\n"
    "      the one the budget would choose); writes nothing. Takes convert's options\n"
    "      --start, --end, --size, --grab-fps, --play-fps, --no-loop, --fixed-palette,\n"
    "      --quality, --classic, --low-detail, --smaller, --max-size, --speed, --direction,\n"
    "      --crop, --caption, --caption-position, --caption-from and --caption-to.\n"
    "\n"
    "  kelvara-cli --help | --version\n"
    "\n"
    "Exit status: 0 done, 1 failed, 2 bad command line or settings, 130 cancelled.\n";

}  // namespace

// Adds the prefix and the line end itself, so a message comes without either. The message is an
// argument of the format and not the format itself: a '%' in it, from a file name for example, is
// printed as it stands.
void PrintError(const std::string& message) {
    std::fprintf(stderr, "kelvara-cli: %s\n", message.c_str());
}

// Points at static storage: it stays valid for the whole run and is not the caller's to free.
const char* UsageText() { return kUsage; }

// The message comes first and the usage text after it. The status does not depend on the message,
// so a caller can report and leave in one statement, as main does for an unknown command.
int UsageError(const std::string& message) {
    PrintError(message);
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

// Help wins over an error: when both are set, the usage text is printed, the error is not
// mentioned and the status is kExitOk. An empty error string means the command line was fine.
// Callers must test whether the result holds a value, not whether that value is nonzero, because
// the success status after --help is a value too and must also stop the command.
std::optional<int> EndWithoutRun(bool help, const std::string& error) {
    if (help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (!error.empty()) return UsageError(error);
    return std::nullopt;
}

// With quality 0 the quality part drops out, as in "size budget: 480x270, 4852311 bytes". The byte
// count is printed in full, not in the K or M that --max-size accepts.
void ReportBudgetSize(int width, int height, int quality, int64_t bytes) {
    // The default encoding's quality too: the budget may have lowered it instead of the size.
    const std::string made = quality > 0 ? ", quality " + std::to_string(quality) : "";
    // int64_t is long on some platforms and long long on others; the cast makes the argument match
    // %lld on both.
    std::fprintf(stderr, "kelvara-cli: size budget: %dx%d%s, %lld bytes\n", width, height,
                 made.c_str(), static_cast<long long>(bytes));
}
