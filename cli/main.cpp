/*
 * Hands the command line to the subcommand its first argument names and returns that subcommand's
 * result as the exit status; the later arguments are passed on unparsed.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/frame_memory.h"
#include "platform/version.h"

int main(int argc, char** argv) {
    KeepFrameBuffersInHeap();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        // Missing arguments count as a usage error, so the text goes to standard error, while a
        // requested --help goes to standard output and succeeds.
        std::fputs(UsageText(), stderr);
        return kExitUsage;
    }
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(UsageText(), stdout);
        return kExitOk;
    }
    if (command == "--version") {
        std::printf("kelvara-cli %s\n", KelvaraVersion());
        return kExitOk;
    }
    if (command == "encode") return RunEncode(rest);
    if (command == "probe") return RunProbe(rest);
    if (command == "convert") return RunConvert(rest);
    if (command == "estimate") return RunEstimate(rest);
    return UsageError("unknown command '" + command + "'");
}
