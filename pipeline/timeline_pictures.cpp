#include "pipeline/timeline_pictures.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "converter/commands.h"

namespace {

// A run's end travels as run * kRunFactor + exit status (an exit status is below 256 + 128).
constexpr intptr_t kRunFactor = 1024;

}  // namespace

void CTimelinePictures::CForward::PostMessage(uint32_t message, intptr_t lParam) {
    if (message != WM_CONVERTER_DONE) return;
    m_pump.PostMessage(m_nDoneMessage, static_cast<intptr_t>(m_nRun.load()) * kRunFactor + lParam);
}

CTimelinePictures::CTimelinePictures(std::string converterPath, const std::string& folder,
                                     IRedirectOwner& pump, ITimelinePictureSink& sink)
    : m_strConverterPath(std::move(converterPath)),
      // One pair of files per process: two programs may share the private folder.
      m_strPicturePath(folder + "timeline-" + std::to_string(getpid()) + "-picture.jpg"),
      m_strStripPath(folder + "timeline-" + std::to_string(getpid()) + "-strip.jpg"),
      m_sink(sink),
      m_pictureForward(pump, WM_PICTURE_DONE),
      m_stripForward(pump, WM_STRIP_DONE),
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

void CTimelinePictures::RequestStrip(int count, int width, int height) {
    if (m_source.m_strPath.empty() || count < 1 || width < 2 || height < 2) return;
    const ConverterCommand command =
        BuildStripCommand(m_strConverterPath, m_source.m_strPath, m_source.m_strFormat,
                          m_source.m_nTenths, count, width, height, m_strStripPath);
    m_stripForward.NextRun();
    m_bStripRunning = m_stripRunner.Start(command.args, command.text, RedirectMode::Discard);
}

void CTimelinePictures::OnRunnerMessage(uint32_t message, intptr_t lParam) {
    const uint32_t run = static_cast<uint32_t>(lParam / kRunFactor);
    const intptr_t exitStatus = lParam % kRunFactor;
    if (message == WM_PICTURE_DONE) {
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
    } else if (message == WM_STRIP_DONE) {
        if (!m_bStripRunning || run != m_stripForward.Run()) return;
        m_stripRunner.Stop();
        m_bStripRunning = false;
        if (exitStatus == 0) m_sink.OnTimelineStrip(m_strStripPath);
        std::remove(m_strStripPath.c_str());
    }
}
