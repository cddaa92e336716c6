// Running the built kelvara-cli and reading the GIFs it writes with tools we did not write.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace kelvara::test {

inline CommandResult RunCli(std::vector<std::string> args) {
    args.insert(args.begin(), BinaryDir() + "/kelvara-cli");
    return RunCommand(args);
}

// Counts of the GIF's blocks as giftext lists them.
struct GifBlocks {
    int images = 0;
    std::vector<int> delays;  // hundredths of a second, per graphic control block
    int localColourMaps = 0;
    bool looping = false;
    bool accepted = false;
};

inline GifBlocks ReadGifBlocks(const std::string& path) {
    GifBlocks blocks;
    const CommandResult r = RunCommand({GiftextPath(), path});
    blocks.accepted = r.exitCode == 0;
    for (size_t at = r.output.find("Image #"); at != std::string::npos;
         at = r.output.find("Image #", at + 1)) {
        ++blocks.images;
    }
    for (size_t at = r.output.find("Image Has Color Map"); at != std::string::npos;
         at = r.output.find("Image Has Color Map", at + 1)) {
        ++blocks.localColourMaps;
    }
    for (size_t at = r.output.find("DelayTime: "); at != std::string::npos;
         at = r.output.find("DelayTime: ", at + 1)) {
        blocks.delays.push_back(std::atoi(r.output.c_str() + at + 11));
    }
    blocks.looping = r.output.find("application block") != std::string::npos;
    return blocks;
}

}  // namespace kelvara::test
