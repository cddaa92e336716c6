/*
 * Finds the program's folders, and makes and parses the names of per-process files. The private
 * folder's path comes from XDG_CACHE_HOME or else from the home folder; it is created where
 * missing, then opened and checked for type, owner and mode. TempFolder and TempFolderProblem each
 * run that whole sequence and hand out one half of its result. ProcessFileName and
 * ProcessFileOwner read the same pattern table, so a changed pattern reaches both.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace {

std::string AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    // Relative values are invalid for the XDG variables and would depend on the current folder.
    if (value == nullptr || value[0] != '/') return {};
    return value;
}

std::string HomeFolder() {
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty()) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, and the fixed size then serves.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // A user without an entry gives 0 with a null result, so both are tested; home stays empty if
    // either fails.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr && result->pw_dir != nullptr && result->pw_dir[0] == '/') {
        home = result->pw_dir;
    }
    return home;
}

void StripTrailingSlashes(std::string& path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
}

// mkdir -p with mode 0700 for every folder it makes; existing folders are left as they are.
void MakeFolders(const std::string& path) {
    // Starts at 1 to skip the root's slash: "/a/b/c" makes "/a", then "/a/b", and the last call
    // the full path. Results are ignored, as a folder that exists fails too; a real failure shows
    // when the caller opens the folder.
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        mkdir(path.substr(0, pos).c_str(), 0700);
    }
    mkdir(path.c_str(), 0700);
}

struct ProcessFilePattern {
    const char* head;
    const char* tail;
    bool more;  // the tail is followed by more of the name (the strip's pictures)
};
// By ProcessFile.
constexpr ProcessFilePattern kProcessFiles[] = {{"kelvaratemp-", ".jpg", false},
                                                {"timeline-", "-picture.jpg", false},
                                                {"timeline-", "-strip-", true}};

}  // namespace

std::string ProcessFileName(ProcessFile kind, pid_t pid) {
    // The enum value is the index, so the table must keep the order of ProcessFile.
    const ProcessFilePattern& pattern = kProcessFiles[static_cast<size_t>(kind)];
    return pattern.head + std::to_string(pid) + pattern.tail;
}

std::optional<pid_t> ProcessFileOwner(const std::string& name) {
    // Two patterns share a head, so a tail that does not fit moves on to the next:
    // "timeline-42-strip-3" fails on "-picture.jpg", then matches "-strip-" with "3" left over and
    // gives 42.
    for (const ProcessFilePattern& pattern : kProcessFiles) {
        const std::string head = pattern.head;
        const std::string tail = pattern.tail;
        if (name.compare(0, head.size(), head) != 0) continue;
        const size_t end = name.find_first_not_of("0123456789", head.size());
        if (end == std::string::npos) continue;
        const std::string digits = name.substr(head.size(), end - head.size());
        const std::string rest = name.substr(end);
        const bool tailFits =
            pattern.more ? rest.size() > tail.size() && rest.compare(0, tail.size(), tail) == 0
                         : rest == tail;
        // As std::to_string writes a pid: no sign, no leading zero, within pid_t.
        if (!tailFits || digits.empty() || digits.size() > 9 || digits[0] == '0') continue;
        // Nine digits at most, so the value fits a 32-bit pid_t and stol cannot throw.
        return static_cast<pid_t>(std::stol(digits));
    }
    return std::nullopt;
}

std::string ProgramFolder() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        // readlink cuts a long path silently and adds no terminator, so a full buffer may hold
        // only part of it: 256 bytes read into 256 means another try with 512.
        if (static_cast<size_t>(n) < buffer.size()) {
            const std::string path(buffer.data(), static_cast<size_t>(n));
            const size_t slash = path.rfind('/');
            return slash == std::string::npos ? std::string() : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

// TempFolder(), or "" with the problem in `problem`.
std::string CheckedTempFolder(std::string& problem) {
    std::string base = AbsoluteEnv("XDG_CACHE_HOME");
    if (base.empty()) {
        const std::string home = HomeFolder();
        if (home.empty()) {
            problem = "no home folder is known, and XDG_CACHE_HOME is not set.";
            return {};
        }
        base = home + "/.cache";
    }
    StripTrailingSlashes(base);
    // A base of "/" is dropped here, giving "/kelvara" and not "//kelvara".
    const std::string folder = (base == "/" ? std::string() : base) + "/kelvara";
    MakeFolders(folder);

    // Checked on the opened folder itself, so a link swapped in after the check cannot redirect
    // the files: O_NOFOLLOW refuses a symbolic link, O_DIRECTORY anything but a directory.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Kept at once, since building the text below may change errno.
        const int error = errno;
        problem =
            folder + (error == ELOOP || error == ENOTDIR
                          ? " is a link or a file, not a folder of its own."
                          : " cannot be opened: " + std::system_category().message(error) + ".");
        return {};
    }
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid();
    if (!ok) problem = folder + " belongs to another user.";
    // The mask takes in the set-id and sticky bits, so 02700 is reset to 0700 as well.
    if (ok && (info.st_mode & 07777) != 0700) {
        ok = fchmod(fd, 0700) == 0;
        if (!ok)
            problem =
                folder + " cannot be made private: " + std::system_category().message(errno) + ".";
    }
    close(fd);
    return ok ? folder + "/" : std::string();
}

}  // namespace

std::string TempFolder() {
    std::string problem;
    return CheckedTempFolder(problem);
}

// Creates the folder and narrows its mode just as TempFolder does, so asking for the problem can
// also change the disk.
std::string TempFolderProblem() {
    std::string problem;
    CheckedTempFolder(problem);
    return problem;
}
