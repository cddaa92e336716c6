#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/converter_session.h"
#include "cli/progress_bar.h"
#include "converter/commands.h"
#include "imaging/kit.h"
#include "pipeline/assembly.h"
#include "pipeline/frame_list.h"
#include "pipeline/probe.h"
#include "pipeline/progress.h"
#include "pipeline/settings.h"
#include "pipeline/work_folder.h"
#include "platform/guid.h"
#include "platform/paths.h"

namespace {

constexpr int kUnset = -1;

struct ConvertArgs {
    std::string source;
    std::string output;
    int startSeconds = 0;
    int endSeconds = kUnset;  // the source's duration
    int width = kUnset;       // the source's size
    int height = kUnset;
    int grabFps = 10;
    int playFps = 0;  // 0: the grab rate ("Same as above")
    bool loop = true;
    bool colorMatching = true;
    bool detail = true;
    bool yes = false;
    bool quiet = false;
    bool selectFrames = false;
    std::set<int> keepFrames;
    int threads = 0;
};

// "HH:MM:SS" as the time pickers show it.
bool ParseClockArg(const std::string& text, int& seconds) {
    int h = 0, m = 0, s = 0;
    if (text.size() != 8 || text[2] != ':' || text[5] != ':' ||
        !ParseNumberArg(text.substr(0, 2), 0, 23, h) ||
        !ParseNumberArg(text.substr(3, 2), 0, 59, m) ||
        !ParseNumberArg(text.substr(6, 2), 0, 59, s)) {
        return false;
    }
    seconds = h * 3600 + m * 60 + s;
    return true;
}

bool ParseSizeArg(const std::string& text, int& width, int& height) {
    const size_t x = text.find('x');
    return x != std::string::npos && ParseNumberArg(text.substr(0, x), 0, 999999999, width) &&
           ParseNumberArg(text.substr(x + 1), 0, 999999999, height);
}

// "1-5,7": frame numbers and ranges of them.
bool ParseFrameListArg(const std::string& text, std::set<int>& frames) {
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        const size_t dash = item.find('-');
        int first = 0, last = 0;
        if (dash == std::string::npos) {
            if (!ParseNumberArg(item, 1, 999999, first)) return false;
            last = first;
        } else if (!ParseNumberArg(item.substr(0, dash), 1, 999999, first) ||
                   !ParseNumberArg(item.substr(dash + 1), 1, 999999, last) || last < first) {
            return false;
        }
        for (int k = first; k <= last; ++k) frames.insert(k);
        at = comma + 1;
    }
    return !frames.empty();
}

std::string WithLineEnds(std::string text) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "\n");
    return text;
}

// A question of the checks: --yes answers it; otherwise it is asked on a terminal, and
// refused where there is none to ask on.
bool Confirm(const UserMessage& question, bool yes) {
    const std::string text = WithLineEnds(question.m_strText);
    if (yes) return true;
    if (isatty(STDIN_FILENO) != 1) {
        PrintError(text + "\n(no terminal to answer on: add --yes to continue)");
        return false;
    }
    std::fprintf(stderr, "%s: %s [y/N] ", question.m_strCaption.c_str(), text.c_str());
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

// Drives the assembly from the command line: the bar, Ctrl-C, and the frames to keep.
class CCliAssemblyHost : public IAssemblyHost {
  public:
    CCliAssemblyHost(const ConvertArgs& args, const RunPaths& paths, CProgressBar& bar)
        : m_args(args), m_paths(paths), m_bar(bar) {}

    bool IsCancelled() override { return Interrupted(); }
    void SetProgress(int position) override { m_bar.Set(position); }
    void PumpOneMessage() override {}
    bool ColorMatching() override { return m_args.colorMatching; }

    // Removes every listed frame not asked for, as the selection window would, then commits.
    void SelectFrames(int total) override {
        CFrameSelection selection(m_paths.m_strFramePattern, m_paths.m_strFrameListPath, total);
        for (int frame = total; frame >= 1; --frame) {
            if (m_args.keepFrames.count(frame)) continue;
            const std::vector<int32_t>& frames = selection.Frames();
            for (size_t i = 0; i < frames.size(); ++i) {
                if (frames[i] != frame) continue;
                selection.Select(static_cast<int32_t>(i));
                if (const auto refusal = selection.Remove()) PrintError(refusal->m_strText);
                break;
            }
        }
        if (const auto failure = selection.Commit()) PrintError(failure->m_strText);
    }

  private:
    const ConvertArgs& m_args;
    const RunPaths& m_paths;
    CProgressBar& m_bar;
};

int ParseConvertArgs(const std::vector<std::string>& args, ConvertArgs& a) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        const std::string value = hasValue ? args[i + 1] : std::string();
        auto needs = [&](bool ok, const std::string& what) {
            if (ok) ++i;
            return ok ? kExitOk : UsageError(arg + " takes " + what);
        };
        int status = kExitOk;
        if (arg == "--help" || arg == "-h") {
            std::fputs(UsageText(), stdout);
            return -1;
        } else if (arg == "-o" || arg == "--output") {
            status = needs(hasValue && !value.empty(), "a file name");
            a.output = value;
        } else if (arg == "--start") {
            status = needs(hasValue && ParseClockArg(value, a.startSeconds), "a time HH:MM:SS");
        } else if (arg == "--end") {
            status = needs(hasValue && ParseClockArg(value, a.endSeconds), "a time HH:MM:SS");
        } else if (arg == "--size") {
            status = needs(hasValue && ParseSizeArg(value, a.width, a.height), "a size WxH");
        } else if (arg == "--grab-fps") {
            status = needs(hasValue && ParseNumberArg(value, 1, 20, a.grabFps),
                           "a whole number from 1 to 20");
        } else if (arg == "--play-fps") {
            const bool same = value == "same";
            status = needs(hasValue && (same || ParseNumberArg(value, 1, 20, a.playFps)),
                           "'same' or a whole number from 1 to 20");
            if (same) a.playFps = 0;
        } else if (arg == "--frames") {
            status = needs(hasValue && ParseFrameListArg(value, a.keepFrames),
                           "frame numbers such as 1-5,7");
            a.selectFrames = true;
        } else if (arg == "--threads") {
            status = needs(hasValue && ParseThreadsArg(value, a.threads),
                           "a whole number from 1 to 1024");
        } else if (arg == "--no-loop") {
            a.loop = false;
        } else if (arg == "--fixed-palette") {
            a.colorMatching = false;
        } else if (arg == "--low-detail") {
            a.detail = false;
        } else if (arg == "--yes" || arg == "-y") {
            a.yes = true;
        } else if (arg == "--quiet" || arg == "-q") {
            a.quiet = true;
        } else if (arg == "--" && hasValue && a.source.empty() && i + 2 == args.size()) {
            a.source = args[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            return UsageError("unknown option '" + arg + "'");
        } else if (a.source.empty()) {
            a.source = arg;
        } else {
            return UsageError("convert takes one video");
        }
        if (status != kExitOk) return status;
    }
    if (a.source.empty()) return UsageError("no video to convert");
    if (a.output.empty()) return UsageError("no output file (-o OUTPUT.gif)");
    return kExitOk;
}

}  // namespace

int RunConvert(const std::vector<std::string>& args) {
    ConvertArgs a;
    const int parsed = ParseConvertArgs(args, a);
    if (parsed != kExitOk) return parsed < 0 ? kExitOk : parsed;
    InstallInterruptHandler();

    ProbeResult source;
    if (const int status = ProbeSource(a.source, source); status != kExitOk) return status;
    if (a.endSeconds == kUnset) a.endSeconds = source.m_nSeconds;
    if (a.width == kUnset) a.width = source.m_nWidth, a.height = source.m_nHeight;
    // The time pickers hold nothing past the video's end.
    for (const int t : {a.startSeconds, a.endSeconds}) {
        if (t > source.m_nSeconds) {
            PrintError("the video ends at " + DurationLabel(source.m_nSeconds).substr(10));
            return kExitUsage;
        }
    }

    // The checks of "Generate GIF!", in their order and with their texts.
    const std::vector<ValidationStep> steps =
        ValidateSettings(TrimWhiteSpace(a.source), a.width, a.height, a.startSeconds, a.endSeconds);
    int refused = kExitOk;
    ConfirmSettings(steps, [&](const ValidationStep& step) {
        if (step.m_kind == ValidationStep::Kind::Refusal) {
            PrintError(WithLineEnds(step.m_message.m_strText));
            refused = kExitUsage;
            return false;
        }
        if (Confirm(step.m_message, a.yes)) return true;
        refused = kExitFailed;
        return false;
    });
    if (refused != kExitOk) return refused;
    const int outputSeconds = a.endSeconds - a.startSeconds;

    std::string guid;
    RunPaths paths;
    const std::string tempFolder = TempFolder();
    if (!NewGuidText(guid) || !CreateWorkFolder(tempFolder, guid, paths)) {
        PrintError("Failed to create a work folder in " + tempFolder);
        return kExitFailed;
    }

    CProgressBar bar(!a.quiet);
    const std::string grabFps = std::to_string(a.grabFps);
    const ConverterCommand command = BuildExtractionCommand(
        ProgramFolder() + "/" + kConverterFileName, a.source, grabFps, a.detail,
        a.startSeconds / 3600, a.startSeconds / 60 % 60, a.startSeconds % 60, outputSeconds,
        a.width, a.height, paths.m_strFramePattern);
    CConverterSession session;
    const CConverterSession::End end =
        session.Run(2, command.args, command.text, [&](int32_t seconds) {
            const int position = ExtractionPosition(seconds, outputSeconds);
            if (position > 0) bar.Set(position);
        });
    if (end == CConverterSession::End::NotStarted) {
        bar.Finish();
        DeleteWorkFolder(paths.m_strWorkFolder);
        PrintError("Failed to start the converter " + command.args[0]);
        return kExitFailed;
    }

    StartImagingWorkers(a.threads);
    AssemblyParams params;
    params.outputPath = a.output;
    params.framePattern = paths.m_strFramePattern;
    params.frameListPath = paths.m_strFrameListPath;
    params.workFolder = paths.m_strWorkFolder;
    params.width = a.width;
    params.height = a.height;
    params.delay = FrameDelay(a.playFps ? a.playFps : a.grabFps);
    params.loop = a.loop;
    params.selectFrames = a.selectFrames;
    CCliAssemblyHost host(a, paths, bar);
    const AssemblyResult result = AssembleGif(params, host);
    is5_Shutdown();
    bar.Finish();

    switch (result.outcome) {
        case AssemblyOutcome::Succeeded:
            return kExitOk;
        case AssemblyOutcome::Cancelled:
            PrintError("Cancelled!");
            return kExitCancelled;
        case AssemblyOutcome::ExtractionFailed:
            PrintError("Failed to extract frames from source video!" +
                       (result.reason.empty() ? std::string() : " " + result.reason));
            return kExitFailed;
        case AssemblyOutcome::OutputFailed:
            PrintError(a.output + ": " + result.reason);
            return kExitFailed;
        case AssemblyOutcome::FrameFailed:
            PrintError(result.failedFrame + ": " + result.reason + "; " + a.output + " holds " +
                       std::to_string(result.framesWritten) + " of " +
                       std::to_string(result.totalFrames) + " frames");
            return kExitFailed;
    }
    return kExitFailed;
}
