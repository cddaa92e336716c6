// The size a GIF will have, estimated before it is made: a few frames spread over the stretch
// are extracted the way the run extracts them, reduced and compressed with the run's encoder
// settings, and the size of those frames is scaled to the number of frames the run will take.
// Every frame is compressed on its own (no frame is drawn from the one before), so the mean
// size of well spread frames carries over to the whole GIF.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "converter/redirect.h"
#include "pipeline/probe.h"
#include "pipeline/settings.h"

struct SizeEstimate {
    bool m_bOk = false;
    int64_t m_nBytes = 0;     // the GIF's estimated size
    int32_t m_nFrames = 0;    // frames of the run
    int32_t m_nSamples = 0;   // frames extracted and compressed for the estimate
    std::string m_strReason;  // without m_bOk: why there is no estimate
};

// The estimate for converting `source` with `settings` (the stretch, size, grab and play
// rates, loop and both quality switches). Runs the converter (one seeking call per sample) in
// a work folder of its own under `tempFolder`, which is removed before it returns; blocks the
// calling thread. `stopped` (asked between steps; empty: never) ends it early, with no estimate.
[[nodiscard]] SizeEstimate EstimateGifSize(const std::string& converterPath,
                                           const std::string& tempFolder, const SourceInfo& source,
                                           const ConversionSettings& settings,
                                           const std::function<bool()>& stopped = {});

// "Estimated size: about 3.4 MB" (kB below a megabyte; decimal units, as file managers show).
std::string EstimateLabel(int64_t bytes);

// Makes one estimate at a time on a thread of its own; a new request stops the one running,
// whose result is dropped. The end is posted to `pump` as WM_ESTIMATE_DONE with the request's
// number; the driver then takes the result on its own thread.
class CBackgroundEstimate {
  public:
    CBackgroundEstimate(std::string converterPath, std::string tempFolder, IRedirectOwner& pump);
    // Stops the estimate running and waits for its thread.
    ~CBackgroundEstimate();
    CBackgroundEstimate(const CBackgroundEstimate&) = delete;
    CBackgroundEstimate& operator=(const CBackgroundEstimate&) = delete;

    void Start(const SourceInfo& source, const ConversionSettings& settings);
    void Stop();
    bool Busy() const { return m_bBusy; }
    // The result of the request WM_ESTIMATE_DONE names, when it is the latest; nothing else.
    [[nodiscard]] std::optional<SizeEstimate> OnDone(intptr_t request);

  private:
    std::string m_strConverterPath;
    std::string m_strTempFolder;
    IRedirectOwner& m_pump;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;
    SizeEstimate m_result;  // guarded by m_mutex
    intptr_t m_nRequest = 0;
    bool m_bBusy = false;
};
