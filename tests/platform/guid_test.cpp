// GUID texts: the format of fixed bytes, and new random ones.

#include "platform/guid.h"

#include <cstdint>
#include <regex>
#include <set>
#include <string>

#include "gtest/gtest.h"

namespace {

struct GuidCase {
    uint8_t bytes[16];
    const char* text;
};

TEST(GuidTest, FormatsTheFieldsOfAWindowsGuid) {
    // The first three fields are stored little-endian: bytes 00 01 02 03 print as 03020100 and 04
    // 05 as 0504, while the last eight bytes print in stored order. Letters are upper case except
    // in the third group, as 4e1f shows.
    const GuidCase cases[] = {
        {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
          0x0F},
         "{03020100-0504-0706-0809-0A0B0C0D0E0F}"},
        {{0xA2, 0x51, 0x0C, 0x8F, 0x7D, 0x3B, 0x1F, 0x4E, 0xA6, 0xC2, 0x0D, 0x9B, 0x7E, 0x4F, 0x1A,
          0x35},
         "{8F0C51A2-3B7D-4e1f-A6C2-0D9B7E4F1A35}"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF},
         "{FFFFFFFF-FFFF-ffff-FFFF-FFFFFFFFFFFF}"},
        {{0}, "{00000000-0000-0000-0000-000000000000}"},
    };
    for (const GuidCase& c : cases) {
        const std::string text = FormatGuid(c.bytes);
        EXPECT_EQ(text, c.text);
        // 32 hex digits, 4 hyphens and 2 braces.
        EXPECT_EQ(text.size(), 38u);
    }
}

TEST(GuidTest, NewGuidsAreVersionFourAndDiffer) {
    // Version 4 in the third group, the RFC 4122 variant (8, 9, a or b) in the fourth.
    const std::regex shape(
        R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9a-f]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        // Starting from a non-empty text shows that the call replaces it: appending would give 41
        // characters.
        std::string text = "old";
        ASSERT_TRUE(NewGuidText(text));
        EXPECT_EQ(text.size(), 38u);
        EXPECT_TRUE(std::regex_match(text, shape)) << text;
        seen.insert(text);
    }
    // The set drops duplicates, so one repeated GUID would leave 199.
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
