#include "pipeline/timeline_pictures.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "converter/commands.h"

void CTimelinePictures::CForward::OnConverterDone(int32_t exitStatus) {
    const uint32_t run = m_nRun.load();
    m_post([onDone = m_onDone, run, exitStatus] { onDone(run, exitStatus); });
}

CTimelinePictures::CTimelinePictures(std::string converterPath, const std::string& folder,
                                     const PostCall& post, ITimelinePictureSink& sink)
    : m_strConverterPath(std::move(converterPath)),
      // One pair of files per process: two programs may share the private folder.
      m_strPicturePath(folder + "timeline-" + std::to_string(getpid()) + "-picture.jpg"),
      m_strStripPath(folder + "timeline-" + std::to_string(getpid()) + "-strip.jpg"),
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
    std::remove(m_strStripPath.c_str());
}

void CTimelinePictures::SetSource(const SourceInfo& source) {
    m_pictureRunner.Stop();
    m_stripRunner.Stop();
    // The ends posted by the runs just stopped carry their old numbers and are dropped.
    m_pictureForward.NextRun();
    m_stripForward.NextRun();
    m_running.reset();
    m_pending.reset();
    m_bStripRunning = false;
    RemoveFiles();
    m_source = source;
}

bool CTimelinePictures::Busy() const { return m_running || m_pending || m_bStripRunning; }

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
        m_strConverterPath, m_source.m_strPath, m_source.m_strFormat, request.m_nTenths,
        request.m_nWidth, request.m_nHeight, m_strPicturePath);
    m_pictureForward.NextRun();
    if (m_pictureRunner.Start(command.args, command.text, RedirectMode::Discard)) {
        m_running = request;
    }
}

void CTimelinePictures::RequestStrip(int count, int width, int height,
                                     const std::optional<CropRect>& crop) {
    if (m_source.m_strPath.empty() || count < 1 || width < 2 || height < 2) return;
    const ConverterCommand command =
        BuildStripCommand(m_strConverterPath, m_source.m_strPath, m_source.m_strFormat,
                          m_source.m_nTenths, count, width, height, m_strStripPath, crop);
    m_stripForward.NextRun();
    m_bStripRunning = m_stripRunner.Start(command.args, command.text, RedirectMode::Discard);
}

void CTimelinePictures::OnPictureDone(uint32_t run, int32_t exitStatus) {
    if (!m_running || run != m_pictureForward.Run()) return;
    m_pictureRunner.Stop();
    const PictureRequest done = *m_running;
    m_running.reset();
    if (exitStatus == 0) m_sink.OnTimelinePicture(done.m_nTenths, m_strPicturePath);
    std::remove(m_strPicturePath.c_str());
    if (m_pending) {
        const PictureRequest next = *m_pending;
        m_pending.reset();
        StartPicture(next);
    }
}

void CTimelinePictures::OnStripDone(uint32_t run, int32_t exitStatus) {
    if (!m_bStripRunning || run != m_stripForward.Run()) return;
    m_stripRunner.Stop();
    m_bStripRunning = false;
    if (exitStatus == 0) m_sink.OnTimelineStrip(m_strStripPath);
    std::remove(m_strStripPath.c_str());
}
