#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/converter_session.h"
#include "converter/commands.h"
#include "pipeline/probe.h"
#include "platform/paths.h"

int ProbeSource(const std::string& source, ProbeResult& result) {
    const std::string tempFolder = TempFolder();
    if (tempFolder.empty()) {
        PrintError("no private temporary folder can be made (~/.cache/kelvara)");
        return kExitFailed;
    }
    // A preview of this process's own: scripts run several conversions side by side, and a
    // shared preview file would let one probe read another's frame.
    const std::string preview = tempFolder + "kelvaratemp-" + std::to_string(getpid()) + ".jpg";
    std::remove(preview.c_str());
    const ConverterCommand command =
        BuildProbeCommand(ProgramFolder() + "/" + kConverterFileName, source, preview);

    CConverterSession session;
    const CConverterSession::End end = session.Run(1, command.args, command.text);
    if (end == CConverterSession::End::NotStarted) {
        PrintError("Failed to check file!");
        return kExitFailed;
    }
    if (end == CConverterSession::End::Interrupted) {
        std::remove(preview.c_str());
        PrintError("Cancelled!");
        return kExitCancelled;
    }
    result = EvaluateProbe(session.Collected(), preview);
    // Only the preview's size was wanted.
    std::remove(preview.c_str());
    if (!result.Loaded()) {
        PrintError("Failed to load!");
        return kExitFailed;
    }
    return kExitOk;
}

int RunProbe(const std::vector<std::string>& args) {
    std::string source;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::fputs(UsageText(), stdout);
            return kExitOk;
        }
        if (args[i] == "--" && i + 1 < args.size() && source.empty()) {
            source = args[++i];
        } else if (!args[i].empty() && args[i][0] == '-' && args[i] != "-") {
            return UsageError("unknown option '" + args[i] + "'");
        } else if (source.empty()) {
            source = args[i];
        } else {
            return UsageError("probe takes one video");
        }
    }
    if (source.empty()) return UsageError("no video to probe");

    InstallInterruptHandler();
    ProbeResult result;
    const int status = ProbeSource(source, result);
    if (status != kExitOk) return status;
    std::printf("%s\n%s\n", DurationLabel(result.m_nSeconds).c_str(),
                ImageSizeLabel(result.m_nWidth, result.m_nHeight).c_str());
    return kExitOk;
}
