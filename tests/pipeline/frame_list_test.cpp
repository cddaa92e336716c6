/*
 * Follows the list of frames from the files on disk to the user's final choice.
 * WriteFirstFrameList looks for numbered frame files and writes their paths in playing order, and
 * ReadFrameList reads such a list back. CFrameSelection then holds the entries in memory:
 * selecting, removing and resetting change that copy, and the file changes when Commit is called.
 * Removal and Commit return an optional message, so an empty result means success. Tests of the
 * rules alone use paths that need not exist, while those that check the list work in a scratch
 * folder.
 */
#include "pipeline/frame_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "locked_folder.h"
#include "pipeline/work_folder.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using kelvara::test::CLockedFolder;
using kelvara::test::FileExists;
using kelvara::test::ReadText;
using kelvara::test::ScratchDir;
using kelvara::test::WriteText;

// A work folder with frame files of the given numbers (their contents do not matter here).
struct FrameFolder {
    // Must stay declared before the paths, which are built from it: members are initialised in the
    // order of their declaration.
    ScratchDir dir;
    RunPaths paths = MakeRunPaths(dir.path());

    explicit FrameFolder(const std::vector<int32_t>& frames) {
        for (const int32_t k : frames) {
            WriteText(FramePath(paths.m_strFramePattern, k), "jpeg " + std::to_string(k));
        }
    }

    // The list text that names these frames.
    std::string ListOf(const std::vector<int32_t>& frames) const {
        // Builds the expected text by hand rather than through FramePath, so a mistake in the
        // pattern would show as a difference.
        std::string text;
        for (const int32_t k : frames) {
            text += dir.path() + "/output-" + std::to_string(k) + ".jpg\r\n";
        }
        return text;
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        // A folder is read in no particular order, so the names are sorted to be comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Both ends are included; a last number below the first gives an empty list.
std::vector<int32_t> Range(int32_t first, int32_t last) {
    std::vector<int32_t> numbers;
    for (int32_t k = first; k <= last; ++k) {
        numbers.push_back(k);
    }
    return numbers;
}

TEST(FirstFrameList, ListsFramesUpToTheFirstGap) {
    struct Case {
        const char* name;
        std::vector<int32_t> files;
        std::vector<int32_t> listed;
    };
    // Frames are looked up by number from 1 and the first missing one ends the list, so with 1 to
    // 5 and 7 on disk frame 7 is left out, and without frame 1 nothing is listed. The case of 12
    // frames guards against sorting by name, which would put 10 before 2.
    const std::vector<Case> cases = {
        {"1 to 5 and 7", {1, 2, 3, 4, 5, 7}, Range(1, 5)},
        {"none", {}, {}},
        {"only frame 1", {1}, {1}},
        {"no frame 1", {2, 3}, {}},
        {"two frames", {1, 2}, {1, 2}},
        {"past 9, in number order", Range(1, 12), Range(1, 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameFolder run(c.files);
        const FrameListWrite write =
            WriteFirstFrameList(run.paths.m_strFramePattern, run.paths.m_strFrameListPath);
        EXPECT_FALSE(write.m_failure.has_value());
        EXPECT_EQ(write.m_nCount, static_cast<int32_t>(c.listed.size()));
        // CR LF after every line, the last one included, and nothing else.
        EXPECT_EQ(ReadText(run.paths.m_strFrameListPath), run.ListOf(c.listed));
        const std::optional<std::vector<std::string>> read =
            ReadFrameList(run.paths.m_strFrameListPath);
        ASSERT_TRUE(read.has_value());
        ASSERT_EQ(read->size(), c.listed.size());
        for (size_t i = 0; i < c.listed.size(); ++i) {
            EXPECT_EQ((*read)[i], FramePath(run.paths.m_strFramePattern, c.listed[i]));
        }
        // No temporary file is left beside the list.
        const std::vector<std::string> names = run.Names();
        EXPECT_EQ(std::count(names.begin(), names.end(), "framelist.txt"), 1);
        // Holds for a folder without frames as well: an empty list file is still written.
        EXPECT_EQ(names.size(), c.files.size() + 1);
    }
}

// The list holds the frames in the order they play, from the frames found: a bounce names each
// frame between the first and the last twice; the selection starts from that order, lets one
// entry of a frame go while the other stays, and Reset brings the order back.
TEST(FirstFrameList, ListsTheFramesInTheOrderTheyPlay) {
    FrameFolder run(Range(1, 5));
    // Five frames there and three back make 8 entries: the turning point 5 and the starting frame
    // 1 are named once, so neither plays twice in a row when the GIF repeats.
    std::vector<int32_t> bounce = {1, 2, 3, 4, 5, 4, 3, 2};
    int32_t offered = 0;
    // The function passed in is given the number of frames found and answers with the order to
    // write, so the order can depend on what was really grabbed.
    const FrameListWrite write = WriteFirstFrameList(
        run.paths.m_strFramePattern, run.paths.m_strFrameListPath, [&](int32_t found) {
            offered = found;
            return bounce;
        });
    EXPECT_EQ(offered, 5);
    // The files found and the entries written are counted apart, since a bounce makes the second
    // number larger.
    EXPECT_EQ(write.m_nFound, 5);
    EXPECT_EQ(write.m_nCount, 8);
    EXPECT_EQ(write.m_order, bounce);
    EXPECT_EQ(ReadText(run.paths.m_strFrameListPath), run.ListOf(bounce));

    CFrameSelection selection(run.paths.m_strFramePattern, run.paths.m_strFrameListPath, bounce);
    EXPECT_EQ(selection.CountLine(), "Frame list (8 remained / 8 total)");
    EXPECT_EQ(selection.EntryTexts(),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "4", "3", "2"}));
    ASSERT_TRUE(selection.Select(5));  // the way back's 4
    // False is the good outcome here: there is no refusal.
    EXPECT_FALSE(selection.Remove());
    EXPECT_EQ(selection.Frames(), (std::vector<int32_t>{1, 2, 3, 4, 5, 3, 2}));
    // Index 5 stays current and now holds the entry that followed, frame 3 on the way back.
    EXPECT_EQ(selection.CurrentFramePath(), FramePath(run.paths.m_strFramePattern, 3));
    EXPECT_FALSE(selection.Commit());
    EXPECT_EQ(ReadText(run.paths.m_strFrameListPath), run.ListOf({1, 2, 3, 4, 5, 3, 2}));
    // Goes back to the bounce given at the start, not to the list that was just committed.
    selection.Reset();
    EXPECT_EQ(selection.Frames(), bounce);
    EXPECT_EQ(selection.CurrentIndex(), 0);
}

TEST(FirstFrameList, AFolderCountsAsAFrame) {
    FrameFolder run({1});
    // The name alone decides whether a frame is there; what kind of entry it is does not matter
    // when listing.
    fs::create_directory(FramePath(run.paths.m_strFramePattern, 2));
    EXPECT_EQ(
        WriteFirstFrameList(run.paths.m_strFramePattern, run.paths.m_strFrameListPath).m_nCount, 2);
}

TEST(FirstFrameList, OldListIsReplaced) {
    FrameFolder run({1, 2, 3});
    // The old list is far longer than its three-line successor, so writing over it without cutting
    // it off would leave old text at the end.
    WriteText(run.paths.m_strFrameListPath, std::string(5000, 'x') + "\r\nold line\r\n");
    const FrameListWrite write =
        WriteFirstFrameList(run.paths.m_strFramePattern, run.paths.m_strFrameListPath);
    EXPECT_EQ(write.m_nCount, 3);
    EXPECT_EQ(ReadText(run.paths.m_strFrameListPath), run.ListOf({1, 2, 3}));
}

TEST(FirstFrameList, UnwritableListIsAFailureNamingTheFile) {
    FrameFolder run({1, 2});
    // The folder "gone" does not exist, so the list cannot be created.
    const std::string listPath = run.dir.file("gone/framelist.txt");
    const FrameListWrite write = WriteFirstFrameList(run.paths.m_strFramePattern, listPath);
    ASSERT_TRUE(write.m_failure.has_value());
    EXPECT_EQ(write.m_nCount, 0);
    EXPECT_NE(write.m_failure->m_strText.find(listPath), std::string::npos);
    EXPECT_EQ(write.m_failure->m_strCaption, "Error");

    // An old list that can be neither removed nor replaced: a failure, not the old count.
    WriteText(run.paths.m_strFrameListPath, run.ListOf({1}));
    {
        // The lock lasts to the end of this block.
        CLockedFolder lock(run.dir.path());
        if (!lock.Locked()) {
            GTEST_SKIP() << "this file system cannot lock a folder";
        }
        const FrameListWrite locked =
            WriteFirstFrameList(run.paths.m_strFramePattern, run.paths.m_strFrameListPath);
        EXPECT_TRUE(locked.m_failure.has_value());
        EXPECT_EQ(locked.m_nCount, 0);
    }
    // After the failed write the folder holds the old list and the two frames, with no temporary
    // file.
    EXPECT_EQ(run.Names(),
              (std::vector<std::string>{"framelist.txt", "output-1.jpg", "output-2.jpg"}));
}

TEST(ReadFrameList, LinesOfAnyEndAndLength) {
    ScratchDir dir;
    const std::string path = dir.file("framelist.txt");
    // More than 100000 characters, to catch a reader that cuts lines at a fixed buffer size.
    const std::string longPath = "/t/" + std::string(100000, 'p') + "/output-1.jpg";
    struct Case {
        const char* name;
        std::string contents;
        std::vector<std::string> lines;
    };
    // A line end closes a line and does not open another, so two ended lines give two entries,
    // while an empty line in the middle stays as an empty entry. Only the line end is taken off:
    // blanks at either side and percent signs are kept.
    const std::vector<Case> cases = {
        {"CR LF", "/a/output-1.jpg\r\n/a/output-2.jpg\r\n", {"/a/output-1.jpg", "/a/output-2.jpg"}},
        {"LF", "/a/output-1.jpg\n/a/output-2.jpg\n", {"/a/output-1.jpg", "/a/output-2.jpg"}},
        {"last line without an end", "/a/1\r\n/a/2", {"/a/1", "/a/2"}},
        {"an empty line stays a line", "/a/1\r\n\r\n/a/3\r\n", {"/a/1", "", "/a/3"}},
        {"empty file", "", {}},
        {"a very long line", longPath + "\r\n/a/2\r\n", {longPath, "/a/2"}},
        {"blanks and % are part of the path", " /a b/%d%s.jpg \r\n", {" /a b/%d%s.jpg "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(path, c.contents);
        const std::optional<std::vector<std::string>> read = ReadFrameList(path);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, c.lines);
    }
    // A list that cannot be read gives no value, which differs from the empty list that an empty
    // file gives.
    EXPECT_FALSE(ReadFrameList(dir.file("missing.txt")).has_value());
    EXPECT_FALSE(ReadFrameList(dir.path()).has_value());
}

struct SelectionCase {
    const char* name;
    int32_t total;
    // Each index counts in the list as the removals before it left it.
    std::vector<int32_t> removeAt;  // Select(index) then Remove(), in turn
    std::vector<int32_t> frames;
    // An index into the frames left, not a frame number.
    int32_t current;
};

TEST(FrameSelection, RemovalRules) {
    // After a removal the index stays where it was, unless it is now past the end, when it moves
    // to the last entry. For "frames 2 and 4", removing index 1 leaves 1, 3, 4, 5; index 2 is then
    // frame 4, and removing it leaves 1, 3, 5 with frame 5 current.
    const std::vector<SelectionCase> cases = {
        {"nothing removed", 5, {}, Range(1, 5), 0},
        {"middle entry: the next frame takes its index", 5, {2}, {1, 2, 4, 5}, 2},
        {"first entry", 5, {0}, {2, 3, 4, 5}, 0},
        {"last entry: the new last one is current", 5, {4}, {1, 2, 3, 4}, 3},
        {"frames 2 and 4", 5, {1, 2}, {1, 3, 5}, 2},
        {"down to one", 3, {0, 0}, {3}, 0},
        {"from the end down to one", 3, {2, 1}, {1}, 0},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Given a number instead of an order, the selection starts with the frames 1 to that
        // number.
        CFrameSelection selection("/w/output-%d.jpg", "/w/framelist.txt", c.total);
        for (const int32_t index : c.removeAt) {
            ASSERT_TRUE(selection.Select(index));
            ASSERT_FALSE(selection.Remove().has_value());
        }
        EXPECT_EQ(selection.Frames(), c.frames);
        EXPECT_EQ(selection.CurrentIndex(), c.current);
        EXPECT_EQ(selection.Remaining(), static_cast<int32_t>(c.frames.size()));
        EXPECT_EQ(selection.Total(), c.total);
        EXPECT_EQ(selection.CurrentFramePath(),
                  "/w/output-" + std::to_string(c.frames[c.current]) + ".jpg");
    }
}

TEST(FrameSelection, TheLastFrameCannotBeRemoved) {
    CFrameSelection selection("/w/output-%d.jpg", "/w/framelist.txt", 2);
    // A new selection starts at index 0, so this takes frame 1 away and leaves frame 2 as the only
    // one.
    ASSERT_FALSE(selection.Remove().has_value());
    const std::optional<UserMessage> refusal = selection.Remove();
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->m_strText, "At least 1 frame must be left!");
    EXPECT_EQ(refusal->m_strCaption, "Warning");
    EXPECT_EQ(selection.Frames(), std::vector<int32_t>{2});
    EXPECT_EQ(selection.CurrentIndex(), 0);
    EXPECT_EQ(selection.CountLine(), "Frame list (1 remained / 2 total)");
}

TEST(FrameSelection, SelectOutsideTheListChangesNothing) {
    CFrameSelection selection("/w/output-%d.jpg", "/w/framelist.txt", 3);
    ASSERT_TRUE(selection.Select(2));
    // Three entries have the indices 0 to 2, so 3 is the first one too many.
    for (const int32_t index : {-1, 3, 100}) {
        EXPECT_FALSE(selection.Select(index)) << index;
        EXPECT_EQ(selection.CurrentIndex(), 2);
    }
    // Index 2 was valid until this removal leaves two entries, so the bounds follow the current
    // list and not the total.
    ASSERT_FALSE(selection.Remove().has_value());
    EXPECT_FALSE(selection.Select(2));
}

TEST(FrameSelection, ResetBringsEveryFrameBack) {
    CFrameSelection selection("/w/output-%d.jpg", "/w/framelist.txt", 5);
    EXPECT_EQ(selection.CountLine(), "Frame list (5 remained / 5 total)");
    ASSERT_TRUE(selection.Select(3));
    // Index 3 is frame 4. Once it is gone frame 5 takes the index, and the second call removes
    // that one, which leaves 1, 2 and 3.
    ASSERT_FALSE(selection.Remove().has_value());
    ASSERT_FALSE(selection.Remove().has_value());
    EXPECT_EQ(selection.CountLine(), "Frame list (3 remained / 5 total)");
    selection.Reset();
    EXPECT_EQ(selection.Frames(), Range(1, 5));
    EXPECT_EQ(selection.CurrentIndex(), 0);
    EXPECT_EQ(selection.CountLine(), "Frame list (5 remained / 5 total)");
    EXPECT_EQ(selection.CurrentFramePath(), "/w/output-1.jpg");
}

TEST(FrameSelection, EntriesReadAsFrameNumbers) {
    // Twelve frames reach two digits, where an index and the frame number it stands for are easily
    // mixed up.
    CFrameSelection selection("/w/output-%d.jpg", "/w/framelist.txt", 12);
    const std::vector<std::string> texts = selection.EntryTexts();
    ASSERT_EQ(texts.size(), 12u);
    EXPECT_EQ(texts[0], "1");
    EXPECT_EQ(texts[9], "10");
    EXPECT_EQ(texts[11], "12");
    ASSERT_TRUE(selection.Select(9));
    EXPECT_EQ(selection.CurrentFramePath(), "/w/output-10.jpg");
    ASSERT_TRUE(selection.Select(0));
    ASSERT_FALSE(selection.Remove().has_value());
    // The entries keep the numbers of their frames after a removal and are not counted anew from
    // 1.
    EXPECT_EQ(selection.EntryTexts().front(), "2");
    EXPECT_EQ(selection.EntryTexts().back(), "12");
}

TEST(FrameSelection, SeveralEntriesRemovedAtOnce) {
    struct Case {
        const char* name;
        int32_t total;
        std::vector<int32_t> indices;  // as a multi-selection gives them: any order, repeats
        std::vector<int32_t> framesLeft;
        int32_t current;
        bool refused;
    };
    // All indices refer to the list before the call, and a repeated one counts once: 6, 1, 6, 3 of
    // eight entries take out frames 7, 2 and 4. The lowest removed index becomes current, or the
    // last entry if that index is past the end: removing 4 and 5 of six makes 3 current. It is all
    // or nothing, so one index out of range leaves the valid ones in place too.
    const Case cases[] = {
        {"a block in the middle", 8, {2, 3, 4}, {1, 2, 6, 7, 8}, 2, false},
        {"scattered, out of order, repeated", 8, {6, 1, 6, 3}, {1, 3, 5, 6, 8}, 1, false},
        {"the tail: the new last is current", 6, {4, 5}, {1, 2, 3, 4}, 3, false},
        {"all but one", 4, {0, 1, 3}, {3}, 0, false},
        {"every entry: refused", 4, {0, 1, 2, 3}, {1, 2, 3, 4}, 0, true},
        {"the only entry: refused", 1, {0}, {1}, 0, true},
        {"an index past the end: nothing", 5, {1, 5}, {1, 2, 3, 4, 5}, 0, false},
        {"a negative index: nothing", 5, {-1, 2}, {1, 2, 3, 4, 5}, 0, false},
        {"no index: nothing", 5, {}, {1, 2, 3, 4, 5}, 0, false},
    };
    for (const Case& c : cases) {
        CFrameSelection selection("/w/output-%d.jpg", "/w/framelist.txt", c.total);
        const std::optional<UserMessage> refusal = selection.RemoveEntries(c.indices);
        // An index out of range is ignored without a message; a refusal comes from trying to
        // remove every entry.
        EXPECT_EQ(refusal.has_value(), c.refused) << c.name;
        if (refusal) {
            EXPECT_EQ(refusal->m_strText, "At least 1 frame must be left!") << c.name;
            EXPECT_EQ(refusal->m_strCaption, "Warning") << c.name;
        }
        EXPECT_EQ(selection.Frames(), c.framesLeft) << c.name;
        EXPECT_EQ(selection.CurrentIndex(), c.current) << c.name;
    }
}

TEST(FrameSelection, FrameTimesInTheStretch) {
    struct Case {
        int32_t frame, grabRate;
        double seconds;
    };
    // Frame 1 lies at the start of the stretch, so the time is the number less one, divided by the
    // grab rate: frame 4 at 3 a second is at 3 / 3 = 1 second. A rate of 0 gives 0 instead of a
    // division by zero.
    const Case cases[] = {{1, 10, 0.0}, {2, 10, 0.1}, {11, 10, 1.0},
                          {4, 3, 1.0},  {3, 1, 2.0},  {5, 0, 0.0}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(CFrameSelection::FrameSeconds(c.frame, c.grabRate), c.seconds)
            << "frame " << c.frame << " at " << c.grabRate;
    }
}

TEST(FrameSelection, CommitRewritesTheListSkipLeavesIt) {
    FrameFolder run(Range(1, 5));
    ASSERT_EQ(
        WriteFirstFrameList(run.paths.m_strFramePattern, run.paths.m_strFrameListPath).m_nCount, 5);
    CFrameSelection selection(run.paths.m_strFramePattern, run.paths.m_strFrameListPath, 5);
    // Index 1 is frame 2; with it gone, index 2 is frame 4. That leaves 1, 3 and 5 for the commit
    // below.
    ASSERT_TRUE(selection.Select(1));
    ASSERT_FALSE(selection.Remove().has_value());
    ASSERT_TRUE(selection.Select(2));
    ASSERT_FALSE(selection.Remove().has_value());

    // Skip: nothing is written.
    EXPECT_EQ(ReadText(run.paths.m_strFrameListPath), run.ListOf(Range(1, 5)));

    ASSERT_FALSE(selection.Commit().has_value());
    EXPECT_EQ(ReadText(run.paths.m_strFrameListPath), run.ListOf({1, 3, 5}));
    // Removed frames' files stay; no temporary file is left.
    EXPECT_EQ(run.Names(),
              (std::vector<std::string>{"framelist.txt", "output-1.jpg", "output-2.jpg",
                                        "output-3.jpg", "output-4.jpg", "output-5.jpg"}));
}

TEST(FrameSelection, FailedCommitNamesTheFileAndKeepsTheList) {
    FrameFolder run(Range(1, 3));
    ASSERT_EQ(
        WriteFirstFrameList(run.paths.m_strFramePattern, run.paths.m_strFrameListPath).m_nCount, 3);
    CFrameSelection selection(run.paths.m_strFramePattern, run.paths.m_strFrameListPath, 3);
    // Something must be removed first, so that the list to commit differs from the one on disk.
    ASSERT_FALSE(selection.Remove().has_value());
    {
        // The lock is confined to this block, because the second Commit below needs the folder
        // writable again.
        CLockedFolder lock(run.dir.path());
        if (!lock.Locked()) {
            GTEST_SKIP() << "this file system cannot lock a folder";
        }
        const std::optional<UserMessage> failure = selection.Commit();
        ASSERT_TRUE(failure.has_value());
        EXPECT_NE(failure->m_strText.find(run.paths.m_strFrameListPath), std::string::npos);
        EXPECT_EQ(failure->m_strCaption, "Error");
    }
    // The first list is whole, so Skip still encodes every frame; OK may be tried again.
    EXPECT_EQ(ReadText(run.paths.m_strFrameListPath), run.ListOf(Range(1, 3)));
    // The failed attempt did not lose the selection: the same frames, 2 and 3, are written now.
    ASSERT_FALSE(selection.Commit().has_value());
    EXPECT_EQ(ReadText(run.paths.m_strFrameListPath), run.ListOf({2, 3}));
}

}  // namespace
