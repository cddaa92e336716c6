#include "cli/interrupt.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <mutex>
#include <thread>

namespace {

volatile std::sig_atomic_t g_bInterrupted = 0;
int g_hSignalled = -1;  // an eventfd the handler writes to; never read, so it stays readable

CCancelToken& Token() {
    static CCancelToken token;
    return token;
}

extern "C" void OnInterruptSignal(int) {
    const int saved = errno;
    g_bInterrupted = 1;
    // write() is safe in a signal handler; the watching thread does the rest.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(g_hSignalled, &one, sizeof one);
    errno = saved;
}

void WatchForSignal() {
    pollfd entry{g_hSignalled, POLLIN, 0};
    while (poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
    Token().Cancel();
}

}  // namespace

void InstallInterruptHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_hSignalled = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (g_hSignalled >= 0) std::thread(WatchForSignal).detach();
        struct sigaction action = {};
        action.sa_handler = OnInterruptSignal;
        sigemptyset(&action.sa_mask);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    });
}

bool Interrupted() { return g_bInterrupted != 0; }

const CCancelToken& InterruptToken() { return Token(); }

int InterruptDescriptor() { return g_hSignalled; }
