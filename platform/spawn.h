// Starting child processes that cannot outlive this process: however it ends (a clean exit, a
// crash, kill -9, the OOM killer), the kernel kills its children with it.
#pragma once

#include <string>
#include <vector>

#include "platform/file_descriptor.h"

// What a child starts with besides its standard streams: at most one more descriptor, always
// under this number.
inline constexpr int kChildExtraDescriptor = 3;

// The descriptors a child starts with; nothing else of this process's reaches it.
struct ChildDescriptors {
    int in = -1;
    int out = -1;
    int err = -1;
    int extra = -1;  // given to the child as kChildExtraDescriptor; -1 for none
};

// Runs args[0] (a path; the PATH is not searched) with `args` as its argument vector and this
// process's environment, without a shell, with every signal at its default action and none
// blocked. The child is killed (SIGKILL) as soon as this process ends. The kernel says so to a
// child when the thread that started it ends, so every child is started from one thread that
// lives as long as the process: a thread of the caller's may end while its child runs on.
// Gives a close-on-exec pidfd to wait for and signal the child with; an invalid one (errno
// set) when the child cannot be started, the program missing or not executable included.
[[nodiscard]] CFileDescriptor SpawnChild(const std::vector<std::string>& args,
                                         const ChildDescriptors& fds);
