#include "platform/spawn.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace {

// What the child runs on until its exec: it shares this process's memory (as with vfork), so
// it needs a stack of its own.
constexpr size_t kChildStackBytes = 128 * 1024;

struct ChildSetup {
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    ChildDescriptors fds;
    pid_t parent = 0;
    int lastFd = 0;  // the highest descriptor there can be, if close_range is missing
    int error = 0;   // set by the child when it cannot run the program
};

[[noreturn]] __attribute__((no_sanitize_address)) void ChildFails(ChildSetup& setup) {
    setup.error = errno;
    _exit(127);
}

// The child, in this process's memory until its exec, while the thread that started it waits:
// only calls that change the child alone. Not instrumented: the address sanitizer's marks for
// this stack frame would outlive the child in the memory it shares.
__attribute__((no_sanitize_address)) int ChildMain(void* arg) {
    ChildSetup& setup = *static_cast<ChildSetup*>(arg);
    // A handler of this process would run on its memory: every signal goes back to its default
    // action (exec keeps a signal ignored, so those too). All stay blocked until the exec.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action {};
        if (sigaction(sig, nullptr, &action) != 0 || action.sa_handler == SIG_DFL) continue;
        action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ChildFails(setup);
    // The parent may have ended before that took hold: the child then has another.
    if (getppid() != setup.parent) _exit(127);
    const ChildDescriptors& fds = setup.fds;
    if (dup2(fds.in, STDIN_FILENO) < 0 || dup2(fds.out, STDOUT_FILENO) < 0 ||
        dup2(fds.err, STDERR_FILENO) < 0 ||
        (fds.extra >= 0 && dup2(fds.extra, kChildExtraDescriptor) < 0)) {
        ChildFails(setup);
    }
    // Also what was opened without close-on-exec, by us or a library.
    const int firstClosed = fds.extra >= 0 ? kChildExtraDescriptor + 1 : kChildExtraDescriptor;
    if (close_range(static_cast<unsigned>(firstClosed), ~0U, 0) != 0) {
        for (int fd = firstClosed; fd <= setup.lastFd; ++fd) close(fd);
    }
    sigset_t none;
    sigemptyset(&none);
    // The child of clone is the only thread of its own: nothing can race the mask here.
    sigprocmask(SIG_SETMASK, &none, nullptr);  // NOLINT(concurrency-mt-unsafe)
    execve(setup.argv[0], setup.argv, setup.envp);
    ChildFails(setup);
}

// Memory for the child's stack, kept for every child.
class CChildStack {
  public:
    CChildStack()
        : m_pBase(mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {}
    ~CChildStack() {
        if (m_pBase != MAP_FAILED) munmap(m_pBase, kChildStackBytes);
    }
    CChildStack(const CChildStack&) = delete;
    CChildStack& operator=(const CChildStack&) = delete;

    // The stack's top (it grows down), or null when there is none.
    void* Top() const {
        return m_pBase == MAP_FAILED ? nullptr : static_cast<char*>(m_pBase) + kChildStackBytes;
    }

  private:
    void* m_pBase;
};

struct SpawnRequest {
    const std::vector<std::string>* args = nullptr;
    ChildDescriptors fds;
    int pidfd = -1;
    int error = 0;
};

// Starts the child on the calling thread, which must block every signal (so that none can run
// a handler in the child before it has set them to default).
void CloneChild(SpawnRequest& request, const CChildStack& stack) {
    std::vector<char*> argv;
    argv.reserve(request.args->size() + 1);
    for (const std::string& arg : *request.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (argv.size() < 2 || stack.Top() == nullptr) {
        request.error = argv.size() < 2 ? EINVAL : ENOMEM;
        return;
    }
    rlimit files{};
    ChildSetup setup;
    setup.argv = argv.data();
    setup.envp = environ;
    setup.fds = request.fds;
    setup.parent = getpid();
    setup.lastFd = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536
                       ? static_cast<int>(files.rlim_cur) - 1
                       : 65535;
    int pidfd = -1;
    // CLONE_VFORK: this thread goes on once the child has run its program or failed to.
    const pid_t pid = clone(ChildMain, stack.Top(), CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD,
                            &setup, &pidfd);
    if (pid < 0) {
        request.error = errno;
        return;
    }
    if (setup.error != 0) {
        siginfo_t info{};
        while (waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) < 0 && errno == EINTR) {
        }
        close(pidfd);
        request.error = setup.error;
        return;
    }
    request.pidfd = pidfd;
}

// The thread that starts every child, with what hands it the requests. It is never destroyed:
// its thread waits for requests until the process ends, and takes a child still running then
// along with it.
class CSpawner {
  public:
    // Starts the thread; throws std::system_error when it cannot. `before` is kept as it is.
    explicit CSpawner(const CSpawner* before) : m_pBefore(before), m_nProcess(getpid()) {
        std::thread(&CSpawner::Loop, this).detach();
    }
    CSpawner(const CSpawner&) = delete;
    CSpawner& operator=(const CSpawner&) = delete;

    pid_t Process() const { return m_nProcess; }

    void Spawn(SpawnRequest& request) {
        const std::lock_guard<std::mutex> call(m_callMutex);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_pRequest = &request;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_pRequest == nullptr; });
    }

  private:
    [[noreturn]] void Loop() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        const CChildStack stack;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_pRequest != nullptr; });
            CloneChild(*m_pRequest, stack);
            m_pRequest = nullptr;
            m_changed.notify_all();
        }
    }

    // The spawner this process was forked with, if any: kept reachable, never used.
    [[maybe_unused]] const CSpawner* m_pBefore;
    const pid_t m_nProcess;
    std::mutex m_callMutex;  // one request at a time
    std::mutex m_mutex;      // guards the request
    std::condition_variable m_changed;
    SpawnRequest* m_pRequest = nullptr;
};

// This process's spawner, made with the first child. A process forked from this one (without
// exec) holds a copy of it whose thread is not there and whose lock and condition that thread
// may hold: the copy is left untouched (yet kept, reachable) and a spawner of its own made.
CSpawner* ProcessSpawner() {
    static std::mutex s_mutex;
    static CSpawner* s_pSpawner = nullptr;
    const std::lock_guard<std::mutex> lock(s_mutex);
    if (s_pSpawner == nullptr || s_pSpawner->Process() != getpid()) {
        try {
            s_pSpawner = std::make_unique<CSpawner>(s_pSpawner).release();
        } catch (const std::system_error&) {
            return nullptr;
        }
    }
    return s_pSpawner;
}

}  // namespace

CFileDescriptor SpawnChild(const std::vector<std::string>& args, const ChildDescriptors& fds) {
    SpawnRequest request;
    request.args = &args;
    request.fds = fds;
    // Each above the numbers the child's descriptors are put on, so that none is overwritten
    // before it is put in place itself.
    CFileDescriptor lifted[4];
    int* const given[4] = {&request.fds.in, &request.fds.out, &request.fds.err, &request.fds.extra};
    for (size_t i = 0; i < 4; ++i) {
        int& fd = *given[i];
        if (fd < 0 || fd > kChildExtraDescriptor) continue;
        lifted[i] = CFileDescriptor(fcntl(fd, F_DUPFD_CLOEXEC, kChildExtraDescriptor + 1));
        if (!lifted[i].Valid()) return CFileDescriptor();
        fd = lifted[i].Get();
    }
    CSpawner* const spawner = ProcessSpawner();
    if (spawner == nullptr) {
        errno = EAGAIN;
        return CFileDescriptor();
    }
    spawner->Spawn(request);
    errno = request.error;
    return CFileDescriptor(request.pidfd);
}
