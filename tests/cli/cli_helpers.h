// Running the built kelvara-cli.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace kelvara::test {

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

}  // namespace kelvara::test
