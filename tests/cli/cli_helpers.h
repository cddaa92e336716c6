// Running the built kelvara-cli.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace kelvara::test {

// A private folder of its own for the runs started while the object lives: XDG_CACHE_HOME names
// a fresh folder (a test may point it elsewhere), and is given back its value afterwards, so
// that what a run leaves behind can be seen and no test sees another's.
class CPrivateCache {
  public:
    CPrivateCache() {
        const char* old = std::getenv("XDG_CACHE_HOME");
        m_bHadOld = old != nullptr;
        if (old) m_strOld = old;
        setenv("XDG_CACHE_HOME", m_dir.path().c_str(), 1);
    }
    ~CPrivateCache() {
        if (m_bHadOld) {
            setenv("XDG_CACHE_HOME", m_strOld.c_str(), 1);
        } else {
            unsetenv("XDG_CACHE_HOME");
        }
    }
    CPrivateCache(const CPrivateCache&) = delete;
    CPrivateCache& operator=(const CPrivateCache&) = delete;

    const std::string& path() const { return m_dir.path(); }

  private:
    ScratchDir m_dir;
    std::string m_strOld;
    bool m_bHadOld = false;
};

inline CommandResult RunCli(std::vector<std::string> args) {
    args.insert(args.begin(), BinaryDir() + "/kelvara-cli");
    return RunCommand(args);
}

// Starts kelvara-cli (or the copy `program`) without waiting; standard output and error go to
// `log`.
inline pid_t StartCli(const std::vector<std::string>& args, const std::string& log,
                      const std::string& program = BinaryDir() + "/kelvara-cli") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the child and gives its wait status (0: it exited with 0); kills it when it has not
// ended within a minute (it hangs), which fails the test.
inline int WaitOrKill(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "kelvara-cli did not end";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

}  // namespace kelvara::test
