// The pictures of the main window's timeline: the picture at one time of the source (a handle
// being dragged, a time being typed) and the strip of small pictures along the whole video,
// each cell showing a picture from its own part of the video (see BuildStripCommand). Each
// comes from converter runs of its own in the background; the driver's thread is never held.
// Only the newest picture request counts: one asked for while another runs waits, and a newer
// one replaces it; a picture finished while a newer one waits is dropped, so the sink sees the
// latest time only (a handle being dragged does not replay the places it passed). Pictures of a
// source that is no longer the loaded one are dropped. Each picture's file lives only until the
// sink has seen it; none is left in the private folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "converter/redirect.h"
#include "pipeline/probe.h"
#include "platform/post_call.h"

// Receives the finished pictures, on the driver's thread. The file is removed once the call
// returns.
class ITimelinePictureSink {
  public:
    virtual ~ITimelinePictureSink() = default;
    // The latest picture asked for is done; `picturePath` is empty when the converter could not
    // make it.
    virtual void OnTimelinePicture(int32_t tenths, const std::string& picturePath) = 0;
    // Pictures of the strip asked for last, by cell (from 0). The first call for a strip starts
    // it afresh (`fresh`; the cells not given have no picture yet); later calls add cells.
    virtual void OnTimelineStrip(int count, bool fresh,
                                 const std::vector<std::pair<int, std::string>>& cells) = 0;
};

class CTimelinePictures {
  public:
    // The runners' ends come back through `post`, on the driver's thread, where the sink is
    // told. The pictures' files are written in `folder` (the private folder, with its trailing
    // '/').
    CTimelinePictures(std::string converterPath, const std::string& folder, const PostCall& post,
                      ITimelinePictureSink& sink);
    // Ends the converters that still run and removes the files.
    ~CTimelinePictures();
    CTimelinePictures(const CTimelinePictures&) = delete;
    CTimelinePictures& operator=(const CTimelinePictures&) = delete;

    // The source the pictures are taken from; an empty path stops everything. Pictures asked
    // for an earlier source are dropped.
    void SetSource(const SourceInfo& source);
    // The picture at `tenths`, `width` x `height` pixels.
    void RequestPicture(int32_t tenths, int width, int height);
    // The strip: `count` pictures of `width` x `height` side by side. The cells whose part of the
    // video starts with a key frame come first, quickly; the others follow.
    void RequestStrip(int count, int width, int height);
    // True while a picture or the strip is being made or waits.
    [[nodiscard]] bool Busy() const;
    // True while a picture is being made or waits: the one shown is out of date.
    [[nodiscard]] bool PictureBusy() const { return m_running || m_pending; }

  private:
    struct PictureRequest {
        int32_t m_nTenths = 0;
        int m_nWidth = 0;
        int m_nHeight = 0;
    };
    // Hands a runner's end to the driver's thread with the number of its run, so the end of a
    // run stopped early is not taken for that of the next one.
    class CForward : public IRedirectOwner {
      public:
        CForward(PostCall post, std::function<void(uint32_t, int32_t)> onDone)
            : m_post(std::move(post)), m_onDone(std::move(onDone)) {}
        void OnConverterDone(int32_t exitStatus) override;
        // A new run; gives its number.
        uint32_t NextRun() { return ++m_nRun; }
        uint32_t Run() const { return m_nRun; }

      private:
        PostCall m_post;
        std::function<void(uint32_t, int32_t)> m_onDone;
        std::atomic<uint32_t> m_nRun{0};
    };

    // The strip being made: its cells, and the runs of cells still to be filled.
    struct StripJob {
        int m_nCount = 0;
        int m_nWidth = 0;
        int m_nHeight = 0;
        std::vector<bool> m_filled;
        std::vector<StripRun> m_fillCalls;  // the runs of the fill call running
        bool m_bFresh = true;               // nothing told of it yet
    };

    void OnPictureDone(uint32_t run, int32_t exitStatus);
    void OnStripDone(uint32_t run, int32_t exitStatus);
    void StartPicture(const PictureRequest& request);
    // Starts the next call for the strip's cells without a picture; false when none is left.
    bool StartStripFill();
    void RemoveFiles() const;
    void RemoveStripFiles() const;

    std::string m_strConverterPath;
    std::string m_strPicturePath;
    std::string m_strFolder;
    std::string m_strStripPrefix;  // the strip's pictures: m_strFolder + name prefix
    ITimelinePictureSink& m_sink;
    SourceInfo m_source;
    CForward m_pictureForward;
    CForward m_stripForward;
    CRedirect m_pictureRunner;
    CRedirect m_stripRunner;
    std::optional<PictureRequest> m_running;
    std::optional<PictureRequest> m_pending;
    std::optional<StripJob> m_strip;  // while the strip is being made
};
