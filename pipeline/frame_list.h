// The frame list file "framelist.txt" (one frame file path per line, each line ended by
// CR LF, ascending frame numbers) and the model of the frame selection that rewrites it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/user_message.h"

struct FrameListWrite {
    int32_t m_nCount = 0;                  // frames listed
    int32_t m_nFound = 0;                  // frames found
    std::vector<int32_t> m_order;          // the numbers of the frames listed, in their order
    std::optional<UserMessage> m_failure;  // the file could not be written (caption "Error")
};

// The frames to list, by number from 1, in order, of the `found` frames of a run.
using FrameOrder = std::function<std::vector<int32_t>(int32_t found)>;

// Writes the first frame list of a run: removes any old list, then finds frames 1, 2, ... up
// to the first number whose file is missing (frames after a gap are not found) and lists
// those `order` gives (without it, all of them in order). The list replaces the old file in
// one step, so a failed write never leaves part of a list behind.
FrameListWrite WriteFirstFrameList(const std::string& framePattern,
                                   const std::string& frameListPath,
                                   const FrameOrder& order = nullptr);

// The frame paths of the list, one per line without its line end; nothing when the file
// cannot be opened or read.
std::optional<std::vector<std::string>> ReadFrameList(const std::string& frameListPath);

// The frames the user keeps: initially 1 to total, shrinking by removal, rebuilt by Reset.
// Exactly one frame is current while any remains.
class CFrameSelection {
  public:
    CFrameSelection(std::string framePattern, std::string frameListPath, int32_t total);
    // The frames `order` names, in that order (a frame may come more than once).
    CFrameSelection(std::string framePattern, std::string frameListPath,
                    std::vector<int32_t> order);

    // All frames of the first list again, the first one current.
    void Reset();
    // Makes the entry at `index` current; false (nothing changes) when there is no such entry.
    [[nodiscard]] bool Select(int32_t index);
    // Removes the current entry; the next entry becomes current, or the new last one when the
    // last was removed. Refused ("At least 1 frame must be left!", caption "Warning") when only
    // one entry remains; the model is then unchanged.
    std::optional<UserMessage> Remove();
    // Removes the entries at `indices` (in any order; repeats count once) at once; the entry
    // after the first one removed becomes current, or the new last one. Refused with the same
    // warning when no entry would be left, and (without a message, nothing changed) when an
    // index names no entry.
    std::optional<UserMessage> RemoveEntries(std::vector<int32_t> indices);
    // Rewrites the frame list with the remaining frames. On failure (a message naming the
    // file, caption "Error") the list on disk is the one from before.
    std::optional<UserMessage> Commit() const;

    int32_t Total() const { return static_cast<int32_t>(m_order.size()); }
    int32_t Remaining() const { return static_cast<int32_t>(m_frames.size()); }
    int32_t CurrentIndex() const { return m_nCurrent; }  // -1 when no frame remains
    const std::vector<int32_t>& Frames() const { return m_frames; }
    // The entries as shown: each frame number in decimal ("%d").
    std::vector<std::string> EntryTexts() const;
    // "Frame list (%d remained / %d total)".
    std::string CountLine() const;
    // The current frame's file; empty when no frame remains.
    std::string CurrentFramePath() const;
    // Seconds into the stretch of `frame` taken at `grabRate` frames a second: frame k is the
    // picture at (k - 1) / grabRate; 0 for a rate below 1.
    static double FrameSeconds(int32_t frame, int32_t grabRate);

  private:
    std::string m_strFramePattern;
    std::string m_strFrameListPath;
    std::vector<int32_t> m_order;  // the frames of the first list
    std::vector<int32_t> m_frames;
    int32_t m_nCurrent = -1;
};
