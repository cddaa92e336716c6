/*
 * Carries out the probe command: it checks the arguments, probes the video through CCliConversion
 * and prints the duration and the picture size on a line each. A probe that loads nothing prints
 * its message and sets the exit status instead.
 */
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/cli.h"
#include "cli/cli_conversion.h"
#include "cli/interrupt.h"
#include "pipeline/probe.h"
#include "platform/paths.h"

// Empty when there is no temporary folder. The two parts are joined with no separator added
// between them.
std::string CliPreviewPath() {
    const std::string tempFolder = TempFolder();
    // A preview of this process's own: scripts run several conversions side by side, and a
    // shared preview file would let one probe read another's frame.
    return tempFolder.empty() ? std::string()
                              : tempFolder + ProcessFileName(ProcessFile::Preview, getpid());
}

// Prints the message as a side effect, and keeps a cancelled probe apart from a failed one.
int ProbeExitStatus(const ProbeOutcome& outcome) {
    if (outcome.Loaded()) return kExitOk;
    CCliConversion::Print(outcome.m_message);
    return outcome.m_bCancelled ? kExitCancelled : kExitFailed;
}

int RunProbe(const std::vector<std::string>& args) {
    const ParsedArgs<ProbeArgs> parsed = ParseProbeArgs(args);
    if (const auto end = EndWithoutRun(parsed.m_bHelp, parsed.m_strError)) return *end;
    const std::string& source = parsed.m_args.source;

    InstallInterruptHandler();
    CCliConversion cli(CliPreviewPath(), false, true);
    const ProbeOutcome outcome = cli.Probe(source);
    if (const int status = ProbeExitStatus(outcome); status != kExitOk) return status;
    const SourceInfo& loaded = cli.Conversion().Source();
    std::printf("%s\n%s\n", DurationLabel(loaded.Seconds()).c_str(),
                ImageSizeLabel(loaded.m_nWidth, loaded.m_nHeight).c_str());
    return kExitOk;
}
