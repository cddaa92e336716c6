/*
 * Keeps the text file that lists a run's frames, and the selection a user thins out before it is
 * saved. The first list comes from counting the numbered frame files on disk, optionally
 * reordered; reading gives back its lines as paths. A selection holds frame numbers, not paths:
 * removals change only its working copy, Reset restores that from the starting order, and Commit
 * writes it through the same routine as the first list.
 */
#include "pipeline/frame_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "pipeline/work_folder.h"
#include "platform/replace_file.h"

namespace {

UserMessage WriteFailure(const std::string& frameListPath) {
    return {"Failed to write the frame list file " + frameListPath + "!", "Error"};
}

// Writes the paths of `frames` to a temporary file beside the list and renames it over the
// list, so that readers see the old list or the new one, never a part.
std::optional<UserMessage> WriteFrameList(const std::string& framePattern,
                                          const std::string& frameListPath,
                                          const std::vector<int32_t>& frames) {
    std::string text;
    for (const int32_t frame : frames) {
        text += FramePath(framePattern, frame);
        // Lines end in CR LF; ReadFrameList strips both characters.
        text += "\r\n";
    }
    if (!ReplaceFile(frameListPath, text)) return WriteFailure(frameListPath);
    return std::nullopt;
}

// lstat does not follow links, so a link whose target is gone still counts as an entry.
bool EntryExists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The buffer getline(3) grows as it needs; freed with free().
struct LineBuffer {
    char* m_pText = nullptr;
    size_t m_nCapacity = 0;

    LineBuffer() = default;
    // A copy would free the same buffer twice.
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { std::free(m_pText); }
};

}  // namespace

FrameListWrite WriteFirstFrameList(const std::string& framePattern,
                                   const std::string& frameListPath, const FrameOrder& order) {
    // The old list goes first, so if writing the new one fails, no list of earlier frames remains
    // to be taken for this run's.
    unlink(frameListPath.c_str());
    int32_t found = 0;
    // Numbering starts at 1 and counting stops at the first gap: with frames 1, 2 and 4 on disk,
    // found is 2. The limit keeps found + 1 from overflowing.
    while (found < std::numeric_limits<int32_t>::max() &&
           EntryExists(FramePath(framePattern, found + 1))) {
        ++found;
    }
    std::vector<int32_t> frames;
    if (order) {
        frames = order(found);
    } else {
        for (int32_t k = 1; k <= found; ++k) frames.push_back(k);
    }
    FrameListWrite result;
    result.m_failure = WriteFrameList(framePattern, frameListPath, frames);
    if (!result.m_failure) {
        // An order may repeat or leave out frames, so the entries listed and the files found are
        // reported separately.
        result.m_nCount = static_cast<int32_t>(frames.size());
        result.m_nFound = found;
        result.m_order = std::move(frames);
    }
    return result;
}

// Gives nothing when the file cannot be opened or read, but an empty vector for an empty file. A
// last line without a line end still counts, and a blank line becomes an empty path.
std::optional<std::vector<std::string>> ReadFrameList(const std::string& frameListPath) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(frameListPath.c_str(), "rbe"));
    if (!file) {
        return std::nullopt;
    }
    std::vector<std::string> paths;
    LineBuffer buffer;
    ssize_t length = 0;
    while ((length = getline(&buffer.m_pText, &buffer.m_nCapacity, file.get())) >= 0) {
        std::string line(buffer.m_pText, static_cast<size_t>(length));
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        paths.push_back(std::move(line));
    }
    // getline returns -1 both at the end of the file and on a read error; ferror tells them apart.
    if (std::ferror(file.get())) {
        return std::nullopt;  // a list cut short would silently drop frames
    }
    return paths;
}

// Numbers the frames 1 to total; a negative total gives an empty selection instead of wrapping to
// a huge size.
CFrameSelection::CFrameSelection(std::string framePattern, std::string frameListPath, int32_t total)
    : m_strFramePattern(std::move(framePattern)),
      m_strFrameListPath(std::move(frameListPath)),
      m_order(static_cast<size_t>(std::max(0, total))) {
    for (size_t k = 0; k < m_order.size(); ++k) m_order[k] = static_cast<int32_t>(k + 1);
    Reset();
}

CFrameSelection::CFrameSelection(std::string framePattern, std::string frameListPath,
                                 std::vector<int32_t> order)
    : m_strFramePattern(std::move(framePattern)),
      m_strFrameListPath(std::move(frameListPath)),
      m_order(std::move(order)) {
    Reset();
}

// The current position is an index into m_frames, or -1 when there are none.
void CFrameSelection::Reset() {
    m_frames = m_order;
    m_nCurrent = m_frames.empty() ? -1 : 0;
}

bool CFrameSelection::Select(int32_t index) {
    if (index < 0 || index >= Remaining()) {
        return false;
    }
    m_nCurrent = index;
    return true;
}

std::optional<UserMessage> CFrameSelection::Remove() { return RemoveEntries({m_nCurrent}); }

// Positions may come unsorted and repeated. From frames 1 to 5, {3, 1, 3} becomes {1, 3}, which
// removes frames 4 and 2, leaves 1, 3, 5 and makes position 1 (frame 3) current.
std::optional<UserMessage> CFrameSelection::RemoveEntries(std::vector<int32_t> indices) {
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    // One position out of range drops the whole request without a message; this also covers Remove
    // passing -1 on an empty selection.
    if (indices.empty() || indices.front() < 0 || indices.back() >= Remaining()) {
        return std::nullopt;
    }
    if (Remaining() - static_cast<int32_t>(indices.size()) < 1) {
        return UserMessage{"At least 1 frame must be left!", "Warning"};
    }
    // Erasing from the back keeps the smaller positions still to come valid.
    for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
        m_frames.erase(m_frames.begin() + *it);
    }
    // The frame that moved into the first gap becomes current, or the last frame if the gap was at
    // the end.
    m_nCurrent = std::min(indices.front(), Remaining() - 1);
    return std::nullopt;
}

std::optional<UserMessage> CFrameSelection::Commit() const {
    return WriteFrameList(m_strFramePattern, m_strFrameListPath, m_frames);
}

std::vector<std::string> CFrameSelection::EntryTexts() const {
    std::vector<std::string> texts;
    texts.reserve(m_frames.size());
    for (const int32_t frame : m_frames) {
        texts.push_back(std::to_string(frame));
    }
    return texts;
}

std::string CFrameSelection::CountLine() const {
    // Two numbers of at most 11 characters and the fixed words come to 53, well inside the buffer.
    char text[80];
    std::snprintf(text, sizeof text, "Frame list (%d remained / %d total)", Remaining(), Total());
    return text;
}

// Frame 1 is at 0 seconds, so at a rate of 10 frame 31 is at 3.0; a rate below 1 gives 0 and
// avoids dividing by zero.
double CFrameSelection::FrameSeconds(int32_t frame, int32_t grabRate) {
    return grabRate < 1 ? 0.0 : static_cast<double>(frame - 1) / grabRate;
}

std::string CFrameSelection::CurrentFramePath() const {
    return m_nCurrent < 0 ? std::string() : FramePath(m_strFramePattern, m_frames[m_nCurrent]);
}
