
/*
 * Carries out convert and estimate, which read the same options and share PrepareSettings to probe
 * the source and fill a ConversionSettings. Both then have the conversion confirm those settings.
 * Convert goes on to prepare and run the conversion, while estimate passes the settings to
 * EstimateGifSize and prints the result on standard output. The probe must come first, because the
 * defaults for end time and size are taken from the source it loads.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/cli.h"
#include "cli/cli_conversion.h"
#include "cli/interrupt.h"
#include "converter/commands.h"
#include "imaging/kit.h"
#include "pipeline/conversion.h"
#include "pipeline/edits.h"
#include "pipeline/estimate.h"
#include "pipeline/probe.h"
#include "pipeline/settings.h"
#include "platform/paths.h"

namespace {

// Probes the source and turns the arguments into the settings the window would hold; kExitOk,
// or the exit status when the source cannot be used or a time lies past its end.
int PrepareSettings(CCliConversion& cli, ConvertArgs& a, ConversionSettings& settings) {
    CConversion& conversion = cli.Conversion();
    const ProbeOutcome probe = cli.Probe(a.source);
    if (const int status = ProbeExitStatus(probe); status != kExitOk) return status;
    const SourceInfo& source = conversion.Source();
    // Filled in before the checks and the frame count below, so kUnset (-1) never enters their
    // arithmetic.
    if (a.endTenths == kUnset) a.endTenths = source.m_nTenths;
    // The output size starts at the picture's: the video's, or the crop's at even sides.
    if (a.width == kUnset && a.crop) {
        const FrameSize even = EvenSize({a.crop->width, a.crop->height});
        a.width = even.width, a.height = even.height;
    }
    // Only the width is tested, since the two sides are set as a pair; a crop has already set both
    // and is left alone.
    if (a.width == kUnset) a.width = source.m_nWidth, a.height = source.m_nHeight;
    // The time fields hold nothing past the video's end.
    for (const int t : {a.startTenths, a.endTenths}) {
        // The end itself is allowed: for a video of 125 tenths, 125 passes and 126 is a usage
        // error.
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
    settings.m_nGrabFps = a.grabFps;
    // 0 means no rate was asked for, so the value the settings already hold stays.
    if (a.playFps) settings.m_nPlayFps = a.playFps;
    settings.m_bLoop = a.loop;
    settings.m_bSelectFrames = a.selectFrames;
    settings.m_bHighQualityColorMatching = a.colorMatching;
    settings.m_bHighQualityDetail = a.detail;
    // Smaller, quality and classic depend on one another and on colour matching, so the folded
    // values are stored, not the raw arguments.
    const EncodingChoice choice = FoldedChoice(a.quality, a.smaller, a.colorMatching);
    settings.m_smaller = choice.smaller;
    settings.m_nQuality = choice.quality;
    settings.m_bClassic = choice.classic;
    settings.m_nMaxBytes = a.maxBytes;
    // The frames --frames keeps of those the stretch gives, known before any is made: a size
    // budget is chosen for them.
    const int32_t stretch = StretchFrameCount(a.endTenths - a.startTenths, a.grabFps);
    // With --frames 1-5,7 and a stretch of 6 frames this adds 5, as 7 lies past the stretch. It
    // adds to the field, so the settings must come in fresh.
    for (const int frame : a.keepFrames) settings.m_nKeptFrames += frame <= stretch ? 1 : 0;
    settings.m_strOutputPath = a.output;
    settings.m_nSpeed = a.speed;
    settings.m_direction = a.direction;
    settings.m_crop = a.crop;
    settings.m_strCaption = a.caption;
    settings.m_captionPosition = a.captionPosition;
    // Unlike the end time, an unset caption time is passed on as kUnset.
    settings.m_nCaptionFromTenths = a.captionFromTenths;
    settings.m_nCaptionToTenths = a.captionToTenths;
    return kExitOk;
}

}  // namespace

int RunConvert(const std::vector<std::string>& args) {
    ParsedArgs<ConvertArgs> parsed = ParseConvertArgs(args, ConvertMode::Convert);
    if (const auto end = EndWithoutRun(parsed.m_bHelp, parsed.m_strError)) return *end;
    ConvertArgs& a = parsed.m_args;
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
            // Ctrl-C at a question also reads as the answer No, so the interrupt flag tells exit
            // status 130 from a plain refusal's 1.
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

    // Started only once nothing above can return early, so each start is matched by the
    // is5_Shutdown after the run.
    StartImagingWorkers(a.threads);
    const RunOutcome outcome = cli.Run();
    is5_Shutdown();
    if (a.maxBytes > 0 && outcome.m_result.status == RunStatus::Succeeded) {
        ReportBudgetSize(outcome.m_result.width, outcome.m_result.height, outcome.m_result.quality,
                         outcome.m_result.bytes);
    }
    if (outcome.m_message) CCliConversion::Print(*outcome.m_message);
    return ExitStatusFor(outcome.m_result.status);
}

int RunEstimate(const std::vector<std::string>& args) {
    ParsedArgs<ConvertArgs> parsed = ParseConvertArgs(args, ConvertMode::Estimate);
    if (const auto end = EndWithoutRun(parsed.m_bHelp, parsed.m_strError)) return *end;
    ConvertArgs& a = parsed.m_args;
    InstallInterruptHandler();

    // The questions about a large size or a long stretch are for a run; an estimate asks none.
    CCliConversion cli(CliPreviewPath(), true, true);
    ConversionSettings settings;
    if (const int status = PrepareSettings(cli, a, settings); status != kExitOk) return status;
    // The conversion was built with yes set, so Ask agrees without reading the terminal; any
    // verdict but Accepted therefore counts as a usage error.
    if (cli.Conversion().ConfirmSettings(settings) != SettingsVerdict::Accepted) return kExitUsage;

    const SizeEstimate estimate =
        EstimateGifSize(ProgramFolder() + "/" + kConverterFileName, TempFolder(),
                        cli.Conversion().Source(), settings, InterruptToken());
    // Looked at before m_bOk, so an interrupted estimate exits with 130 and is not reported as a
    // failed one.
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
