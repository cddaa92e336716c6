#include "converter/redirect.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "platform/spawn.h"

namespace {

constexpr size_t kChunkBytes = 512;
// Once the child has been reaped its pipes end as soon as they are drained, unless something it
// started still holds them open: such a holder gets this long of silence before the end is
// reported anyway.
constexpr int kOrphanedPipeMilliseconds = 200;

void PidfdKill(int pidfd) { syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0); }

// A close-on-exec pipe: only the ends put onto the child's standard streams reach it.
bool MakePipe(int& readEnd, int& writeEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd = fds[0];
    writeEnd = fds[1];
    return true;
}

// Waits for the child behind `pidfd` to end and gives its exit status as a shell reports it.
intptr_t Reap(int pidfd) {
    siginfo_t info{};
    while (waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) < 0) {
        if (errno != EINTR) return kExitedBySignal + SIGKILL;
    }
    return info.si_code == CLD_EXITED ? info.si_status : kExitedBySignal + info.si_status;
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

CRedirect::CRedirect(IRedirectOwner& owner) : m_owner(owner) {}

CRedirect::~CRedirect() { Stop(); }

bool CRedirect::Start(const std::vector<std::string>& args, const std::string& commandText,
                      RedirectMode mode, int inputFd) {
    Stop();
    m_mode = mode;
    m_strCollected.clear();

    int inRead = -1;
    int inWrite = -1;
    int outRead = -1;
    int outWrite = -1;
    int errRead = -1;
    int errWrite = -1;
    const bool piped =
        MakePipe(inRead, inWrite) && MakePipe(outRead, outWrite) && MakePipe(errRead, errWrite);
    // The child's ends are closed here once it has its copies, so the runner sees the end of
    // the streams when the child (and anything it passed them to) has gone.
    CFileDescriptor childIn(inRead);
    CFileDescriptor childOut(outWrite);
    CFileDescriptor childErr(errWrite);
    CFileDescriptor runnerIn(inWrite);
    CFileDescriptor runnerOut(outRead);
    CFileDescriptor runnerErr(errRead);
    CFileDescriptor stopEvent(eventfd(0, EFD_CLOEXEC));

    CFileDescriptor process;
    if (piped && stopEvent.Valid() && !args.empty()) {
        process = SpawnChild(args, {inRead, outWrite, errWrite, inputFd});
    }
    if (!process.Valid()) {
        OnOutput("Unable to start " + commandText + "\n");
        return false;
    }

    m_hStopEvent = std::move(stopEvent);
    m_hInWrite = std::move(runnerIn);
    m_hOutRead = std::move(runnerOut);
    m_hErrRead = std::move(runnerErr);
    m_hProcess = std::move(process);
    try {
        m_thread = std::thread(&CRedirect::Run, this);
    } catch (const std::system_error&) {
        // Without the thread nothing has been posted; the run is undone.
        Release();
        OnOutput("Unable to start " + commandText + "\n");
        return false;
    }
    OnStarted(commandText);
    return true;
}

void CRedirect::Stop() { Release(); }

void CRedirect::KillChild() {
    // Through the pidfd, which names this child even once it has been reaped (the signal then
    // goes nowhere).
    if (m_hProcess.Valid()) PidfdKill(m_hProcess.Get());
}

void CRedirect::OnStarted(const std::string&) {}

void CRedirect::OnOutput(const std::string&) {}

void CRedirect::HandleError(const char* chunk, size_t size) {
    if (m_mode == RedirectMode::Collect) {
        m_strCollected.append(chunk);
    } else if (m_mode == RedirectMode::Progress) {
        if (const std::optional<int32_t> seconds =
                ParseProgressChunk(std::string_view(chunk, size))) {
            m_owner.OnConverterProgress(*seconds);
        }
    }
}

void CRedirect::Run() {
    enum { kStop, kProcess, kOut, kErr, kCount };
    pollfd entries[kCount] = {{m_hStopEvent.Get(), POLLIN, 0},
                              {m_hProcess.Get(), POLLIN, 0},
                              {m_hOutRead.Get(), POLLIN, 0},
                              {m_hErrRead.Get(), POLLIN, 0}};
    char buffer[kChunkBytes + 1];
    bool reaped = false;
    intptr_t status = 0;
    // A descriptor of -1 is left out of the poll: so are a reaped child and an ended pipe.
    while (entries[kProcess].fd >= 0 || entries[kOut].fd >= 0 || entries[kErr].fd >= 0) {
        const int ready = poll(entries, kCount, reaped ? kOrphanedPipeMilliseconds : -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || entries[kStop].revents != 0) break;
        if (entries[kProcess].revents != 0) {
            status = Reap(m_hProcess.Get());
            reaped = true;
            entries[kProcess].fd = -1;
        }
        for (const int stream : {kOut, kErr}) {
            if (entries[stream].fd < 0 || entries[stream].revents == 0) continue;
            const ssize_t n = read(entries[stream].fd, buffer, kChunkBytes);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                entries[stream].fd = -1;
                continue;
            }
            buffer[n] = '\0';
            if (stream == kOut) {
                OnOutput(buffer);
            } else {
                HandleError(buffer, static_cast<size_t>(n));
            }
        }
    }
    if (!reaped) {
        // Stopped, or the pipes failed: the child does not outlive the run.
        PidfdKill(m_hProcess.Get());
        status = Reap(m_hProcess.Get());
    }
    m_owner.OnConverterDone(static_cast<int32_t>(status));
}

void CRedirect::Release() {
    if (m_hStopEvent.Valid()) eventfd_write(m_hStopEvent.Get(), 1);
    if (m_thread.joinable()) m_thread.join();
    m_hProcess.Reset();
    m_hInWrite.Reset();
    m_hOutRead.Reset();
    m_hErrRead.Reset();
    m_hStopEvent.Reset();
}

namespace {

// Waits for the end the runner reports.
class CConverterWait : public IRedirectOwner {
  public:
    explicit CConverterWait(std::function<void(int32_t)> onProgress)
        : m_onProgress(std::move(onProgress)) {}

    void OnConverterProgress(int32_t seconds) override {
        if (m_onProgress) m_onProgress(seconds);
    }
    void OnConverterDone(int32_t exitStatus) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_nExitStatus = exitStatus;
        m_bDone = true;
        m_ended.notify_all();
    }
    int32_t Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ended.wait(lock, [this] { return m_bDone; });
        return m_nExitStatus;
    }

  private:
    std::function<void(int32_t)> m_onProgress;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_bDone = false;
    int32_t m_nExitStatus = -1;
};

}  // namespace

ConverterRun RunConverter(const ConverterCommand& command, RedirectMode mode,
                          const CCancelToken& cancel, std::function<void(int32_t)> onProgress) {
    ConverterRun run;
    if (cancel.Cancelled()) {
        run.m_bCancelled = true;
        return run;
    }
    CConverterWait wait(std::move(onProgress));
    CRedirect runner(wait);
    if (!runner.Start(command.args, command.text, mode, command.InputDescriptor())) return run;
    run.m_bStarted = true;
    {
        const CCancelToken::CSubscription killOnCancel =
            cancel.OnCancel([&runner] { runner.KillChild(); });
        run.m_nExitStatus = wait.Wait();
    }
    runner.Stop();
    run.m_bCancelled = cancel.Cancelled();
    run.m_strCollected = runner.Collected();
    return run;
}
