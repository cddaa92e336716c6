#include "pipeline/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <vector>

#include "platform/paths.h"

namespace {

constexpr const char* kFrameName = "output-%d.jpg";
// The lock file in every work folder, held (flock) by the run that owns the folder.
constexpr const char* kLockName = ".lock";
// A folder is made under this prefix and renamed to its GUID once its lock is held.
constexpr const char* kNewPrefix = ".new-";
// A half-made folder without a lock may still be in the making for this long.
constexpr time_t kHalfMadeGraceSeconds = 600;

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Names in the open folder `fd`, without "." and "..". Read in full before anything is
// removed, as removing entries during the walk may make it skip some.
[[nodiscard]] bool ListEntries(int fd, std::vector<std::string>& names) {
    const int walkFd = dup(fd);
    if (walkFd < 0) {
        return false;
    }
    DIR* dir = fdopendir(walkFd);
    if (dir == nullptr) {
        close(walkFd);
        return false;
    }
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    const bool ok = errno == 0;
    closedir(dir);
    return ok;
}

// Removes everything inside the open folder `fd`; false when anything is left.
[[nodiscard]] bool EmptyFolder(int fd) {
    std::vector<std::string> names;
    bool ok = ListEntries(fd, names);
    for (const std::string& name : names) {
        struct stat info {};
        if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (!S_ISDIR(info.st_mode)) {
            // Files, and symbolic links themselves whatever they point to.
            ok = unlinkat(fd, name.c_str(), 0) == 0 && ok;
            continue;
        }
        // O_NOFOLLOW: should the entry have been swapped for a link since fstatat, the open
        // fails instead of walking into the link's target.
        const int childFd =
            openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (childFd < 0) {
            ok = false;
            continue;
        }
        ok = EmptyFolder(childFd) && ok;
        close(childFd);
        ok = unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
    }
    return ok;
}

}  // namespace

std::string MakeWorkFolderName(const std::string& tempFolder, const std::string& guidText) {
    return tempFolder + guidText;
}

RunPaths MakeRunPaths(const std::string& workFolder) {
    return {workFolder, workFolder + "/" + kFrameName, workFolder + "/framelist.txt"};
}

CWorkFolder::CWorkFolder(RunPaths paths, int lockFd) : m_paths(std::move(paths)), m_hLock(lockFd) {}

// What cannot be removed here is a stale folder, which the next start of a program removes.
CWorkFolder::~CWorkFolder() { (void)Remove(); }

bool CWorkFolder::Remove() {
    if (m_hLock < 0) return true;
    const bool removed = DeleteWorkFolder(m_paths.m_strWorkFolder);
    close(m_hLock);
    m_hLock = -1;
    return removed;
}

std::unique_ptr<CWorkFolder> CreateWorkFolder(const std::string& tempFolder,
                                              const std::string& guidText) {
    if (tempFolder.empty() || guidText.empty() || guidText == "." || guidText == ".." ||
        guidText.find('/') != std::string::npos) {
        return nullptr;
    }
    const std::string folder = MakeWorkFolderName(tempFolder, guidText);
    const std::string making = tempFolder + kNewPrefix + guidText;
    if (mkdir(making.c_str(), 0700) != 0) return nullptr;
    const std::string lockPath = making + "/" + kLockName;
    const int lock =
        open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // An existing folder is not taken over (RENAME_NOREPLACE): it would be emptied and removed
    // after the run.
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0 ||
        renameat2(AT_FDCWD, making.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0) {
        // A half-made folder left here is removed by a later start once its grace time is over.
        (void)DeleteWorkFolder(making);
        if (lock >= 0) close(lock);
        return nullptr;
    }
    return std::make_unique<CWorkFolder>(MakeRunPaths(folder), lock);
}

int RemoveStaleWorkFolders(const std::string& tempFolder) {
    const int tempFd = open(tempFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tempFd < 0) return 0;
    std::vector<std::string> names;
    const bool listed = ListEntries(tempFd, names);
    int removed = 0;
    for (const std::string& name : listed ? names : std::vector<std::string>()) {
        const bool halfMade = name.compare(0, std::string(kNewPrefix).size(), kNewPrefix) == 0;
        const std::string guid = halfMade ? name.substr(std::string(kNewPrefix).size()) : name;
        // Only what a run makes: a GUID text, "{" ... "}", 38 characters.
        if (guid.size() != 38 || guid.front() != '{' || guid.back() != '}') continue;
        const int folderFd =
            openat(tempFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folderFd < 0) continue;
        const int lock = openat(folderFd, kLockName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};
        bool stale = false;
        if (lock >= 0) {
            // Held by a live run: the lock cannot be taken. Taken here, it is kept while the
            // folder goes, so no run can take the folder over meanwhile.
            stale = flock(lock, LOCK_EX | LOCK_NB) == 0;
        } else if (errno == ENOENT && fstat(folderFd, &info) == 0) {
            stale = !halfMade || std::time(nullptr) - info.st_mtime > kHalfMadeGraceSeconds;
        }
        close(folderFd);
        if (stale && DeleteWorkFolder(tempFolder + name)) ++removed;
        if (lock >= 0) close(lock);
    }
    close(tempFd);
    return removed;
}

int RemoveStaleProcessFiles(const std::string& tempFolder) {
    const int tempFd = open(tempFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tempFd < 0) return 0;
    std::vector<std::string> names;
    const bool listed = ListEntries(tempFd, names);
    int removed = 0;
    for (const std::string& name : listed ? names : std::vector<std::string>()) {
        const std::optional<pid_t> owner = ProcessFileOwner(name);
        if (!owner || *owner == getpid()) continue;
        // The clock file times are taken from.
        timespec checked{};
        clock_gettime(CLOCK_REALTIME_COARSE, &checked);
        // A process of another user runs too (EPERM).
        if (kill(*owner, 0) == 0 || errno != ESRCH) continue;
        // A process that took the pid since it was found free writes its file after that.
        struct stat info {};
        if (fstatat(tempFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(info.st_mode) || info.st_mtim.tv_sec > checked.tv_sec ||
            (info.st_mtim.tv_sec == checked.tv_sec && info.st_mtim.tv_nsec >= checked.tv_nsec)) {
            continue;
        }
        if (unlinkat(tempFd, name.c_str(), 0) == 0) ++removed;
    }
    close(tempFd);
    return removed;
}

std::string FramePath(const std::string& workFolderOrPattern, int32_t number) {
    const std::string patternTail = std::string("/") + kFrameName;
    const std::string folder =
        EndsWith(workFolderOrPattern, patternTail)
            ? workFolderOrPattern.substr(0, workFolderOrPattern.size() - patternTail.size())
            : workFolderOrPattern;
    return folder + "/output-" + std::to_string(number) + ".jpg";
}

bool DeleteWorkFolder(const std::string& folder) {
    if (folder.empty()) {
        return false;
    }
    // A link in place of the folder is not followed: the open fails and nothing is removed.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool emptied = EmptyFolder(fd);
    close(fd);
    return rmdir(folder.c_str()) == 0 && emptied;
}
