#include "pipeline/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// "." + name + "." and six random letters or digits, as mkstemp makes them; false (with
// errno) when no random bytes can be had.
[[nodiscard]] bool TemporaryName(const std::string& name, std::string& temp) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t bytes[6];
    // Requests this small are never cut short.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
    temp = "." + name + ".";
    for (const uint8_t b : bytes) temp += kLetters[b % (sizeof kLetters - 1)];
    return true;
}

// Tries names until one is free: a name another file took meanwhile is tried again with new
// letters, any other failure ends the attempts (errno says why).
template <typename MakeAt>
[[nodiscard]] bool WithFreeName(const std::string& name, std::string& taken, MakeAt makeAt) {
    constexpr int kAttempts = 100;
    for (int i = 0; i < kAttempts; ++i) {
        std::string temp;
        if (!TemporaryName(name, temp)) return false;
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
    const auto refuse = [&](const std::string& why) { return outputPath + ": " + why; };
    if (outputPath.empty()) return std::string("no output file was given");
    const PathParts parts = SplitPath(outputPath);
    struct stat output {};
    const bool exists = stat(outputPath.c_str(), &output) == 0;  // through a link, if it is one
    if ((exists && S_ISDIR(output.st_mode)) || parts.name.empty() || parts.name == "." ||
        parts.name == "..") {
        return refuse("is a folder");
    }
    struct stat folder {};
    if (stat(parts.folder.c_str(), &folder) != 0) {
        return refuse("its folder " + parts.folder + " cannot be found (" + ErrorText(errno) + ")");
    }
    if (!S_ISDIR(folder.st_mode)) return refuse(parts.folder + " is not a folder");
    // Replacing the file makes and renames an entry in the folder: that is what must be allowed.
    if (access(parts.folder.c_str(), W_OK | X_OK) != 0) {
        return refuse("its folder " + parts.folder + " cannot be written to (" + ErrorText(errno) +
                      ")");
    }
    for (const std::string& input : inputs) {
        struct stat read {};
        const bool same =
            input == outputPath || (exists && stat(input.c_str(), &read) == 0 &&
                                    read.st_dev == output.st_dev && read.st_ino == output.st_ino);
        if (same) return refuse("is the same file as " + input + ", which is to be read");
    }
    if (!exists) return std::nullopt;
    if (!S_ISREG(output.st_mode)) return refuse("exists and is not a regular file");
    // A write-protected or immutable file is one its owner meant to keep.
    if (access(outputPath.c_str(), W_OK) != 0) {
        return refuse("exists and cannot be replaced (" + ErrorText(errno) + ")");
    }
    // In a shared folder such as /tmp, only the owners of a name may replace what it names.
    struct stat entry {};
    const uid_t user = geteuid();
    if ((folder.st_mode & S_ISVTX) && user != 0 && lstat(outputPath.c_str(), &entry) == 0 &&
        entry.st_uid != user && folder.st_uid != user) {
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
    const PathParts parts = SplitPath(path);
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
    const bool made = WithFreeName(m_strName, m_strTempName, [this](const std::string& temp) {
        m_hFile = openat(m_hFolder, temp.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        return m_hFile >= 0;
    });
    if (!made) reason = CreateFailure();
    return made;
}

bool COutputFile::LinkUnnamed(std::string& reason) {
    const std::string self = "/proc/self/fd/" + std::to_string(m_hFile);
    const bool linked = WithFreeName(m_strName, m_strTempName, [&](const std::string& temp) {
        if (linkat(AT_FDCWD, self.c_str(), m_hFolder, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return true;
        }
        // Without /proc, only a privileged process may link a descriptor directly.
        return errno == ENOENT && linkat(m_hFile, "", m_hFolder, temp.c_str(), AT_EMPTY_PATH) == 0;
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
