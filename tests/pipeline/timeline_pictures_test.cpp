// The timeline's pictures with the real converter: the picture at a time and the strip arrive
// on the driver's thread, only the newest of the requests made while one runs is made and only
// the newest arrives, a new source drops what was asked for the old one, and no file is left.
#include "pipeline/timeline_pictures.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "imaging/io.h"
#include "imaging/read_image.h"
#include "test_support.h"

namespace {

using kelvara::test::ScratchDir;

// Queues the calls posted to it and makes them on the test's thread; records the pictures.
class CDriver : public ITimelinePictureSink {
  public:
    PostCall Post() {
        return [this](std::function<void()> call) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(std::move(call));
            m_posted.notify_all();
        };
    }
    void OnTimelinePicture(int32_t tenths, const std::string& path) override {
        pictures.emplace_back(tenths, SizeOf(path));
    }
    void OnTimelineStrip(int count, bool fresh,
                         const std::vector<std::pair<int, std::string>>& cells) override {
        if (fresh) strips.push_back({count, {}});
        for (const auto& [cell, path] : cells) strips.back().second[cell] = SizeOf(path);
    }

    // Makes the posted calls until `timeline` is idle.
    bool RunUntilIdle(CTimelinePictures& timeline) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (timeline.Busy()) {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_posted.wait_until(lock, deadline, [&] { return !m_queue.empty(); })) {
                return false;
            }
            const std::function<void()> call = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            call();
        }
        return true;
    }

    std::vector<std::pair<int32_t, std::pair<int, int>>> pictures;
    // Each strip's cell count and the size of the picture each cell got.
    std::vector<std::pair<int, std::map<int, std::pair<int, int>>>> strips;

  private:
    static std::pair<int, int> SizeOf(const std::string& path) {
        int width = 0, height = 0;
        std::unique_ptr<CISIO> source = is5_OpenFileSource(path);
        if (source && !is5_ReadImage(source.get(), &width, &height, 0, 0).empty()) {
            return {width, height};
        }
        return {0, 0};
    }

    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_queue;
};

class TimelinePictures : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_pClips = std::make_unique<ScratchDir>();
        kelvara::test::MakeClip(s_pClips->file("clip.mp4"), 3, 160, 120);
    }
    static void TearDownTestSuite() { s_pClips.reset(); }

    SourceInfo Source() const {
        SourceInfo source;
        source.m_strPath = s_pClips->file("clip.mp4");
        source.m_nTenths = 30;
        source.m_nWidth = 160;
        source.m_nHeight = 120;
        return source;
    }
    std::string Folder() const { return m_folder.path() + "/"; }
    bool FolderEmpty() const { return std::filesystem::is_empty(m_folder.path()); }

    static std::unique_ptr<ScratchDir> s_pClips;
    ScratchDir m_folder;
};

std::unique_ptr<ScratchDir> TimelinePictures::s_pClips;

TEST_F(TimelinePictures, NewestRequestWinsAndNothingIsLeft) {
    CDriver driver;
    CTimelinePictures timeline(kelvara::test::BinaryDir() + "/conv.dll", Folder(), driver.Post(),
                               driver);
    timeline.SetSource(Source());
    timeline.RequestStrip(8, 40, 30);
    timeline.RequestPicture(5, 80, 60);   // made, but stale by the time it is done
    timeline.RequestPicture(10, 80, 60);  // stale once the next one comes: never made
    timeline.RequestPicture(25, 64, 48);
    EXPECT_TRUE(timeline.PictureBusy());
    ASSERT_TRUE(driver.RunUntilIdle(timeline));
    EXPECT_FALSE(timeline.PictureBusy());
    const std::vector<std::pair<int32_t, std::pair<int, int>>> expected = {{25, {64, 48}}};
    EXPECT_EQ(driver.pictures, expected);

    // Alone, a picture arrives; one the converter cannot make arrives without a file.
    timeline.RequestPicture(12, 80, 60);
    ASSERT_TRUE(driver.RunUntilIdle(timeline));
    timeline.RequestPicture(12, 80, 60);
    timeline.RequestPicture(400, 80, 60);  // past the end: the converter writes nothing
    ASSERT_TRUE(driver.RunUntilIdle(timeline));
    const std::vector<std::pair<int32_t, std::pair<int, int>>> later = {
        {25, {64, 48}}, {12, {80, 60}}, {400, {0, 0}}};
    EXPECT_EQ(driver.pictures, later);
    // Every cell of the strip got a picture of its size, once.
    ASSERT_EQ(driver.strips.size(), size_t(1));
    EXPECT_EQ(driver.strips[0].first, 8);
    std::map<int, std::pair<int, int>> cells;
    for (int cell = 0; cell < 8; ++cell) cells[cell] = {40, 30};
    EXPECT_EQ(driver.strips[0].second, cells);
    EXPECT_TRUE(FolderEmpty());
}

TEST_F(TimelinePictures, ANewSourceDropsWhatWasAskedForTheOldOne) {
    CDriver driver;
    {
        CTimelinePictures timeline(kelvara::test::BinaryDir() + "/conv.dll", Folder(),
                                   driver.Post(), driver);
        timeline.SetSource(Source());
        timeline.RequestStrip(8, 40, 30);
        timeline.RequestPicture(5, 80, 60);
        timeline.RequestPicture(10, 80, 60);
        timeline.SetSource(SourceInfo());  // no video: nothing runs, nothing comes
        EXPECT_FALSE(timeline.Busy());
        timeline.RequestPicture(12, 80, 60);
        EXPECT_FALSE(timeline.Busy());
        EXPECT_TRUE(driver.RunUntilIdle(timeline));
        EXPECT_TRUE(driver.pictures.empty());
        EXPECT_TRUE(driver.strips.empty());

        // Going away while a picture is being made ends its converter and leaves no file.
        timeline.SetSource(Source());
        timeline.RequestPicture(20, 80, 60);
        EXPECT_TRUE(timeline.Busy());
    }
    EXPECT_TRUE(FolderEmpty());
    EXPECT_TRUE(driver.pictures.empty());
}

}  // namespace
