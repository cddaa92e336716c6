#include "pipeline/estimate.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "converter/commands.h"
#include "converter/redirect.h"
#include "pipeline/frame_encoder.h"
#include "pipeline/progress.h"
#include "pipeline/work_folder.h"
#include "platform/guid.h"

namespace {

// Enough frames to average out what changes along the stretch, few enough to stay quick.
constexpr int32_t kMaxSamples = 4;

// Waits on the calling thread for the end the runner posts.
class CWaitForEnd : public IRedirectOwner {
  public:
    void PostMessage(uint32_t message, intptr_t lParam) override {
        if (message != WM_CONVERTER_DONE) return;
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bDone = true;
        m_nExitStatus = lParam;
        m_ended.notify_all();
    }

    // The exit status; -1 when `stopped` said so first (the child is then killed).
    intptr_t Wait(CRedirect& runner, const std::function<bool()>& stopped) {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_bDone) {
            if (stopped && stopped()) {
                lock.unlock();
                runner.KillChild();
                runner.Stop();
                return -1;
            }
            m_ended.wait_for(lock, std::chrono::milliseconds(50));
        }
        lock.unlock();
        runner.Stop();
        return m_nExitStatus;
    }

    void Reset() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_bDone = false;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_bDone = false;
    intptr_t m_nExitStatus = 0;
};

class CQuietObserver : public IFrameEncodeObserver {
  public:
    CQuietObserver(bool colorMatching, const std::function<bool()>& stopped)
        : m_bColorMatching(colorMatching), m_stopped(stopped) {}
    bool ColorMatching() override { return m_bColorMatching; }
    bool OnFrameAppended(int) override { return !(m_stopped && m_stopped()); }

  private:
    bool m_bColorMatching;
    const std::function<bool()>& m_stopped;
};

SizeEstimate Failure(std::string reason) {
    SizeEstimate estimate;
    estimate.m_strReason = std::move(reason);
    return estimate;
}

}  // namespace

SizeEstimate EstimateGifSize(const std::string& converterPath, const std::string& tempFolder,
                             const SourceInfo& source, const ConversionSettings& settings,
                             const std::function<bool()>& stopped) {
    const int32_t grabRate = ParseFrameRate(settings.m_strGrabFps);
    const int32_t duration = settings.m_nEndTenths - settings.m_nStartTenths;
    const int32_t frames = StretchFrameCount(duration, grabRate);
    if (source.m_strPath.empty() || frames < 1 || settings.m_nOutputWidth < 2 ||
        settings.m_nOutputHeight < 2 || settings.m_nOutputWidth > kMaxGifSide ||
        settings.m_nOutputHeight > kMaxGifSide) {
        return Failure("the settings make no GIF");
    }
    std::string guid;
    std::unique_ptr<CWorkFolder> work;
    if (!NewGuidText(guid) || !(work = CreateWorkFolder(tempFolder, guid))) {
        return Failure("no work folder");
    }
    const std::string folder = work->Paths().m_strWorkFolder;

    // The samples sit in the middle of equal parts of the stretch, each taken as the run takes
    // its frames: the same seek, rate filter, size and JPEG quality.
    const int32_t samples = std::min(frames, kMaxSamples);
    std::vector<std::string> samplePaths;
    CWaitForEnd owner;
    CRedirect runner(owner);
    for (int32_t i = 0; i < samples; ++i) {
        const int32_t at =
            settings.m_nStartTenths +
            static_cast<int32_t>((int64_t{2 * i + 1} * duration) / (2 * int64_t{samples}));
        const std::string pattern = folder + "/sample" + std::to_string(i) + "-%d.jpg";
        const ConverterCommand command =
            BuildExtractionCommand(converterPath, source.m_strPath, source.m_strFormat,
                                   settings.m_strGrabFps, settings.m_bHighQualityDetail, at, 1,
                                   settings.m_nOutputWidth, settings.m_nOutputHeight, pattern);
        owner.Reset();
        if (!runner.Start(command.args, command.text, RedirectMode::Discard)) {
            return Failure("the converter cannot be started");
        }
        const intptr_t status = owner.Wait(runner, stopped);
        if (status < 0) return Failure("stopped");
        const std::string frame = folder + "/sample" + std::to_string(i) + "-1.jpg";
        struct stat info {};
        if (status == 0 && ::stat(frame.c_str(), &info) == 0) samplePaths.push_back(frame);
    }
    if (samplePaths.empty()) return Failure("no frame could be extracted");

    FrameEncodeSettings encode;
    encode.width = settings.m_nOutputWidth;
    encode.height = settings.m_nOutputHeight;
    encode.delay = FrameDelay(PlayRate(settings.m_strPlayFps, settings.m_strGrabFps));
    encode.loop = settings.m_bLoop;
    encode.useKitWorkers = false;  // the estimate must not hold the workers a run may need
    CQuietObserver observer(settings.m_bHighQualityColorMatching, stopped);
    const std::string gif = folder + "/sample.gif";
    const FrameEncodeResult encoded = EncodeFramesToGif(gif, samplePaths, encode, observer);
    struct stat info {};
    if (encoded.status != FrameEncodeStatus::Completed || ::stat(gif.c_str(), &info) != 0) {
        return Failure(encoded.status == FrameEncodeStatus::Stopped ? "stopped" : encoded.reason);
    }
    SizeEstimate estimate;
    estimate.m_bOk = true;
    estimate.m_nFrames = frames;
    estimate.m_nSamples = static_cast<int32_t>(samplePaths.size());
    estimate.m_nBytes = static_cast<int64_t>(info.st_size) * frames / estimate.m_nSamples;
    return estimate;
}

std::string EstimateLabel(int64_t bytes) {
    char text[64];
    if (bytes >= 1000 * 1000) {
        std::snprintf(text, sizeof text, "Estimated size: about %.1f MB", bytes / 1e6);
    } else {
        std::snprintf(text, sizeof text, "Estimated size: about %lld kB",
                      static_cast<long long>(std::max<int64_t>(1, (bytes + 500) / 1000)));
    }
    return text;
}

CBackgroundEstimate::CBackgroundEstimate(std::string converterPath, std::string tempFolder,
                                         IRedirectOwner& pump)
    : m_strConverterPath(std::move(converterPath)),
      m_strTempFolder(std::move(tempFolder)),
      m_pump(pump) {}

CBackgroundEstimate::~CBackgroundEstimate() { Stop(); }

void CBackgroundEstimate::Stop() {
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
    m_bBusy = false;
}

void CBackgroundEstimate::Start(const SourceInfo& source, const ConversionSettings& settings) {
    Stop();
    m_bStop = false;
    m_bBusy = true;
    const intptr_t request = ++m_nRequest;
    m_thread = std::thread([this, source, settings, request] {
        SizeEstimate estimate = EstimateGifSize(m_strConverterPath, m_strTempFolder, source,
                                                settings, [this] { return m_bStop.load(); });
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_result = std::move(estimate);
        }
        m_pump.PostMessage(WM_ESTIMATE_DONE, request);
    });
}

std::optional<SizeEstimate> CBackgroundEstimate::OnDone(intptr_t request) {
    if (request != m_nRequest || !m_bBusy) return std::nullopt;
    m_thread.join();
    m_bBusy = false;
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_result;
}
