#include "pipeline/timeline_pictures.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "converter/commands.h"
#include "platform/paths.h"

namespace {

// At most this many runs of cells are filled by one converter call: each keeps a decoder of
// its own open to the end of the call.
constexpr size_t kRunsPerFillCall = 4;

// The cells the converter's showinfo filter `name` reported, in the order of its pictures: the
// number after "pts_time:" on each of its lines.
std::vector<int> ReportedCells(const std::string& collected, const std::string& name) {
    std::vector<int> cells;
    const std::string tag = "[showinfo@" + name + " @";
    const std::string time = "pts_time:";
    for (size_t at = collected.find(tag); at != std::string::npos;
         at = collected.find(tag, at + 1)) {
        const size_t end = std::min(collected.find('\n', at), collected.size());
        const size_t field = collected.find(time, at);
        if (field == std::string::npos || field > end) continue;
        int cell = 0;
        size_t digit = field + time.size();
        if (digit >= end || collected[digit] < '0' || collected[digit] > '9') continue;
        for (; digit < end && collected[digit] >= '0' && collected[digit] <= '9'; ++digit) {
            cell = std::min(cell * 10 + (collected[digit] - '0'), 1 << 20);
        }
        cells.push_back(cell);
    }
    return cells;
}

}  // namespace

void CTimelinePictures::CForward::OnConverterDone(int32_t exitStatus) {
    const uint32_t run = m_nRun.load();
    m_post([onDone = m_onDone, run, exitStatus] { onDone(run, exitStatus); });
}

CTimelinePictures::CTimelinePictures(std::string converterPath, const std::string& folder,
                                     const PostCall& post, ITimelinePictureSink& sink)
    : m_strConverterPath(std::move(converterPath)),
      // One pair of files per process: two programs may share the private folder.
      m_strPicturePath(folder + ProcessFileName(ProcessFile::TimelinePicture, getpid())),
      m_strFolder(folder),
      m_strStripPrefix(folder + ProcessFileName(ProcessFile::TimelineStrip, getpid())),
      m_sink(sink),
      m_pictureForward(post, [this](uint32_t run, int32_t status) { OnPictureDone(run, status); }),
      m_stripForward(post, [this](uint32_t run, int32_t status) { OnStripDone(run, status); }),
      m_pictureRunner(m_pictureForward),
      m_stripRunner(m_stripForward) {}

CTimelinePictures::~CTimelinePictures() {
    m_pictureRunner.Stop();
    m_stripRunner.Stop();
    RemoveFiles();
}

void CTimelinePictures::RemoveFiles() const {
    std::remove(m_strPicturePath.c_str());
    RemoveStripFiles();
}

void CTimelinePictures::RemoveStripFiles() const {
    // A converter stopped early leaves pictures no report has named: all of them go.
    const std::string name = m_strStripPrefix.substr(m_strFolder.size());
    DIR* folder = opendir(m_strFolder.empty() ? "." : m_strFolder.c_str());
    if (!folder) return;
    std::vector<std::string> stray;
    while (const dirent* entry = readdir(folder)) {
        if (std::string(entry->d_name).compare(0, name.size(), name) == 0) {
            stray.push_back(m_strFolder + entry->d_name);
        }
    }
    closedir(folder);
    for (const std::string& path : stray) std::remove(path.c_str());
}

void CTimelinePictures::SetSource(const SourceInfo& source) {
    m_pictureRunner.Stop();
    m_stripRunner.Stop();
    // The ends posted by the runs just stopped carry their old numbers and are dropped.
    m_pictureForward.NextRun();
    m_stripForward.NextRun();
    m_running.reset();
    m_pending.reset();
    m_strip.reset();
    RemoveFiles();
    m_source = source;
}

bool CTimelinePictures::Busy() const { return m_running || m_pending || m_strip; }

void CTimelinePictures::RequestPicture(int32_t tenths, int width, int height) {
    if (m_source.m_strPath.empty() || width < 2 || height < 2) return;
    const PictureRequest request{tenths, width, height};
    if (m_running) {
        m_pending = request;  // a picture still waiting is stale now
        return;
    }
    StartPicture(request);
}

void CTimelinePictures::StartPicture(const PictureRequest& request) {
    const ConverterCommand command = BuildPictureCommand(
        m_strConverterPath, m_source.Input(), m_source.m_strFormat, request.m_nTenths,
        request.m_nWidth, request.m_nHeight, m_strPicturePath);
    m_pictureForward.NextRun();
    if (m_pictureRunner.Start(command.args, command.text, RedirectMode::Discard,
                              command.InputDescriptor())) {
        m_running = request;
    }
}

void CTimelinePictures::RequestStrip(int count, int width, int height) {
    if (m_source.m_strPath.empty() || count < 1 || width < 2 || height < 2) return;
    m_stripRunner.Stop();
    m_strip.reset();
    RemoveStripFiles();
    const ConverterCommand command =
        BuildStripCommand(m_strConverterPath, m_source.Input(), m_source.m_strFormat,
                          m_source.m_nTenths, count, width, height, m_strStripPrefix);
    m_stripForward.NextRun();
    if (!m_stripRunner.Start(command.args, command.text, RedirectMode::Collect,
                             command.InputDescriptor())) {
        return;
    }
    StripJob job;
    job.m_nCount = count;
    job.m_nWidth = width;
    job.m_nHeight = height;
    job.m_filled.assign(static_cast<size_t>(count), false);
    m_strip = std::move(job);
}

bool CTimelinePictures::StartStripFill() {
    StripJob& job = *m_strip;
    job.m_fillCalls.clear();
    for (int cell = 0; cell < job.m_nCount && job.m_fillCalls.size() < kRunsPerFillCall; ++cell) {
        if (job.m_filled[static_cast<size_t>(cell)]) continue;
        if (!job.m_fillCalls.empty() &&
            job.m_fillCalls.back().first + job.m_fillCalls.back().cells == cell) {
            ++job.m_fillCalls.back().cells;
        } else {
            job.m_fillCalls.push_back({cell, 1});
        }
    }
    if (job.m_fillCalls.empty()) return false;
    const ConverterCommand command = BuildStripFillCommand(
        m_strConverterPath, m_source.Input(), m_source.m_strFormat, m_source.m_nTenths,
        job.m_nCount, job.m_nWidth, job.m_nHeight, job.m_fillCalls, m_strStripPrefix);
    m_stripForward.NextRun();
    return m_stripRunner.Start(command.args, command.text, RedirectMode::Collect,
                               command.InputDescriptor());
}

void CTimelinePictures::OnPictureDone(uint32_t run, int32_t exitStatus) {
    if (!m_running || run != m_pictureForward.Run()) return;
    m_pictureRunner.Stop();
    const PictureRequest done = *m_running;
    m_running.reset();
    if (m_pending) {
        // The picture just made is of a time the user has already left.
        std::remove(m_strPicturePath.c_str());
        const PictureRequest next = *m_pending;
        m_pending.reset();
        StartPicture(next);
        if (!m_running) m_sink.OnTimelinePicture(next.m_nTenths, std::string());
        return;
    }
    m_sink.OnTimelinePicture(done.m_nTenths, exitStatus == 0 ? m_strPicturePath : std::string());
    std::remove(m_strPicturePath.c_str());
}

void CTimelinePictures::OnStripDone(uint32_t run, int32_t) {
    if (!m_strip || run != m_stripForward.Run()) return;
    m_stripRunner.Stop();
    StripJob& job = *m_strip;
    // Whatever the converter's end, the pictures it reported are good; the cells still without
    // one are asked for again once, by the fill calls, which take each run of them in one go.
    const bool filling = !job.m_fillCalls.empty();
    std::vector<std::pair<int, std::string>> cells;
    std::vector<std::string> names{"k"};
    if (filling) {
        names.clear();
        for (size_t r = 0; r < job.m_fillCalls.size(); ++r)
            names.push_back("f" + std::to_string(r));
    }
    for (size_t r = 0; r < names.size(); ++r) {
        const std::vector<int> reported = ReportedCells(m_stripRunner.Collected(), names[r]);
        for (size_t n = 0; n < reported.size(); ++n) {
            const int cell = reported[n];
            if (cell >= job.m_nCount || job.m_filled[static_cast<size_t>(cell)]) continue;
            job.m_filled[static_cast<size_t>(cell)] = true;
            cells.emplace_back(
                cell, StripPicturePath(m_strStripPrefix, filling ? static_cast<int>(r) : -1,
                                       static_cast<int>(n) + 1));
        }
    }
    // A run the fill call did not fill has no picture to give (the video shows none there).
    for (const StripRun& done : job.m_fillCalls) {
        for (int cell = done.first; cell < done.first + done.cells; ++cell) {
            job.m_filled[static_cast<size_t>(cell)] = true;
        }
    }
    const bool fresh = job.m_bFresh;
    job.m_bFresh = false;
    m_sink.OnTimelineStrip(job.m_nCount, fresh, cells);
    // Before the next call, which may write pictures of the same names.
    for (const auto& cell : cells) std::remove(cell.second.c_str());
    // The sink may have asked for another strip meanwhile.
    if (run != m_stripForward.Run() || !m_strip) return;
    if (!StartStripFill()) m_strip.reset();
}
