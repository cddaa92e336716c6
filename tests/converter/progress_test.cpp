// Parsing one chunk of the converter's standard error for its progress report.

#include <optional>
#include <string>

#include "converter/redirect.h"
#include "gtest/gtest.h"

namespace {

struct ProgressCase {
    std::string chunk;
    std::optional<int32_t> seconds;
};

TEST(ProgressChunkTest, FirstWellFormedReportOfTheChunkCounts) {
    using namespace std::string_literals;
    const ProgressCase cases[] = {
        {"frame=   48 fps=0.0 q=2.0 size=N/A time=00:00:04.80 bitrate=N/A speed=9.6x\r", 4},
        {"time=01:02:03.99", 3723},
        {"time=23:59:59.00", 86399},
        // two reports in one chunk: only the first counts
        {"time=00:01:05.00 bitrate=N/A\rframe= 9 time=00:02:00.00", 65},
        // a report split across chunks yields nothing from either part
        {std::string(505, 'x') + "time=00", std::nullopt},
        {":00:07.00 bitrate=N/A", std::nullopt},
        {"time=00:00:07", std::nullopt},
        // plain seconds with a fraction, or anything else without "HH:MM:SS."
        {"time=4.80", std::nullopt},
        {"time=123.45 bitrate", std::nullopt},
        {"time=N/A bitrate=N/A", std::nullopt},
        {"time=100:00:00.00", std::nullopt},
        {"time=00:00:05,00", std::nullopt},
        {"frame= 1 fps=0.0", std::nullopt},
        {"", std::nullopt},
        // a malformed first report hides a good second one
        {"time=4.80 time=00:00:09.00", std::nullopt},
        // the chunk ends at its first NUL byte
        {"abc\0time=00:00:04.80"s, std::nullopt},
        {"time=00:00:04.80\0garbage"s, 4},
        // each pair is read by its leading digits
        {"time=0a:1b:2c.00", 62},
        {"time=ab:cd:ef.00", 0},
        {"time= 1:00:05.00", 5},
        {"time=-1:00:05.00", 5},
    };
    for (const ProgressCase& c : cases) {
        EXPECT_EQ(ParseProgressChunk(c.chunk), c.seconds) << c.chunk;
    }
}

}  // namespace
