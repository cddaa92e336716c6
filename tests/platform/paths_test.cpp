// The program folder and the private per-user temporary folder.

#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "support/test_support.h"

namespace kelvara::test {
namespace {

// Sets (or, with nullopt, unsets) an environment variable for the life of the object.
class EnvGuard {
  public:
    EnvGuard(const char* name, const std::optional<std::string>& value) : m_name(name) {
        // The old value is copied before setenv runs, because setenv may invalidate the pointer
        // that getenv returned.
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvGuard() {
        // A variable that was unset is unset again rather than set to an empty text, which is a
        // different state.
        if (m_old) {
            setenv(m_name, m_old->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive the guard; the tests pass string
    // literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

// Restores the process's file mode creation mask.
class UmaskGuard {
  public:
    // umask sets the new mask and returns the former one in a single call, so the initializer both
    // applies and saves.
    explicit UmaskGuard(mode_t mask) : m_old(umask(mask)) {}
    ~UmaskGuard() { umask(m_old); }

  private:
    mode_t m_old;
};

// Gives the type and permission bits of the path itself: lstat does not follow a link. Callers
// mask with 07777 to compare the permissions together with the set-id and sticky bits. On failure
// the expectation is recorded and the zeroed structure gives 0.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

TEST(PathsTest, ProgramFolderIsTheFolderOfTheRunningBinary) {
    const std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    // Unlike TempFolder, whose result ends in a slash, this folder comes without one, so the
    // caller adds it before a file name.
    EXPECT_NE(folder.back(), '/');
    // canonical resolves links in the build path, so the expected text is the real location of the
    // binary.
    EXPECT_EQ(folder, std::filesystem::canonical(BinaryDir()).string());
    EXPECT_TRUE(FileExists(folder + "/" + kConverterFileName));
}

TEST(PathsTest, TempFolderIsCreatedPrivateWithItsParents) {
    ScratchDir scratch;
    // Neither "deep" nor "cache" exists yet, so one call has to make three levels, each of which
    // is checked for mode 0700 below.
    const std::string cache = scratch.file("deep/cache");
    EnvGuard xdg("XDG_CACHE_HOME", cache);
    UmaskGuard mask(0);  // the folders are private whatever the mask

    const std::string folder = TempFolder();
    EXPECT_EQ(folder, cache + "/kelvara/");
    EXPECT_TRUE(S_ISDIR(ModeOf(cache + "/kelvara")));
    EXPECT_EQ(ModeOf(cache + "/kelvara") & 07777, 0700u);
    EXPECT_EQ(ModeOf(cache) & 07777, 0700u);
    EXPECT_EQ(ModeOf(scratch.file("deep")) & 07777, 0700u);

    // Found again as it is, with what it holds.
    WriteText(folder + kOptionFileName, "[Option]\r\n");
    EXPECT_EQ(TempFolder(), folder);
    EXPECT_TRUE(FileExists(folder + kOptionFileName));
}

TEST(PathsTest, TempFolderTrailingSlashOfTheCacheFolderIsNotDoubled) {
    ScratchDir scratch;
    EnvGuard xdg("XDG_CACHE_HOME", scratch.path() + "/");
    EXPECT_EQ(TempFolder(), scratch.path() + "/kelvara/");
}

TEST(PathsTest, TempFolderNarrowsWiderPermissions) {
    ScratchDir scratch;
    EnvGuard xdg("XDG_CACHE_HOME", scratch.path());
    const std::string folder = scratch.file("kelvara");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // chmod ignores the creation mask, whereas mkdir does not: with a mask of 022, asking mkdir
    // for 0777 would give 0755.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    EXPECT_EQ(TempFolder(), folder + "/");
    EXPECT_EQ(ModeOf(folder) & 07777, 0700u);
}

TEST(PathsTest, TempFolderRefusesALinkOrAFileInItsPlace) {
    ScratchDir scratch;
    EnvGuard xdg("XDG_CACHE_HOME", scratch.path());
    const std::string folder = scratch.file("kelvara");
    const std::string elsewhere = scratch.file("elsewhere");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);

    // Had the call followed this link and narrowed what it found, the target would have changed
    // from 0755 to 0700.
    ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
    EXPECT_EQ(TempFolder(), "");
    EXPECT_EQ(ModeOf(elsewhere) & 07777, 0755u);  // the link's target is left alone
    ASSERT_EQ(unlink(folder.c_str()), 0);

    ASSERT_EQ(symlink(scratch.file("dangling").c_str(), folder.c_str()), 0);
    EXPECT_EQ(TempFolder(), "");
    // Nothing may be created through the dangling link either.
    EXPECT_FALSE(FileExists(scratch.file("dangling")));
    ASSERT_EQ(unlink(folder.c_str()), 0);

    WriteText(folder, "a file");
    EXPECT_EQ(TempFolder(), "");
    EXPECT_EQ(ReadText(folder), "a file");
}

TEST(PathsTest, TempFolderRefusesAFolderOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    ScratchDir scratch;
    EnvGuard xdg("XDG_CACHE_HOME", scratch.path());
    const std::string folder = scratch.file("kelvara");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // Any id but root's would do here, since the test runs as root. Giving the folder back below
    // and seeing it accepted shows that the owner alone caused the refusal.
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_EQ(TempFolder(), "");
    ASSERT_EQ(chown(folder.c_str(), 0, 0), 0);
    EXPECT_EQ(TempFolder(), folder + "/");
}

TEST(PathsTest, TempFolderFallsBackToTheHomeCache) {
    ScratchDir scratch;
    EnvGuard home("HOME", scratch.path());
    const std::string expected = scratch.path() + "/.cache/kelvara/";
    {
        // The inner guards each last for one block, while HOME stays redirected to the scratch
        // folder throughout. The first call has to make .cache and the folder in it; the later
        // ones find them there.
        EnvGuard xdg("XDG_CACHE_HOME", std::nullopt);
        EXPECT_EQ(TempFolder(), expected);
    }
    {
        // Relative or empty values are not valid cache folders.
        EnvGuard xdg("XDG_CACHE_HOME", std::string("relative/cache"));
        EXPECT_EQ(TempFolder(), expected);
    }
    {
        EnvGuard xdg("XDG_CACHE_HOME", std::string(""));
        EXPECT_EQ(TempFolder(), expected);
    }
    EXPECT_EQ(ModeOf(scratch.path() + "/.cache/kelvara") & 07777, 0700u);
}

TEST(PathsTest, TempFolderIsEmptyWhereNoFolderCanBeMade) {
    // Even root cannot make folders under /proc, so the failure does not depend on who runs the
    // test.
    EnvGuard xdg("XDG_CACHE_HOME", std::string("/proc/self/no-such-folder"));
    EXPECT_EQ(TempFolder(), "");
}

}  // namespace
}  // namespace kelvara::test
