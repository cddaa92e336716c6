/*
 * Checks that numeric settings are read from and written to INI files by fixed rules, on files the
 * tests write byte by byte. Reads pass a default that differs from the expected value, which shows
 * whether a value was found or the default came back. Writes are judged by the whole file
 * afterwards, and listings of the folder show that no working file stays behind. The last test
 * ties both together for files that are too large or not regular files.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using kelvara::test::FolderNames;
using kelvara::test::InChild;
using kelvara::test::ReadText;
using kelvara::test::ScratchDir;
using kelvara::test::WriteText;

TEST(Profile, ReadsNumbersByTheProfileRules) {
    ScratchDir dir;
    const std::string path = dir.file("a.ini");
    // Mixes CR LF and LF line ends, padded names, a repeated key and a repeated section, since
    // settings files may have been edited by hand.
    WriteText(path,
              "; a comment\r\n"
              "[First]\r\n"
              "plain=12\r\n"
              "  spaced  =   34  \r\n"
              "text=abc\r\n"
              "tail=56xyz\r\n"
              "empty=\r\n"
              "negative=-5\r\n"
              "huge=99999999999999\r\n"
              "twice=1\r\n"
              "twice=2\r\n"
              "noequals\r\n"
              "[ Second ]\n"
              "plain=78\n"
              "[first]\n"
              "late=9\n");
    struct Case {
        const char* section;
        const char* key;
        int32_t expected;
    };
    // A key that is present but has no leading digits gives 0, while a missing key, a missing
    // section or a line without an equals sign gives the default. Digits are read up to the first
    // other character (56xyz is 56), a negative number becomes 0, and one too large stops at
    // INT32_MAX. The first match wins for keys and for sections alike: twice is 1, and late is not
    // found because it stands under the second [first].
    const std::vector<Case> cases = {
        {"First", "plain", 12},    {"FIRST", "PLAIN", 12},       {"First", "spaced", 34},
        {"First", "text", 0},      {"First", "tail", 56},        {"First", "empty", 0},
        {"First", "negative", 0},  {"First", "huge", INT32_MAX}, {"First", "twice", 1},
        {"First", "noequals", -1}, {"First", "missing", -1},     {"Second", "plain", 78},
        {"second", "PLAIN", 78},   {"Third", "plain", -1},       {"First", "late", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetPrivateProfileInt(c.section, c.key, -1, path), c.expected)
            << c.section << "/" << c.key;
    }
    EXPECT_EQ(GetPrivateProfileInt("First", "plain", -1, dir.file("none.ini")), -1);
    // A folder where the file should be reads like a missing file.
    EXPECT_EQ(GetPrivateProfileInt("First", "plain", -1, dir.path()), -1);
}

TEST(Profile, WritingCreatesFileAndSection) {
    ScratchDir dir;
    const std::string path = dir.file("new.ini");
    ASSERT_TRUE(WritePrivateProfileString("Option", "LoopGIF", "0", path));
    EXPECT_EQ(ReadText(path), "[Option]\r\nLoopGIF=0\r\n");
    ASSERT_TRUE(WritePrivateProfileString("Option", "SelectFrames", "1", path));
    ASSERT_TRUE(WritePrivateProfileString("Other", "x", "5", path));
    EXPECT_EQ(ReadText(path), "[Option]\r\nLoopGIF=0\r\nSelectFrames=1\r\n[Other]\r\nx=5\r\n");
    // The default is 1, so a 0 can only have come from the file.
    EXPECT_EQ(GetPrivateProfileInt("Option", "LoopGIF", 1, path), 0);
    EXPECT_EQ(GetPrivateProfileInt("Other", "x", 1, path), 5);
    // Nothing but the file is left in the folder.
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"new.ini"});
}

TEST(Profile, WritingKeepsEveryOtherLine) {
    struct Case {
        const char* name;
        const char* before;
        const char* section;
        const char* key;
        const char* after;
    };
    // Every case writes the value 0. A replaced line takes the caller's spelling of the key, so
    // loopgif becomes LoopGIF, while the section's heading stays as it was. A last line without a
    // line end is given one first, or the new section's heading would be joined to it.
    const std::vector<Case> cases = {
        {"value replaced in place, other sections and their same-named key kept",
         "[Top]\r\nLoopGIF=7\r\n\r\n[Option]\r\n; "
         "note\r\nA=1\r\nLoopGIF=1\r\nB=2\r\n[Tail]\r\nz=1\r\n",
         "Option", "LoopGIF",
         "[Top]\r\nLoopGIF=7\r\n\r\n[Option]\r\n; "
         "note\r\nA=1\r\nLoopGIF=0\r\nB=2\r\n[Tail]\r\nz=1\r\n"},
        {"LF file comes back with CR LF", "[Option]\nA=1\nLoopGIF=1\n[Tail]\nz=1\n", "Option",
         "LoopGIF", "[Option]\r\nA=1\r\nLoopGIF=0\r\n[Tail]\r\nz=1\r\n"},
        {"key matched without regard to case", "[option]\r\nloopgif=1\r\n", "Option", "LoopGIF",
         "[option]\r\nLoopGIF=0\r\n"},
        {"new key after the section's last line, before the blank line",
         "[Option]\r\nA=1\r\n\r\n[Tail]\r\nz=1\r\n", "Option", "LoopGIF",
         "[Option]\r\nA=1\r\nLoopGIF=0\r\n\r\n[Tail]\r\nz=1\r\n"},
        {"new key in an empty section", "[Option]\r\n[Tail]\r\n", "Option", "LoopGIF",
         "[Option]\r\nLoopGIF=0\r\n[Tail]\r\n"},
        {"new section at the end, last line without line end", "[Tail]\r\nz=1", "Option", "LoopGIF",
         "[Tail]\r\nz=1\r\n[Option]\r\nLoopGIF=0\r\n"},
        {"empty file", "", "Option", "LoopGIF", "[Option]\r\nLoopGIF=0\r\n"},
    };
    ScratchDir dir;
    const std::string path = dir.file("k.ini");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path, and this resets the file so that none depends on the one
        // before.
        WriteText(path, c.before);
        ASSERT_TRUE(WritePrivateProfileString(c.section, c.key, "0", path));
        EXPECT_EQ(ReadText(path), c.after);
    }
}

TEST(Profile, RefusedWritesLeaveNothingBehind) {
    ScratchDir dir;
    const std::string path = dir.file("k.ini");
    const std::string before = "[Option]\r\nLoopGIF=1\r\n";
    WriteText(path, before);
    // A line break in the value would end the line early and let the rest be read as a section of
    // its own.
    EXPECT_FALSE(WritePrivateProfileString("Option", "LoopGIF", "0\r\n[Evil]", path));
    EXPECT_FALSE(WritePrivateProfileString("Option", "Loop\nGIF", "0", path));
    EXPECT_FALSE(WritePrivateProfileString("Opt]\n[ion", "LoopGIF", "0", path));
    // An equals sign in the key would be read back as the key Loop with the value GIF=0.
    EXPECT_FALSE(WritePrivateProfileString("Option", "Loop=GIF", "0", path));
    EXPECT_EQ(ReadText(path), before);

    // No folder to write in; a folder in place of the file.
    EXPECT_FALSE(WritePrivateProfileString("Option", "LoopGIF", "0", dir.file("no/k.ini")));
    std::filesystem::create_directory(dir.file("folder.ini"));
    EXPECT_FALSE(WritePrivateProfileString("Option", "LoopGIF", "0", dir.file("folder.ini")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder.ini")));

    // The exact list shows that the failed writes left no working file, not even where the target
    // was a folder.
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"folder.ini", "k.ini"}));
}

TEST(Profile, OnlyARegularFileOfASettingsFileSizeIsRead) {
    ScratchDir dir;
    const std::string settings = "[Option]\r\nLoopGIF=0\r\n";
    // A comment before the settings pads the file to a given size.
    const auto sized = [&](size_t bytes) {
        // The 4 is the "; " in front and the CR LF after the padding. For 64 KiB that makes 65536
        // - 21 - 4 = 65511 letters, and the whole file is exactly 65536 bytes.
        return "; " + std::string(bytes - settings.size() - 4, 'x') + "\r\n" + settings;
    };
    struct Case {
        const char* name;  // also the file's name
        std::function<void(const std::string&)> make;
        int32_t read;  // LoopGIF as read, -1 for the default
    };
    // 65536 bytes is the largest size that is read; with one byte more the file counts as having
    // no settings, just like a FIFO or a device.
    const Case cases[] = {
        {"64 KiB file", [&](const std::string& p) { WriteText(p, sized(64 * 1024)); }, 0},
        {"larger file", [&](const std::string& p) { WriteText(p, sized(64 * 1024 + 1)); }, -1},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0600)); }, -1},
        {"link to dev-zero",
         [](const std::string& p) { ASSERT_EQ(0, symlink("/dev/zero", p.c_str())); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".ini");
        c.make(path);
        // In a child with an alarm: a FIFO opened for reading would wait for a writer forever.
        const int32_t expected = c.read;
        // If the read blocks, the alarm ends the child after 30 seconds, so the test fails instead
        // of hanging.
        EXPECT_EQ(0, InChild([&] {
                      alarm(30);
                      return GetPrivateProfileInt("Option", "LoopGIF", -1, path) == expected ? 0
                                                                                             : 1;
                  }));
        // Repeated in this process, where a failure prints the value that was read.
        EXPECT_EQ(c.read, GetPrivateProfileInt("Option", "LoopGIF", -1, path));
        // A write keeps a settings file's lines, and puts a fresh file in place of anything else.
        ASSERT_TRUE(WritePrivateProfileString("Option", "SelectFrames", "1", path));
        const std::string after = ReadText(path);
        if (c.read == 0) {
            // The added line, SelectFrames=1 with its CR LF, is 16 bytes long, so the padding must
            // have been kept in full.
            EXPECT_EQ(64u * 1024 + 16, after.size());
            EXPECT_EQ(settings + "SelectFrames=1\r\n", after.substr(after.find("[Option]")));
        } else {
            // Nothing of the old contents is carried over, so LoopGIF is gone from the larger file
            // as well.
            EXPECT_EQ("[Option]\r\nSelectFrames=1\r\n", after);
        }
    }
    // The write went to a path that linked to this device; it must have replaced the link and left
    // the device itself alone.
    struct stat zero {};
    ASSERT_EQ(0, stat("/dev/zero", &zero));
    EXPECT_TRUE(S_ISCHR(zero.st_mode));
    EXPECT_EQ((std::vector<std::string>{"64 KiB file.ini", "FIFO.ini", "larger file.ini",
                                        "link to dev-zero.ini"}),
              FolderNames(dir.path()));
}

}  // namespace
