/*
 * Runs the output path check and the output file itself against real files, links and folders in a
 * scratch folder. The check is given a destination and the input frames, and answers with nothing
 * or with a message that starts with the destination. The output file is driven through Create,
 * writes to its descriptor, and Commit, with the folder listed between the steps to see which
 * names exist at each moment. Every test of the output file runs once for each of its two kinds,
 * Named and UnnamedFirst. Where the user or file system cannot enforce protection, the test that
 * needs it is skipped.
 */
#include "pipeline/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "locked_folder.h"
#include "test_support.h"

namespace {

using namespace kelvara::test;
namespace fs = std::filesystem;

// A file its owner has protected against change: write-protected for an ordinary user,
// immutable for root (whom permissions do not stop).
class CProtectedFile {
  public:
    // The file must exist already, since both ways of protecting it act on an existing path. A
    // successful call is not enough: access() has to confirm that writing is refused, or
    // Protected() stays false.
    explicit CProtectedFile(std::string path) : m_strPath(std::move(path)) {
        m_bProtected = SetProtection(true) && access(m_strPath.c_str(), W_OK) != 0;
    }
    // Locals are destroyed in reverse order, so an object declared after its ScratchDir lifts the
    // protection while the folder is still there.
    ~CProtectedFile() { SetProtection(false); }
    // A copy would lift the protection at its own end while the original still reported the file
    // as protected.
    CProtectedFile(const CProtectedFile&) = delete;
    CProtectedFile& operator=(const CProtectedFile&) = delete;

    bool Protected() const { return m_bProtected; }

  private:
    // Root's way reads the flags first and changes only the immutable bit, so the file's other
    // attributes survive. A file system without these flags makes the ioctl fail, which comes back
    // as false.
    bool SetProtection(bool on) {
        if (geteuid() != 0) return chmod(m_strPath.c_str(), on ? 0444 : 0644) == 0;
        // Reading is enough for the flag calls, and an immutable file can still be opened this way
        // when the protection has to come off.
        const int fd = open(m_strPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        close(fd);
        return ok;
    }

    std::string m_strPath;
    bool m_bProtected = false;
};

// A file name of the longest length the folder allows (255 bytes on the usual file systems).
std::string LongestName(const std::string& folder, const std::string& tail = ".gif") {
    // The limit counts bytes and includes the tail: at 255, ".gif" leaves room for 251 times 'n'.
    const long most = pathconf(folder.c_str(), _PC_NAME_MAX);
    return std::string(static_cast<size_t>(most) - tail.size(), 'n') + tail;
}

TEST(CheckOutputPath, AcceptsANewFileOrOneToReplace) {
    ScratchDir dir;
    WriteText(dir.file("old.gif"), "an older GIF");
    WriteText(dir.file("frame.jpg"), "a frame");
    fs::create_directory(dir.file("elsewhere"));
    ASSERT_EQ(0, symlink(dir.file("old.gif").c_str(), dir.file("to-old.gif").c_str()));
    // A relative link is resolved from the folder holding it. Its target does not exist yet but
    // the target's folder does, so this counts as a new file.
    ASSERT_EQ(0, symlink("elsewhere/new.gif", dir.file("to-new.gif").c_str()));
    for (const std::string& path :
         {dir.file("new.gif"), dir.file("old.gif"), dir.path() + "//x", dir.file("to-old.gif"),
          dir.file("to-new.gif"), dir.file(LongestName(dir.path()))}) {
        EXPECT_EQ(std::nullopt, CheckOutputPath(path, {dir.file("frame.jpg")})) << path;
    }
}

TEST(CheckOutputPath, SaysWhatStandsInTheWay) {
    ScratchDir dir;
    const std::string frame = dir.file("frame.jpg");
    WriteText(frame, "a frame");
    WriteText(dir.file("notes.txt"), "a file, not a folder");
    fs::create_directory(dir.file("sub"));
    // The hard link shares the frame's inode but not its name, so comparing path texts would not
    // find that they are the same file.
    ASSERT_EQ(0, link(frame.c_str(), dir.file("hard.gif").c_str()));
    ASSERT_EQ(0, symlink(frame.c_str(), dir.file("soft.gif").c_str()));
    // Opening a FIFO for writing normally waits for a reader, so a check that did so would hang
    // here; it has to go by the file type.
    ASSERT_EQ(0, mkfifo(dir.file("fifo.gif").c_str(), 0600));
    ASSERT_EQ(0, symlink("/dev/null", dir.file("null.gif").c_str()));
    ASSERT_EQ(0, symlink("missing/x.gif", dir.file("dangling.gif").c_str()));
    ASSERT_EQ(0, symlink("loop.gif", dir.file("loop.gif").c_str()));
    // One byte over the limit: 256 where the folder allows 255.
    const std::string tooLong = dir.file(LongestName(dir.path()) + "f");
    struct Case {
        std::string output;
        std::string expected;  // a part of the message
    };
    // The expected limit in the last case is worked out from the path: taking off the folder, the
    // slash and the one surplus byte leaves 255 where that is the limit.
    const Case cases[] = {
        {dir.path(), "is a folder"},
        {dir.file("sub/"), "is a folder"},
        {dir.file("sub/.."), "is a folder"},
        {dir.file("missing/x.gif"), "its folder " + dir.file("missing") + " cannot be found"},
        {dir.file("notes.txt/x.gif"), dir.file("notes.txt") + " is not a folder"},
        {dir.file("notes.txt/sub/x.gif"), "cannot be found (Not a directory)"},
        {frame, "is the same file as " + frame},
        {dir.file("hard.gif"), "is the same file as " + frame},
        {dir.file("soft.gif"), "is the same file as " + frame},
        {dir.file("fifo.gif"), "exists and is not a regular file"},
        {dir.file("null.gif"), "exists and is not a regular file"},
        {dir.file("dangling.gif"), "links to " + dir.file("missing/x.gif") + ": its folder " +
                                       dir.file("missing") + " cannot be found"},
        {dir.file("loop.gif"), "(Too many levels of symbolic links)"},
        {tooLong, "its name is longer than the " +
                      std::to_string(tooLong.size() - dir.path().size() - 2) +
                      " bytes a file name may have in " + dir.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        // The frame comes second in the list, so a check that compared the output with the first
        // input alone would miss it.
        const std::optional<std::string> problem = CheckOutputPath(c.output, {"other.jpg", frame});
        ASSERT_TRUE(problem.has_value());
        // Position 0: the message has to open with the path as the caller gave it, even where the
        // trouble lies at the end of a link.
        EXPECT_EQ(0u, problem->find(c.output + ": ")) << *problem;
        EXPECT_NE(std::string::npos, problem->find(c.expected)) << *problem;
    }
    // The same name is the same file even before it exists.
    EXPECT_NE(std::nullopt, CheckOutputPath(dir.file("later.jpg"), {dir.file("later.jpg")}));
}

TEST(CheckOutputPath, AFolderOrFileThatMayNotBeChangedIsNamed) {
    ScratchDir dir;
    fs::create_directory(dir.file("locked"));
    WriteText(dir.file("kept.gif"), "a GIF its owner protected");
    CProtectedFile kept(dir.file("kept.gif"));
    CLockedFolder locked(dir.file("locked"));
    // Without real protection both paths would be acceptable outputs, and the expectations below
    // would fail for no fault of the check.
    if (!locked.Locked() || !kept.Protected()) {
        GTEST_SKIP() << "this file system cannot protect files and folders here";
    }
    const std::optional<std::string> inLocked = CheckOutputPath(dir.file("locked/x.gif"), {});
    ASSERT_TRUE(inLocked.has_value());
    EXPECT_NE(std::string::npos,
              inLocked->find("its folder " + dir.file("locked") + " cannot be written to"))
        << *inLocked;
    const std::optional<std::string> protectedFile = CheckOutputPath(dir.file("kept.gif"), {});
    ASSERT_TRUE(protectedFile.has_value());
    EXPECT_NE(std::string::npos, protectedFile->find("exists and cannot be replaced"))
        << *protectedFile;
}

// A short write counts as a failure too. The ASSERT leaves only this helper, so the calling test
// goes on after it.
void WriteAll(int fd, const std::string& text) {
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
}

class OutputFile : public testing::TestWithParam<COutputFile::Kind> {
  protected:
    // The umask belongs to the whole process, so it is set to a known value here and put back in
    // TearDown. With 027 a file asked for with 0666 ends up as 0640.
    void SetUp() override { m_nOldMask = umask(027); }
    void TearDown() override { umask(m_nOldMask); }

    ScratchDir m_dir;
    mode_t m_nOldMask = 0;
};

TEST_P(OutputFile, AppearsUnderItsNameOnlyWhenCommitted) {
    const std::string path = m_dir.file("out.gif");
    WriteText(path, "the old file");
    COutputFile file(GetParam());
    std::string reason;
    ASSERT_TRUE(file.Create(path, reason)) << reason;
    WriteAll(file.Descriptor(), "the new file");
    // Until then the old file is whole, and a new one is at most a hidden temporary name.
    EXPECT_EQ("the old file", ReadText(path));
    const std::vector<std::string> meanwhile = FolderNames(m_dir.path());
    // Named shows the old file and its temporary one; the other kind has no name in the folder
    // before the commit, so only the old file is listed.
    EXPECT_EQ(GetParam() == COutputFile::Kind::Named ? 2u : 1u, meanwhile.size());
    for (const std::string& name : meanwhile) {
        EXPECT_TRUE(name == "out.gif" || name.rfind(".out.gif.", 0) == 0) << name;
    }

    ASSERT_TRUE(file.Commit(reason)) << reason;
    EXPECT_EQ("the new file", ReadText(path));
    EXPECT_EQ(std::vector<std::string>{"out.gif"}, FolderNames(m_dir.path()));
    struct stat status {};
    ASSERT_EQ(0, stat(path.c_str(), &status));
    EXPECT_EQ(0640u, status.st_mode & 07777);  // 0666 less the umask, as a new file gets
}

TEST_P(OutputFile, IsGoneWithoutACommitOrWhenTheCommitFails) {
    const std::string path = m_dir.file("out.gif");
    // The order matters: the first round needs an empty folder, and the second leaves out.gif
    // behind, which the folder listing at the end of the test expects.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing);
        if (existing) WriteText(path, "the old file");
        {
            // The inner scope ends the object's life without a Commit, so the listing after it
            // shows what the destructor leaves.
            COutputFile file(GetParam());
            std::string reason;
            ASSERT_TRUE(file.Create(path, reason)) << reason;
            WriteAll(file.Descriptor(), "never seen");
        }
        EXPECT_EQ(existing ? std::vector<std::string>{"out.gif"} : std::vector<std::string>{},
                  FolderNames(m_dir.path()));
        if (existing) {
            EXPECT_EQ("the old file", ReadText(path));
        }
    }

    // A folder of that name cannot be replaced by the file.
    const std::string folder = m_dir.file("folder.gif");
    fs::create_directory(folder);
    WriteText(folder + "/inside", "kept");
    COutputFile file(GetParam());
    std::string reason;
    // Create accepts the name although a folder has it; the refusal comes at Commit.
    ASSERT_TRUE(file.Create(folder, reason)) << reason;
    EXPECT_FALSE(file.Commit(reason));
    EXPECT_NE(std::string::npos, reason.find("cannot be saved")) << reason;
    // The object is still alive here, so the failed Commit itself must have left no temporary
    // file, not the destructor.
    EXPECT_EQ((std::vector<std::string>{"folder.gif", "out.gif"}), FolderNames(m_dir.path()));
    EXPECT_EQ("kept", ReadText(folder + "/inside"));
}

TEST_P(OutputFile, CannotBeCreatedWhereThereIsNoFolder) {
    COutputFile file(GetParam());
    std::string reason;
    EXPECT_FALSE(file.Create(m_dir.file("missing/out.gif"), reason));
    EXPECT_EQ("cannot be created (No such file or directory)", reason);
    // The same object is tried again after a failure, and the exact comparison below shows that
    // the reason is replaced, not added to.
    EXPECT_FALSE(file.Create(m_dir.path() + "/", reason));
    EXPECT_EQ("is a folder", reason);
    EXPECT_TRUE(FolderNames(m_dir.path()).empty());
}

// A link as the destination is written through: the file goes where the link leads (links to
// links followed, a relative one from its own folder, to a file not there yet too), its
// temporary file beside that target, and the link stays as it was.
TEST_P(OutputFile, IsWrittenThroughALinkThatStays) {
    fs::create_directories(m_dir.file("a/b"));
    fs::create_directories(m_dir.file("links"));
    const std::string target = m_dir.file("a/b/target.gif");
    WriteText(target, "the old file");
    struct Case {
        std::string link;
        std::string leadsTo;  // the link's own text
        std::string target;
    };
    // The cases build on each other: chain.gif leads to relative.gif, which the case before it
    // creates. From links, "../a/b/target.gif" arrives at a/b/target.gif.
    const Case cases[] = {
        {m_dir.file("links/absolute.gif"), target, target},
        {m_dir.file("links/relative.gif"), "../a/b/target.gif", target},
        {m_dir.file("links/chain.gif"), "relative.gif", target},
        {m_dir.file("links/dangling.gif"), "../a/new.gif", m_dir.file("a/new.gif")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        ASSERT_EQ(0, symlink(c.leadsTo.c_str(), c.link.c_str()));
        // Listed once the link exists but before Create, so a temporary file placed beside the
        // link instead of beside its target would show as a difference.
        const std::vector<std::string> links = FolderNames(m_dir.file("links"));
        COutputFile file(GetParam());
        std::string reason;
        ASSERT_TRUE(file.Create(c.link, reason)) << reason;
        // The text names the link, so what an earlier case left in the shared target cannot pass
        // for this one's output.
        WriteAll(file.Descriptor(), "written through " + c.link);
        EXPECT_EQ(links, FolderNames(m_dir.file("links")));
        ASSERT_TRUE(file.Commit(reason)) << reason;
        EXPECT_EQ("written through " + c.link, ReadText(c.target));
        EXPECT_EQ(fs::path(c.leadsTo), fs::read_symlink(c.link));
        EXPECT_EQ(links, FolderNames(m_dir.file("links")));
    }
    // Neither target folder keeps a temporary file after the four commits.
    EXPECT_EQ(std::vector<std::string>{"target.gif"}, FolderNames(m_dir.file("a/b")));
    EXPECT_EQ((std::vector<std::string>{"b", "new.gif"}), FolderNames(m_dir.file("a")));
}

// The temporary name fits wherever the file's own does: at the longest name the folder allows,
// also of letters that take several bytes (cut between letters, never inside one).
TEST_P(OutputFile, TakesTheLongestNameItsFolderAllows) {
    const size_t most = static_cast<size_t>(pathconf(m_dir.path().c_str(), _PC_NAME_MAX));
    // Each letter takes two bytes and four are kept for ".gif". At a limit of 255 the loop stops
    // at 250 bytes, giving a name of 254, the longest that whole letters allow.
    std::string wide;
    while (wide.size() + 2 + 4 <= most) wide += "\xc3\xa9";  // é
    for (const std::string& name : {LongestName(m_dir.path()), wide + ".gif"}) {
        SCOPED_TRACE(name.size());
        const std::string path = m_dir.file(name);
        COutputFile file(GetParam());
        std::string reason;
        ASSERT_TRUE(file.Create(path, reason)) << reason;
        WriteAll(file.Descriptor(), "the new file");
        for (const std::string& made : FolderNames(m_dir.path())) {
            // Whole letters: no lead byte of a two-byte letter ends the cut part.
            const size_t dot = made.rfind('.');
            // In UTF-8 a lead byte has its top two bits set: 0xC3 & 0xC0 is 0xC0, while the second
            // byte 0xA9 gives 0x80 and a plain 'n' gives 0x40. A dot at position 0 has no byte
            // before it to look at.
            EXPECT_TRUE(dot == 0 || (static_cast<uint8_t>(made[dot - 1]) & 0xC0) != 0xC0) << made;
        }
        ASSERT_TRUE(file.Commit(reason)) << reason;
        EXPECT_EQ("the new file", ReadText(path));
        EXPECT_EQ(std::vector<std::string>{name}, FolderNames(m_dir.path()));
        // Makes room for the next name, whose listing must show that name alone.
        fs::remove(path);
    }
}

// The function at the end supplies the readable suffix of each test's name; GoogleTest requires
// these to be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(Kinds, OutputFile,
                         testing::Values(COutputFile::Kind::UnnamedFirst, COutputFile::Kind::Named),
                         [](const testing::TestParamInfo<COutputFile::Kind>& info) {
                             return info.param == COutputFile::Kind::Named ? "Named" : "Unnamed";
                         });

}  // namespace
