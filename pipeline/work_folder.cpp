#include "pipeline/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

constexpr const char* kFrameName = "output-%d.jpg";

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Names in the open folder `fd`, without "." and "..". Read in full before anything is
// removed, as removing entries during the walk may make it skip some.
bool ListEntries(int fd, std::vector<std::string>& names) {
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
bool EmptyFolder(int fd) {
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

bool CreateWorkFolder(const std::string& tempFolder, const std::string& guidText, RunPaths& paths) {
    if (tempFolder.empty() || guidText.empty() || guidText == "." || guidText == ".." ||
        guidText.find('/') != std::string::npos) {
        return false;
    }
    const std::string folder = MakeWorkFolderName(tempFolder, guidText);
    // An existing folder is not taken over: it would be emptied and removed after the run.
    if (mkdir(folder.c_str(), 0700) != 0) {
        return false;
    }
    paths = MakeRunPaths(folder);
    return true;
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
