#include "converter/redirect.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

extern char** environ;

std::atomic<int> CRedirect::s_bRunning{0};

namespace {

constexpr size_t kChunkBytes = 512;
// After the child's end the readers get this long to drain the pipes before the end is
// reported, so the last progress reports come before WM_CONVERTER_DONE.
constexpr int kDrainMilliseconds = 1000;
constexpr int kKillWaitMilliseconds = 1000;

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

void PidfdKill(int pidfd) { syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0); }

// True when `fd` becomes readable within `milliseconds` (negative: no limit).
bool WaitReadable(int fd, int milliseconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int timeout = -1;
        if (milliseconds >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, timeout);
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// Moves a new descriptor above the standard streams: the child's ends are put in place by
// dup2 onto 0, 1 and 2, which must not overwrite one another.
int AboveStandardStreams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

// A close-on-exec pipe: only the ends put onto the child's standard streams reach it.
bool MakePipe(int& readEnd, int& writeEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd = AboveStandardStreams(fds[0]);
    writeEnd = AboveStandardStreams(fds[1]);
    return readEnd >= 0 && writeEnd >= 0;
}

// Starts the child with the given standard streams, every other descriptor closed, no signal
// blocked and every signal at its default action.
bool SpawnChild(const std::vector<std::string>& args, int in, int out, int err, pid_t& pid) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    bool ok =
        posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO) == 0 &&
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0 &&
        posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
        posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    // glibc runs the child until its exec, so a program that cannot be run (missing, not
    // executable) is reported here.
    if (ok) ok = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return ok;
}

// Reads `fd` in chunks of up to kChunkBytes, each NUL-terminated, until the end of the stream,
// a read error, or the stop event.
template <typename Handler>
void ReadChunks(int fd, int stopEvent, Handler handle) {
    char buffer[kChunkBytes + 1];
    pollfd entries[2] = {{fd, POLLIN, 0}, {stopEvent, POLLIN, 0}};
    for (;;) {
        if (poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (entries[1].revents != 0) return;
        const ssize_t n = read(fd, buffer, kChunkBytes);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        if (n == 0) return;
        buffer[n] = '\0';
        handle(buffer, static_cast<size_t>(n));
    }
}

int LeadingDigits(std::string_view pair) {
    int value = 0;
    for (const char c : pair) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::optional<int32_t> ParseProgressChunk(std::string_view chunk) {
    chunk = chunk.substr(0, chunk.find('\0'));
    const size_t key = chunk.find("time=");
    if (key == std::string_view::npos) return std::nullopt;
    const std::string_view time = chunk.substr(key + 5);
    if (time.find('.') != 8) return std::nullopt;
    return LeadingDigits(time.substr(0, 2)) * 3600 + LeadingDigits(time.substr(3, 2)) * 60 +
           LeadingDigits(time.substr(6, 2));
}

CRedirect::CFd& CRedirect::CFd::operator=(CFd&& other) noexcept {
    if (this != &other) {
        Reset();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

void CRedirect::CFd::Reset() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

CRedirect::CRedirect() { s_bRunning = 0; }

CRedirect::~CRedirect() { Stop(); }

int CRedirect::Start(const std::vector<std::string>& args, const std::string& commandText) {
    if (m_hProcess.Valid()) Stop();

    int inRead = -1;
    int inWrite = -1;
    int outRead = -1;
    int outWrite = -1;
    int errRead = -1;
    int errWrite = -1;
    const bool piped =
        MakePipe(inRead, inWrite) && MakePipe(outRead, outWrite) && MakePipe(errRead, errWrite);
    // The child's ends are closed here once it has its copies, so the readers see the end of
    // the streams when the child (and anything it passed them to) has gone.
    CFd childIn(inRead);
    CFd childOut(outWrite);
    CFd childErr(errWrite);
    CFd runnerIn(inWrite);
    CFd runnerOut(outRead);
    CFd runnerErr(errRead);
    CFd stopEvent(eventfd(0, EFD_CLOEXEC));

    pid_t pid = -1;
    const bool spawned = piped && stopEvent.Valid() && !args.empty() &&
                         SpawnChild(args, inRead, outWrite, errWrite, pid);
    CFd process;
    if (spawned) {
        process = CFd(PidfdOpen(pid));
        if (!process.Valid()) {
            // Not yet waited for, so the pid still names this child.
            kill(pid, SIGKILL);
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    if (!process.Valid()) {
        OnOutput("Unable to start " + commandText + "\n");
        return 0;
    }

    m_hStopEvent = std::move(stopEvent);
    m_hInWrite = std::move(runnerIn);
    m_hOutRead = std::move(runnerOut);
    m_hErrRead = std::move(runnerErr);
    m_hProcess = std::move(process);

    const int wasRunning = s_bRunning;
    try {
        m_outThread = std::thread(&CRedirect::ReadOutput, this);
        m_errThread = std::thread(&CRedirect::ReadError, this);
        // Set before the watcher exists, which clears it at the child's end.
        s_bRunning = 1;
        m_watchThread = std::thread(&CRedirect::Watch, this);
    } catch (const std::system_error&) {
        // Without a watcher nothing has been posted; the run is undone.
        s_bRunning = wasRunning;
        Release();
        OnOutput("Unable to start " + commandText + "\n");
        return 0;
    }
    OnStarted(commandText);
    return 1;
}

void CRedirect::Stop() {
    s_bRunning = 0;
    Release();
}

void CRedirect::KillChild() {
    if (!m_hProcess.Valid() || ChildEnded()) return;
    PidfdKill(m_hProcess.Get());
    WaitReadable(m_hProcess.Get(), kKillWaitMilliseconds);
}

void CRedirect::OnStarted(const std::string&) {}

void CRedirect::OnOutput(const std::string&) {}

void CRedirect::ReadOutput() {
    ReadChunks(m_hOutRead.Get(), m_hStopEvent.Get(),
               [this](const char* chunk, size_t) { OnOutput(chunk); });
}

void CRedirect::ReadError() {
    ReadChunks(m_hErrRead.Get(), m_hStopEvent.Get(), [this](const char* chunk, size_t size) {
        if (m_nMode == 1) {
            m_strCollected.append(chunk);
        } else if (m_nMode == 2) {
            if (const std::optional<int32_t> seconds =
                    ParseProgressChunk(std::string_view(chunk, size))) {
                Post(WM_CONVERTER_PROGRESS, *seconds);
            }
        }
    });
}

void CRedirect::Watch() {
    pollfd entries[2] = {{m_hStopEvent.Get(), POLLIN, 0}, {m_hProcess.Get(), POLLIN, 0}};
    while (poll(entries, 2, -1) < 0 && errno == EINTR) {
    }
    // The child has ended by itself (or was killed): give the readers time to drain the pipes,
    // unless Stop cuts the wait short.
    if (entries[0].revents == 0 && entries[1].revents != 0) {
        WaitReadable(m_hStopEvent.Get(), kDrainMilliseconds);
    }
    s_bRunning = 0;
    Post(WM_CONVERTER_DONE, 0);
}

bool CRedirect::ChildEnded() const { return WaitReadable(m_hProcess.Get(), 0); }

void CRedirect::Release() {
    if (m_hStopEvent.Valid()) eventfd_write(m_hStopEvent.Get(), 1);
    if (m_hProcess.Valid() && !ChildEnded()) PidfdKill(m_hProcess.Get());
    for (std::thread* thread : {&m_watchThread, &m_outThread, &m_errThread}) {
        if (thread->joinable()) thread->join();
    }
    if (m_hProcess.Valid()) {
        siginfo_t info{};
        while (waitid(P_PIDFD, static_cast<id_t>(m_hProcess.Get()), &info, WEXITED) < 0 &&
               errno == EINTR) {
        }
    }
    m_hProcess.Reset();
    m_hInWrite.Reset();
    m_hOutRead.Reset();
    m_hErrRead.Reset();
    m_hStopEvent.Reset();
}

void CRedirect::Post(uint32_t message, intptr_t lParam) {
    if (m_pOwner != nullptr) m_pOwner->PostMessage(message, lParam);
}
