/*
 * Writes the GIF and records in the RunResult how the run ended. Open has to succeed first, as it
 * sets up the file, the destination over its descriptor and the GIF writer that the rest use.
 * AppendEncoded then adds prepared blocks one by one, PastBudget can tell that the limit is
 * already passed, and Finish ends the GIF and commits the file.
 */
#include "pipeline/gif_output.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "imaging/palette.h"

std::string WithErrorText(const std::string& text, int error) {
    return error == 0 ? text : text + " (" + std::system_category().message(error) + ")";
}

// The call borrows `palette`, so the frame must outlive it. A null palette with no flags leaves
// the frame on the fixed palette given to the writer in Open.
FrameCall CallFor(bool ownPalette, const uint8_t* palette) {
    return ownPalette ? FrameCall{palette, IS5_GIF_LOCAL_PALETTE} : FrameCall{nullptr, 0};
}

FrameCall CallFor(const ReducedFrame& frame) {
    return CallFor(frame.ownPalette, frame.palette.data());
}

bool CGifOutput::Open(const std::string& path, const FrameEncodeSettings& settings,
                      std::string& reason) {
    if (!m_file.Create(path, reason)) return false;
    m_dest = is5_OpenDescriptorDest(m_file.Descriptor(), path);
    if (!m_dest) {
        reason = WithErrorText("cannot be created", errno);
        return false;
    }
    m_gif = is5_InitWriteMultiframedGIF(m_dest.get(), settings.width, settings.height, 8,
                                        kFixedPalette.data(), 0, -1, 0, settings.loop ? 0 : -1);
    if (!m_gif) {
        reason = WriteFailure();
        return false;
    }
    return true;
}

void CGifOutput::Finish(int64_t maxBytes, RunResult& result) {
    const bool trailer = is5_DestroyMultiGIF(std::move(m_gif)) == 1;
    struct stat written {};
    // Close comes first in the condition so that it runs even when the trailer failed. The
    // descriptor is still used after it, for the size here and in Commit.
    if (!m_dest->Close() || !trailer) {
        result.reason = WriteFailure();
    } else if (fstat(m_file.Descriptor(), &written) != 0) {
        result.reason = WithErrorText("cannot be measured", errno);
    } else {
        result.bytes = written.st_size;
        // A file of exactly maxBytes is accepted. A larger one returns before Commit and so never
        // takes its name.
        if (maxBytes > 0 && result.bytes > maxBytes) {
            result.status = RunStatus::BudgetUnreachable;
            result.reason = "would take " + std::to_string(result.bytes) +
                            " bytes, more than the " + std::to_string(maxBytes) + " allowed";
            return;
        }
        // On success the status is left as the caller set it.
        if (m_file.Commit(result.reason)) return;
    }
    result.status = RunStatus::OutputFailed;
}

std::string CGifOutput::WriteFailure() const {
    return WithErrorText("cannot be written", m_dest ? m_dest->ErrorNumber() : 0);
}

bool PastBudget(const CWrittenBytes& written, const FrameEncodeSettings& s, int total,
                RunResult& result) {
    // Only bytes already written decide; the forecast is just for the report. After frames of
    // 1000, 400 and 600 bytes with a budget of 1800 and 10 in total, 2000 is over, and 2000 + 1000
    // * 7 / 2 = 5500 is reported.
    if (s.maxBytes <= 0 || !s.stopWhenOver || written.Bytes() <= s.maxBytes) return false;
    result.status = RunStatus::BudgetUnreachable;
    result.bytes = written.Foreseen(total);
    result.reason = "would take about " + std::to_string(result.bytes) + " bytes, more than the " +
                    std::to_string(s.maxBytes) + " allowed";
    return true;
}

bool AppendEncoded(CGifOutput& output, const std::string& path, const EncodedFrame& frame,
                   IFrameEncodeObserver& observer, const CCancelToken& cancel, RunResult& result) {
    // Checked before the frame itself, since work skipped after a cancel yields an empty block
    // with no error.
    if (cancel.Cancelled()) {
        result.status = RunStatus::Cancelled;
        return false;
    }
    if (!frame.error.empty()) {
        result = {RunStatus::FrameFailed, result.framesWritten, path, frame.error};
        return false;
    }
    if (!is5_AddGIFFrameBlock(output.Gif(), frame.block)) {
        result.status = RunStatus::OutputFailed;
        result.reason = output.WriteFailure();
        return false;
    }
    // The frame is already in the GIF and counted when the observer asks to stop.
    if (!observer.OnFrameAppended(++result.framesWritten)) {
        result.status = RunStatus::Cancelled;
        return false;
    }
    return true;
}
