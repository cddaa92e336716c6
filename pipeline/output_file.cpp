#include "pipeline/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <system_error>

namespace {

struct PathParts {
    std::string folder;
    std::string name;  // empty when the path ends in '/'
};

PathParts SplitPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string ErrorText(int error) { return std::system_category().message(error); }

// Links are followed this many times at most, as the system itself does.
constexpr int kMaxLinks = 40;

// Where a file saved as `path` goes: `path` itself, or, when it names a symbolic link, what the
// link leads to (links to links followed, a relative one read from the link's folder), so that
// the file is written through the link and the link stays. The target need not exist. False,
// with errno, when a link cannot be read or the links go round.
[[nodiscard]] bool FollowLinks(const std::string& path, std::string& target) {
    target = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat entry {};
        if (lstat(target.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) return true;
        std::string text(PATH_MAX, '\0');
        const ssize_t length = readlink(target.c_str(), text.data(), text.size());
        if (length < 0) return false;
        if (static_cast<size_t>(length) == text.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        text.resize(static_cast<size_t>(length));
        if (text.empty()) {
            errno = ENOENT;
            return false;
        }
        if (text[0] != '/') {
            const PathParts parts = SplitPath(target);
            text = (parts.folder == "/" ? "" : parts.folder) + "/" + text;
        }
        target = text;
    }
    errno = ELOOP;
    return false;
}

// The longest file name the folder open as `folder` takes.
size_t LongestName(int folder) {
    const long most = fpathconf(folder, _PC_NAME_MAX);
    return most > 0 ? static_cast<size_t>(most) : NAME_MAX;
}

// The temporary name's part taken from the file's name: all of it, or as much of its start as
// fits in `room` bytes, cut between letters (never inside one of several bytes).
std::string NameStart(const std::string& name, size_t room) {
    if (name.size() <= room) return name;
    size_t cut = room;
    while (cut > 0 && (static_cast<uint8_t>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

// "." + name + "." and six random letters or digits, as mkstemp makes them, at most `longest`
// bytes (the name's start only, when the whole would be longer); false (with errno) when no
// random bytes can be had.
[[nodiscard]] bool TemporaryName(const std::string& name, size_t longest, std::string& temp) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t bytes[6];
    // Requests this small are never cut short.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
    const size_t added = 2 + sizeof bytes;
    temp = "." + NameStart(name, longest > added ? longest - added : 0) + ".";
    for (const uint8_t b : bytes) temp += kLetters[b % (sizeof kLetters - 1)];
    return true;
}

// Tries names until one is free: a name another file took meanwhile is tried again with new
// letters, any other failure ends the attempts (errno says why).
template <typename MakeAt>
[[nodiscard]] bool WithFreeName(const std::string& name, size_t longest, std::string& taken,
                                MakeAt makeAt) {
    constexpr int kAttempts = 100;
    for (int i = 0; i < kAttempts; ++i) {
        std::string temp;
        if (!TemporaryName(name, longest, temp)) return false;
        if (makeAt(temp)) {
            taken = temp;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

std::string CreateFailure() { return "cannot be created (" + ErrorText(errno) + ")"; }

}  // namespace

std::optional<std::string> CheckOutputPath(const std::string& outputPath,
                                           const std::vector<std::string>& inputs) {
    if (outputPath.empty()) return std::string("no output file was given");
    std::string target;
    if (!FollowLinks(outputPath, target)) {
        return outputPath + ": is a link that leads to no file (" + ErrorText(errno) + ")";
    }
    const auto refuse = [&](const std::string& why) { return outputPath + ": " + why; };
    // What concerns the place of the file says where a link leads.
    const auto refuseAt = [&](const std::string& why) {
        return refuse((target == outputPath ? "" : "links to " + target + ": ") + why);
    };
    const PathParts parts = SplitPath(target);
    struct stat output {};
    // Through the links as the system follows them: some of /proc's name no file by their text.
    const bool exists = stat(outputPath.c_str(), &output) == 0;
    if ((exists && S_ISDIR(output.st_mode)) || parts.name.empty() || parts.name == "." ||
        parts.name == "..") {
        return refuse("is a folder");
    }
    if (exists && !S_ISREG(output.st_mode)) return refuse("exists and is not a regular file");
    struct stat folder {};
    if (stat(parts.folder.c_str(), &folder) != 0) {
        return refuseAt("its folder " + parts.folder + " cannot be found (" + ErrorText(errno) +
                        ")");
    }
    if (!S_ISDIR(folder.st_mode)) return refuseAt(parts.folder + " is not a folder");
    const long longest = pathconf(parts.folder.c_str(), _PC_NAME_MAX);
    if (longest > 0 && parts.name.size() > static_cast<size_t>(longest)) {
        return refuseAt("its name is longer than the " + std::to_string(longest) +
                        " bytes a file name may have in " + parts.folder);
    }
    // Replacing the file makes and renames an entry in the folder: that is what must be allowed.
    if (access(parts.folder.c_str(), W_OK | X_OK) != 0) {
        return refuseAt("its folder " + parts.folder + " cannot be written to (" +
                        ErrorText(errno) + ")");
    }
    struct stat written {};
    if (exists && (stat(target.c_str(), &written) != 0 || written.st_dev != output.st_dev ||
                   written.st_ino != output.st_ino)) {
        return refuseAt("cannot be written through its link (the file has no name there)");
    }
    for (const std::string& input : inputs) {
        struct stat read {};
        const bool same = input == outputPath || input == target ||
                          (exists && stat(input.c_str(), &read) == 0 &&
                           read.st_dev == output.st_dev && read.st_ino == output.st_ino);
        if (same) return refuse("is the same file as " + input + ", which is to be read");
    }
    if (!exists) return std::nullopt;
    // A write-protected or immutable file is one its owner meant to keep.
    if (access(target.c_str(), W_OK) != 0) {
        return refuse("exists and cannot be replaced (" + ErrorText(errno) + ")");
    }
    // In a shared folder such as /tmp, only the owners of a name may replace what it names.
    const uid_t user = geteuid();
    if ((folder.st_mode & S_ISVTX) && user != 0 && written.st_uid != user &&
        folder.st_uid != user) {
        return refuse("exists and belongs to another user of this shared folder");
    }
    return std::nullopt;
}

COutputFile::~COutputFile() { Discard(); }

void COutputFile::Discard() {
    if (!m_strTempName.empty()) unlinkat(m_hFolder, m_strTempName.c_str(), 0);
    m_strTempName.clear();
    if (m_hFile >= 0) close(m_hFile);
    if (m_hFolder >= 0) close(m_hFolder);
    m_hFile = -1;
    m_hFolder = -1;
}

bool COutputFile::Create(const std::string& path, std::string& reason) {
    Discard();
    m_bCommitted = false;
    std::string target;
    if (!FollowLinks(path, target)) {
        reason = CreateFailure();
        return false;
    }
    const PathParts parts = SplitPath(target);
    if (parts.name.empty() || parts.name == "." || parts.name == "..") {
        reason = "is a folder";
        return false;
    }
    m_strName = parts.name;
    // Every later step works in this folder, even if its path is renamed meanwhile.
    m_hFolder = open(parts.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_hFolder < 0) {
        reason = CreateFailure();
        return false;
    }
    if (m_kind == Kind::UnnamedFirst) {
        m_hFile = openat(m_hFolder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (m_hFile >= 0) return true;
        // The file systems (and kernels) that cannot make a file without a name say so thus.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            reason = CreateFailure();
            return false;
        }
    }
    return CreateNamed(reason);
}

bool COutputFile::CreateNamed(std::string& reason) {
    const bool made = WithFreeName(
        m_strName, LongestName(m_hFolder), m_strTempName, [this](const std::string& temp) {
            m_hFile = openat(m_hFolder, temp.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            return m_hFile >= 0;
        });
    if (!made) reason = CreateFailure();
    return made;
}

bool COutputFile::LinkUnnamed(std::string& reason) {
    const std::string self = "/proc/self/fd/" + std::to_string(m_hFile);
    const bool linked = WithFreeName(
        m_strName, LongestName(m_hFolder), m_strTempName, [&](const std::string& temp) {
            if (linkat(AT_FDCWD, self.c_str(), m_hFolder, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                return true;
            }
            // Without /proc, only a privileged process may link a descriptor directly.
            return errno == ENOENT &&
                   linkat(m_hFile, "", m_hFolder, temp.c_str(), AT_EMPTY_PATH) == 0;
        });
    if (!linked) reason = "cannot be saved (" + ErrorText(errno) + ")";
    return linked;
}

bool COutputFile::Commit(std::string& reason) {
    if (m_hFile < 0 || m_bCommitted) {
        reason = "cannot be saved (it was never created)";
        return false;
    }
    // On the disk before it takes the name, so that a crash cannot leave an empty file there.
    if (fsync(m_hFile) != 0) {
        reason = "cannot be written (" + ErrorText(errno) + ")";
        return false;
    }
    if (m_strTempName.empty() && !LinkUnnamed(reason)) return false;
    if (renameat(m_hFolder, m_strTempName.c_str(), m_hFolder, m_strName.c_str()) != 0) {
        reason = "cannot be saved (" + ErrorText(errno) + ")";
        Discard();
        return false;
    }
    m_strTempName.clear();
    m_bCommitted = true;
    return true;
}
