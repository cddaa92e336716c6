#include "pipeline/work_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "locked_folder.h"
#include "platform/guid.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using kelvara::test::CLockedFolder;
using kelvara::test::FileExists;
using kelvara::test::ReadText;
using kelvara::test::ScratchDir;
using kelvara::test::WriteText;

bool EntryExists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WorkFolder, NameAndPaths) {
    const std::string guid = "{8F0C51A2-3B7D-4e1f-A6C2-0D9B7E4F1A35}";
    const std::string folder = MakeWorkFolderName("/home/u/.cache/kelvara/", guid);
    EXPECT_EQ(folder, "/home/u/.cache/kelvara/{8F0C51A2-3B7D-4e1f-A6C2-0D9B7E4F1A35}");
    const RunPaths paths = MakeRunPaths(folder);
    EXPECT_EQ(paths.m_strWorkFolder, folder);
    EXPECT_EQ(paths.m_strFramePattern, folder + "/output-%d.jpg");
    EXPECT_EQ(paths.m_strFrameListPath, folder + "/framelist.txt");
}

TEST(WorkFolder, FramePathIsNeverAFormat) {
    const std::vector<std::tuple<std::string, int32_t, std::string>> cases = {
        {"/t/{G}/output-%d.jpg", 1, "/t/{G}/output-1.jpg"},
        {"/t/{G}/output-%d.jpg", 10, "/t/{G}/output-10.jpg"},
        {"/t/{G}", 7, "/t/{G}/output-7.jpg"},
        {"/t/a%d%s%n%%/output-%d.jpg", 3, "/t/a%d%s%n%%/output-3.jpg"},
        {"/t/a%d%s%n%%", 12, "/t/a%d%s%n%%/output-12.jpg"},
        {"/t/{G}/output-%d.jpg", 2147483647, "/t/{G}/output-2147483647.jpg"},
    };
    for (const auto& [folderOrPattern, number, expected] : cases) {
        EXPECT_EQ(FramePath(folderOrPattern, number), expected);
    }
}

TEST(WorkFolder, CreatedPrivateWithItsPaths) {
    ScratchDir dir;
    const std::string temp = dir.path() + "/";
    std::string guid;
    ASSERT_TRUE(NewGuidText(guid));
    RunPaths paths;
    ASSERT_TRUE(CreateWorkFolder(temp, guid, paths));
    EXPECT_EQ(paths.m_strWorkFolder, temp + guid);
    EXPECT_EQ(paths.m_strFramePattern, temp + guid + "/output-%d.jpg");
    EXPECT_EQ(paths.m_strFrameListPath, temp + guid + "/framelist.txt");
    struct stat info {};
    ASSERT_EQ(lstat(paths.m_strWorkFolder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // A second run gets a folder of its own; an existing folder is not taken over.
    std::string second;
    ASSERT_TRUE(NewGuidText(second));
    RunPaths secondPaths;
    ASSERT_TRUE(CreateWorkFolder(temp, second, secondPaths));
    EXPECT_NE(secondPaths.m_strWorkFolder, paths.m_strWorkFolder);
    RunPaths again;
    EXPECT_FALSE(CreateWorkFolder(temp, guid, again));
    EXPECT_TRUE(again.m_strWorkFolder.empty());
}

TEST(WorkFolder, RefusesNamesThatAreNotAFolderOfItsOwn) {
    ScratchDir dir;
    WriteText(dir.file("keep.txt"), "kept");
    for (const char* guid : {"", ".", "..", "a/b", "../x", "/"}) {
        RunPaths paths;
        EXPECT_FALSE(CreateWorkFolder(dir.path() + "/", guid, paths)) << '"' << guid << '"';
        EXPECT_TRUE(paths.m_strWorkFolder.empty());
    }
    RunPaths paths;
    EXPECT_FALSE(CreateWorkFolder("", "{8F0C51A2-3B7D-4e1f-A6C2-0D9B7E4F1A35}", paths));
    EXPECT_FALSE(CreateWorkFolder(dir.file("missing/"), "{G}", paths));
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"keep.txt"});
}

TEST(DeleteWorkFolder, RemovesFramesListAndNestedFolders) {
    ScratchDir dir;
    const std::string work = dir.file("{G}");
    fs::create_directories(work + "/sub/deeper/deepest");
    for (int k = 1; k <= 5; ++k) {
        WriteText(FramePath(work, k), "jpeg");
    }
    WriteText(work + "/framelist.txt", "list\r\n");
    WriteText(work + "/.hidden", "x");
    WriteText(work + "/sub/a.txt", "a");
    WriteText(work + "/sub/deeper/deepest/b.txt", "b");
    fs::create_directory(work + "/empty");
    EXPECT_TRUE(DeleteWorkFolder(work));
    EXPECT_FALSE(EntryExists(work));
}

TEST(DeleteWorkFolder, LongPathsAreNoProblem) {
    ScratchDir dir;
    const std::string work = dir.file("{G}");
    std::string deep = work;
    const std::string longName(120, 'n');
    for (int level = 0; level < 6; ++level) {
        deep += "/" + longName;
    }
    fs::create_directories(deep);
    WriteText(deep + "/" + std::string(200, 'f'), "x");
    ASSERT_GT(deep.size(), 600u);
    EXPECT_TRUE(DeleteWorkFolder(work));
    EXPECT_FALSE(EntryExists(work));
}

TEST(DeleteWorkFolder, LinksAreRemovedNotFollowed) {
    ScratchDir dir;
    const std::string outside = dir.file("outside");
    fs::create_directory(outside);
    WriteText(outside + "/precious.txt", "precious");
    const std::string work = dir.file("{G}");
    fs::create_directories(work + "/sub");
    fs::create_directory_symlink(outside, work + "/link-to-folder");
    fs::create_directory_symlink(outside, work + "/sub/link-to-folder");
    fs::create_symlink(outside + "/precious.txt", work + "/link-to-file");
    fs::create_symlink(dir.file("nowhere"), work + "/dangling");
    fs::create_directory_symlink("..", work + "/up");

    EXPECT_TRUE(DeleteWorkFolder(work));
    EXPECT_FALSE(EntryExists(work));
    EXPECT_EQ(ReadText(outside + "/precious.txt"), "precious");
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"outside"});
}

TEST(DeleteWorkFolder, AFolderThatIsALinkIsNotFollowed) {
    ScratchDir dir;
    const std::string outside = dir.file("outside");
    fs::create_directory(outside);
    WriteText(outside + "/precious.txt", "precious");
    fs::create_directory_symlink(outside, dir.file("{G}"));
    EXPECT_FALSE(DeleteWorkFolder(dir.file("{G}")));
    EXPECT_EQ(ReadText(outside + "/precious.txt"), "precious");
}

TEST(DeleteWorkFolder, WhatCannotGoStaysAndTheRestIsRemoved) {
    ScratchDir dir;
    const std::string work = dir.file("{G}");
    fs::create_directories(work + "/locked");
    fs::create_directories(work + "/sub");
    for (int k = 1; k <= 3; ++k) {
        WriteText(FramePath(work, k), "jpeg");
    }
    WriteText(work + "/sub/a.txt", "a");
    WriteText(work + "/locked/held.jpg", "held");
    {
        CLockedFolder lock(work + "/locked");
        if (!lock.Locked()) {
            GTEST_SKIP() << "this file system cannot lock a folder";
        }
        EXPECT_FALSE(DeleteWorkFolder(work));
        EXPECT_EQ(FolderNames(work), std::vector<std::string>{"locked"});
        EXPECT_TRUE(FileExists(work + "/locked/held.jpg"));
    }
    // Once the file can go, the folder goes too.
    EXPECT_TRUE(DeleteWorkFolder(work));
    EXPECT_FALSE(EntryExists(work));
}

TEST(DeleteWorkFolder, NothingToRemove) {
    ScratchDir dir;
    EXPECT_FALSE(DeleteWorkFolder(""));
    EXPECT_FALSE(DeleteWorkFolder(dir.file("missing")));
    WriteText(dir.file("file"), "x");
    EXPECT_FALSE(DeleteWorkFolder(dir.file("file")));
    EXPECT_TRUE(FileExists(dir.file("file")));
}

}  // namespace
