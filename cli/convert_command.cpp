
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/cli_conversion.h"
#include "cli/interrupt.h"
#include "converter/commands.h"
#include "imaging/kit.h"
#include "pipeline/conversion.h"
#include "pipeline/estimate.h"
#include "pipeline/probe.h"
#include "pipeline/settings.h"
#include "platform/paths.h"

namespace {

constexpr int kUnset = -1;

struct ConvertArgs {
    std::string source;
    std::string output;
    int startTenths = 0;
    int endTenths = kUnset;  // the source's duration
    int width = kUnset;      // the source's size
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
    SmallerLevel smaller = SmallerLevel::Off;
    int64_t maxBytes = 0;
};

// "HH:MM:SS" or "HH:MM:SS.d" as the time fields show it; gives tenths of a second.
bool ParseClockArg(const std::string& text, int& tenths) {
    int h = 0, m = 0, s = 0, d = 0;
    const bool withTenth = text.size() == 10;
    if ((text.size() != 8 && !withTenth) || text[2] != ':' || text[5] != ':' ||
        !ParseNumberArg(text.substr(0, 2), 0, 23, h) ||
        !ParseNumberArg(text.substr(3, 2), 0, 59, m) ||
        !ParseNumberArg(text.substr(6, 2), 0, 59, s) ||
        (withTenth && (text[8] != '.' || !ParseNumberArg(text.substr(9), 0, 9, d)))) {
        return false;
    }
    tenths = (h * 3600 + m * 60 + s) * 10 + d;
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

// `needsOutput`: convert writes a GIF; estimate only says how large it would be.
int ParseConvertArgs(const std::vector<std::string>& args, ConvertArgs& a, bool needsOutput) {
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
            status = needs(hasValue && ParseClockArg(value, a.startTenths),
                           "a time HH:MM:SS or HH:MM:SS.d");
        } else if (arg == "--end") {
            status = needs(hasValue && ParseClockArg(value, a.endTenths),
                           "a time HH:MM:SS or HH:MM:SS.d");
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
        } else if (arg == "--max-size") {
            if (!hasValue || (a.maxBytes = ParseByteSize(value)) == 0) {
                return UsageError(kMaxSizeUsage);
            }
            ++i;
        } else if (arg.rfind("--smaller", 0) == 0) {
            if (!ParseSmallerArg(arg, a.smaller)) return UsageError(kSmallerUsage);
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
    if (needsOutput && a.output.empty()) return UsageError("no output file (-o OUTPUT.gif)");
    if (!needsOutput && !a.output.empty()) return UsageError("estimate writes no file (-o)");
    return kExitOk;
}

// Probes the source and turns the arguments into the settings the window would hold; kExitOk,
// or the exit status when the source cannot be used or a time lies past its end.
int PrepareSettings(CCliConversion& cli, ConvertArgs& a, ConversionSettings& settings) {
    CConversion& conversion = cli.Conversion();
    const ProbeOutcome probe = cli.Probe(a.source);
    if (const int status = ProbeExitStatus(probe); status != kExitOk) return status;
    const SourceInfo& source = conversion.Source();
    if (a.endTenths == kUnset) a.endTenths = source.m_nTenths;
    if (a.width == kUnset) a.width = source.m_nWidth, a.height = source.m_nHeight;
    // The time fields hold nothing past the video's end.
    for (const int t : {a.startTenths, a.endTenths}) {
        if (t > source.m_nTenths) {
            PrintError("the video ends at " + ClockText(source.m_nTenths));
            return kExitUsage;
        }
    }

    settings.m_strSourcePath = a.source;
    settings.m_nStartTenths = a.startTenths;
    settings.m_nEndTenths = a.endTenths;
    settings.m_nOutputWidth = a.width;
    settings.m_nOutputHeight = a.height;
    settings.m_strGrabFps = std::to_string(a.grabFps);
    settings.m_strPlayFps = a.playFps ? std::to_string(a.playFps) : kSameAsAbove;
    settings.m_bLoop = a.loop;
    settings.m_bSelectFrames = a.selectFrames;
    settings.m_bHighQualityColorMatching = a.colorMatching;
    settings.m_bHighQualityDetail = a.detail;
    settings.m_smaller = a.smaller;
    settings.m_nMaxBytes = a.maxBytes;
    settings.m_strOutputPath = a.output;
    return kExitOk;
}

}  // namespace

int RunConvert(const std::vector<std::string>& args) {
    ConvertArgs a;
    const int parsed = ParseConvertArgs(args, a, true);
    if (parsed != kExitOk) return parsed < 0 ? kExitOk : parsed;
    InstallInterruptHandler();

    CCliConversion cli(CliPreviewPath(), a.yes, a.quiet);
    CConversion& conversion = cli.Conversion();
    ConversionSettings settings;
    if (const int status = PrepareSettings(cli, a, settings); status != kExitOk) return status;
    cli.KeepFrames(a.keepFrames);

    switch (conversion.ConfirmSettings(settings)) {
        case SettingsVerdict::Accepted:
            break;
        case SettingsVerdict::Refused:
            return kExitUsage;
        case SettingsVerdict::Declined:
            return Interrupted() ? kExitCancelled : kExitFailed;
    }
    switch (conversion.PrepareRun(settings)) {
        case PrepareResult::Ready:
            break;
        case PrepareResult::Refused:
            return kExitUsage;
        case PrepareResult::Failed:
            return kExitFailed;
    }

    StartImagingWorkers(a.threads);
    const RunOutcome outcome = cli.Run();
    is5_Shutdown();
    if (a.maxBytes > 0 && outcome.m_result.status == RunStatus::Succeeded) {
        ReportBudgetSize(outcome.m_result.width, outcome.m_result.height, outcome.m_result.bytes);
    }
    if (outcome.m_message) CCliConversion::Print(*outcome.m_message);
    return ExitStatusFor(outcome.m_result.status);
}

int RunEstimate(const std::vector<std::string>& args) {
    ConvertArgs a;
    const int parsed = ParseConvertArgs(args, a, false);
    if (parsed != kExitOk) return parsed < 0 ? kExitOk : parsed;
    InstallInterruptHandler();

    // The questions about a large size or a long stretch are for a run; an estimate asks none.
    CCliConversion cli(CliPreviewPath(), true, true);
    ConversionSettings settings;
    if (const int status = PrepareSettings(cli, a, settings); status != kExitOk) return status;
    if (cli.Conversion().ConfirmSettings(settings) != SettingsVerdict::Accepted) return kExitUsage;

    CCancelToken cancel;
    SizeEstimate estimate;
    {
        const CInterruptWatch watch(cancel);
        estimate = EstimateGifSize(ProgramFolder() + "/" + kConverterFileName, TempFolder(),
                                   cli.Conversion().Source(), settings, cancel);
    }
    if (Interrupted()) return kExitCancelled;
    if (!estimate.m_bOk) {
        PrintError("no estimate: " + estimate.m_strReason);
        return kExitFailed;
    }
    std::printf("%s\nBytes: %lld\nFrames: %d\nSize: %dx%d\n", EstimateLabel(estimate).c_str(),
                static_cast<long long>(estimate.m_nBytes), estimate.m_nFrames, estimate.m_nWidth,
                estimate.m_nHeight);
    return kExitOk;
}
