/*
 * Checks the life of a run's work folder on real files in scratch folders: its naming, its
 * creation, its removal and the clearing of what ended runs left behind. A folder left over is
 * told from a live one by whether its lock is held, a left-over file by whether the process named
 * in it still runs. Deletion goes down through the whole tree but treats links as plain entries,
 * so nothing outside may change. Many tests compare the complete list of names that remain, which
 * catches both what should have gone and what should have stayed.
 */
#include "pipeline/work_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "locked_folder.h"
#include "platform/guid.h"
#include "platform/paths.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using kelvara::test::CLockedFolder;
using kelvara::test::FileExists;
using kelvara::test::FolderNames;
using kelvara::test::ReadText;
using kelvara::test::ScratchDir;
using kelvara::test::WriteText;

// lstat looks at the entry itself, so a link whose target is missing still counts as present. A
// check that follows links would miss such a leftover.
bool EntryExists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// The base path comes with its trailing slash and the name is simply appended. The frame pattern
// keeps its %d for a number to be filled in later.
TEST(WorkFolder, NameAndPaths) {
    const std::string guid = "{8F0C51A2-3B7D-4e1f-A6C2-0D9B7E4F1A35}";
    const std::string folder = MakeWorkFolderName("/home/u/.cache/kelvara/", guid);
    EXPECT_EQ(folder, "/home/u/.cache/kelvara/{8F0C51A2-3B7D-4e1f-A6C2-0D9B7E4F1A35}");
    const RunPaths paths = MakeRunPaths(folder);
    EXPECT_EQ(paths.m_strWorkFolder, folder);
    EXPECT_EQ(paths.m_strFramePattern, folder + "/output-%d.jpg");
    EXPECT_EQ(paths.m_strFrameListPath, folder + "/framelist.txt");
}

// Takes either a folder or a full pattern and fills in only the number of the file name. Percent
// signs in the folder part must survive: "/t/a%d%s%n%%" with 12 gives
// "/t/a%d%s%n%%/output-12.jpg". Passing the whole path to a printf-style function would make it
// look for arguments that were never given.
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

TEST(WorkFolder, CreatedPrivateWithItsPathsAndRemovedWithTheObject) {
    ScratchDir dir;
    const std::string temp = dir.path() + "/";
    std::string guid;
    ASSERT_TRUE(NewGuidText(guid));
    std::unique_ptr<CWorkFolder> folder = CreateWorkFolder(temp, guid);
    ASSERT_TRUE(folder);
    // A reference into the folder object, so it must not be used after folder.reset() below.
    const RunPaths& paths = folder->Paths();
    EXPECT_EQ(paths.m_strWorkFolder, temp + guid);
    EXPECT_EQ(paths.m_strFramePattern, temp + guid + "/output-%d.jpg");
    EXPECT_EQ(paths.m_strFrameListPath, temp + guid + "/framelist.txt");
    struct stat info {};
    ASSERT_EQ(lstat(paths.m_strWorkFolder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask takes in the setuid, setgid and sticky bits as well, so the mode has to be 0700
    // exactly: the owner alone may enter.
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // A second run gets a folder of its own; an existing folder is not taken over.
    std::string second;
    ASSERT_TRUE(NewGuidText(second));
    std::unique_ptr<CWorkFolder> secondFolder = CreateWorkFolder(temp, second);
    ASSERT_TRUE(secondFolder);
    EXPECT_NE(secondFolder->Paths().m_strWorkFolder, paths.m_strWorkFolder);
    EXPECT_FALSE(CreateWorkFolder(temp, guid));
    // Two folders and nothing else: the refused attempt leaves no half-made one behind.
    EXPECT_EQ(FolderNames(dir.path()).size(), 2u);

    const std::string first = paths.m_strWorkFolder;
    // Puts a file inside, so the destructor has to remove a folder that is not empty.
    WriteText(first + "/output-1.jpg", "frame");
    folder.reset();
    secondFolder.reset();
    EXPECT_TRUE(FolderNames(dir.path()).empty());
}

TEST(WorkFolder, RefusesNamesThatAreNotAFolderOfItsOwn) {
    ScratchDir dir;
    WriteText(dir.file("keep.txt"), "kept");
    // Joined to the base path, these would mean the base folder itself, its parent, or a place at
    // another depth. Since a work folder is deleted with its object, accepting one could take
    // keep.txt along.
    for (const char* guid : {"", ".", "..", "a/b", "../x", "/"}) {
        EXPECT_FALSE(CreateWorkFolder(dir.path() + "/", guid)) << '"' << guid << '"';
    }
    EXPECT_FALSE(CreateWorkFolder("", "{8F0C51A2-3B7D-4e1f-A6C2-0D9B7E4F1A35}"));
    // A missing parent is an error; it is not created on the way.
    EXPECT_FALSE(CreateWorkFolder(dir.file("missing/"), "{G}"));
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"keep.txt"});
}

TEST(WorkFolder, StaleFoldersGoAndHeldOnesStay) {
    ScratchDir dir;
    const std::string temp = dir.path() + "/";
    const std::string held = "{11111111-1111-4111-8111-111111111111}";
    // Stays alive through the sweep, so its lock is held while RemoveStaleWorkFolders looks at it.
    std::unique_ptr<CWorkFolder> live = CreateWorkFolder(temp, held);
    ASSERT_TRUE(live);
    WriteText(live->Paths().m_strWorkFolder + "/output-1.jpg", "frame");
    // Left by runs that were killed: a lock nobody holds, and no lock at all.
    const std::string unlocked = "{22222222-2222-4222-8222-222222222222}";
    fs::create_directory(temp + unlocked);
    WriteText(temp + unlocked + "/.lock", "");
    WriteText(temp + unlocked + "/output-1.jpg", "frame");
    const std::string lockless = "{33333333-3333-4333-8333-333333333333}";
    fs::create_directory(temp + lockless);
    // Not a run's folder, or one still being made: kept.
    const std::string halfMade = ".new-{44444444-4444-4444-8444-444444444444}";
    fs::create_directory(temp + halfMade);
    // Braces alone do not make a run's name; what they hold must have the form of a GUID.
    fs::create_directory(temp + "{mine}");
    WriteText(temp + "kelvaraoption.ini", "[Option]\r\n");
    // A link with a run's name is not followed.
    const std::string outside = dir.file("outside");
    fs::create_directory(outside);
    // The target has a lock nobody holds, just like a stale folder, so only the refusal to follow
    // links keeps it from being emptied.
    WriteText(outside + "/.lock", "");
    WriteText(outside + "/keep.txt", "kept");
    fs::create_directory_symlink(outside, temp + "{55555555-5555-4555-8555-555555555555}");

    // The two are the unlocked folder and the lockless one.
    EXPECT_EQ(RemoveStaleWorkFolders(temp), 2);
    // The names are in byte order, where the opening brace sorts after the letters, so "outside"
    // comes before the GUIDs.
    EXPECT_EQ(FolderNames(dir.path()),
              (std::vector<std::string>{".new-{44444444-4444-4444-8444-444444444444}",
                                        "kelvaraoption.ini", "outside", held,
                                        "{55555555-5555-4555-8555-555555555555}", "{mine}"}));
    EXPECT_TRUE(FileExists(live->Paths().m_strWorkFolder + "/output-1.jpg"));
    EXPECT_TRUE(FileExists(outside + "/keep.txt"));
    EXPECT_TRUE(live->Remove());
}

// The files a process names after itself go once it has ended, never while it runs; nothing
// else is touched, not even a folder or a name that only looks like theirs.
TEST(WorkFolder, FilesOfEndedProcessesGoAndThoseOfRunningOnesStay) {
    ScratchDir dir;
    const std::string temp = dir.path() + "/";
    const pid_t ended = fork();
    ASSERT_GE(ended, 0);
    // _exit ends the child at once, without running the exit handlers or flushing the output
    // buffers it copied from the test process.
    if (ended == 0) _exit(0);
    // Waiting also reaps the child. Until then it would remain as a zombie, and its pid would
    // still look like that of a process.
    ASSERT_EQ(ended, waitpid(ended, nullptr, 0));
    // Files of two running processes, this one and its parent, then names that come close: no pid
    // at all, a leading zero before it, and extra text after it.
    std::vector<std::string> kept = {
        ProcessFileName(ProcessFile::Preview, getpid()),
        ProcessFileName(ProcessFile::Preview, getppid()),
        ProcessFileName(ProcessFile::TimelinePicture, getppid()),
        "kelvaratemp.jpg",
        "kelvaraoption.ini",
        "kelvaratemp-0" + std::to_string(ended) + ".jpg",
        "kelvaratemp-" + std::to_string(ended) + ".jpg.part",
        "timeline-" + std::to_string(ended) + "-other.jpg",
    };
    for (const std::string& name : kept) WriteText(temp + name, "kept");
    const std::string folder = ProcessFileName(ProcessFile::TimelineStrip, ended);
    // Has the start of a strip's name and the pid of an ended process, but is a folder, so it must
    // stay.
    fs::create_directory(temp + folder);
    kept.push_back(folder);
    // Left a minute ago: a file of the very moment might be that of a new process of that pid.
    // The strip's pictures are named from the start its kind gives.
    for (const std::string& name :
         {ProcessFileName(ProcessFile::Preview, ended),
          ProcessFileName(ProcessFile::TimelinePicture, ended),
          ProcessFileName(ProcessFile::TimelineStrip, ended) + "k-3.jpg"}) {
        const std::string left = temp + name;
        WriteText(left, "left");
        // Sets both the access and the modification time to 60 seconds ago.
        const timespec earlier[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, left.c_str(), earlier, 0));
    }
    EXPECT_EQ(RemoveStaleProcessFiles(temp), 3);
    // FolderNames returns sorted names, while `kept` was filled in another order.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(FolderNames(dir.path()), kept);
}

// Covers what a simple sweep could miss: a hidden file, an empty folder, and a file three levels
// down below folders that hold no files themselves.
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
    // Six levels of 120 characters and a slash add 726 characters, and the file name 201 more.
    // Each single name stays within the usual limit of 255, so only the length of the whole path
    // is put to the test.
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
    // Points at nothing, so removal has to act on the link itself; anything that looks through it
    // finds no file.
    fs::create_symlink(dir.file("nowhere"), work + "/dangling");
    // Leads back to the scratch folder that holds both `work` and `outside`. Following it would
    // delete far more than the work folder, or go round in circles.
    fs::create_directory_symlink("..", work + "/up");

    EXPECT_TRUE(DeleteWorkFolder(work));
    EXPECT_FALSE(EntryExists(work));
    EXPECT_EQ(ReadText(outside + "/precious.txt"), "precious");
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"outside"});
}

// Here the path handed in is itself a link. The call refuses it with false and leaves the target's
// contents alone.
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
        // Skipping ends the test here, since without a working lock the deletion would succeed and
        // the checks below would not apply.
        if (!lock.Locked()) {
            GTEST_SKIP() << "this file system cannot lock a folder";
        }
        // The result is false because something stayed, yet the frames and "sub" are gone: one
        // failure does not stop the rest of the removal.
        EXPECT_FALSE(DeleteWorkFolder(work));
        EXPECT_EQ(FolderNames(work), std::vector<std::string>{"locked"});
        EXPECT_TRUE(FileExists(work + "/locked/held.jpg"));
    }
    // Once the file can go, the folder goes too.
    EXPECT_TRUE(DeleteWorkFolder(work));
    EXPECT_FALSE(EntryExists(work));
}

// False is also the answer when there was no folder to delete: for an empty path, a missing one,
// or a plain file, which is left in place.
TEST(DeleteWorkFolder, NothingToRemove) {
    ScratchDir dir;
    EXPECT_FALSE(DeleteWorkFolder(""));
    EXPECT_FALSE(DeleteWorkFolder(dir.file("missing")));
    WriteText(dir.file("file"), "x");
    EXPECT_FALSE(DeleteWorkFolder(dir.file("file")));
    EXPECT_TRUE(FileExists(dir.file("file")));
}

}  // namespace
