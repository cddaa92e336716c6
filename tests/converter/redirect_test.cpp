// The child process runner on real programs: /bin/sh scripts, /bin/true, missing programs.

#include "converter/redirect.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "gtest/gtest.h"
#include "runner_helpers.h"
#include "support/test_support.h"

namespace kelvara::test {
namespace {

using Clock = std::chrono::steady_clock;

// /bin/sh -c body sh args...: inside the script the arguments are "$1"...
std::vector<std::string> Script(const std::string& body, std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {"/bin/sh", "-c", body, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// True when this process has no child left, running or waiting to be reaped.
bool NoChildLeft() {
    int status = 0;
    return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

// Waits until a script has written its pid into `path`.
pid_t WaitForPidFile(const std::string& path) {
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < limit) {
        if (FileExists(path)) {
            const std::string text = ReadText(path);
            if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// A script that records its pid and then becomes a long sleep (same process).
std::vector<std::string> Sleeper(const std::string& pidFile) {
    return Script("echo $$ > \"$1\"; exec sleep 30", {pidFile});
}

bool ProcessGone(pid_t pid) { return kill(pid, 0) < 0 && errno == ESRCH; }

// Waits until a process that is not ours to reap has ended: it is gone, or it waits for its new
// parent to reap it. False if it still runs after a generous limit.
bool EndsSoon(pid_t pid) {
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        const std::string stat =
            ProcessGone(pid) ? std::string() : ReadText("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close, 3, ") Z") == 0) return true;
        if (Clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(RedirectTest, ProgramThatCannotRunIsReportedAndNothingIsPosted) {
    ScratchDir scratch;
    const std::string notExecutable = scratch.file("conv.dll");
    WriteText(notExecutable, "not a program\n");
    chmod(notExecutable.c_str(), 0644);

    const std::vector<std::vector<std::string>> cases = {
        {scratch.file("missing/conv.dll"), "-i", "clip.mp4"},
        {notExecutable, "-i", "clip.mp4"},
        {scratch.path(), "-i", "clip.mp4"},
        {},
    };
    CRecordingOwner owner;
    CRecordingRedirect runner(owner);
    const int fdsBefore = CountEntries("/proc/self/fd");
    for (const std::vector<std::string>& args : cases) {
        const std::string text = args.empty() ? "" : "\"" + args[0] + "\" -i \"clip.mp4\"";
        const std::string before = runner.Output();
        EXPECT_FALSE(runner.Start(args, text, RedirectMode::Collect)) << text;
        EXPECT_EQ(runner.Output().substr(before.size()), "Unable to start " + text + "\n");
        runner.Stop();
    }
    EXPECT_EQ(CountEntries("/proc/self/fd"), fdsBefore);
    EXPECT_TRUE(runner.Started().empty());
    EXPECT_TRUE(owner.Messages().empty());
    EXPECT_TRUE(NoChildLeft());

    // The runner is still usable afterwards.
    ASSERT_TRUE(runner.Start({"/bin/true"}, "\"/bin/true\"", RedirectMode::Collect));
    ASSERT_TRUE(owner.WaitFor(RunnerCall::Done));
    runner.Stop();
    EXPECT_EQ(owner.Messages().size(), 1u);
}

TEST(RedirectTest, TheEndComesWithTheExitStatusAfterEveryChunkOfOutput) {
    struct Case {
        std::string script;
        int32_t status;
    };
    // Each writes 400 lines on both streams before it ends, so the pipes still hold output
    // when the child is gone.
    const std::string burst =
        "i=0; while [ $i -lt 400 ]; do echo \"out $i\"; echo \"err $i\" >&2; i=$((i+1)); done; ";
    const std::vector<Case> cases = {
        {burst + "exit 0", 0},
        {burst + "exit 3", 3},
        {burst + "kill -TERM $$", kExitedBySignal + SIGTERM},
    };
    for (const Case& c : cases) {
        CRecordingOwner owner;
        CRecordingRedirect runner(owner);
        ASSERT_TRUE(runner.Start(Script(c.script), "script", RedirectMode::Collect));
        ASSERT_TRUE(owner.WaitFor(RunnerCall::Done));
        // Read before Stop: everything has been handled by the time the end is reported.
        const std::string output = runner.Output();
        const std::string collected = runner.Collected();
        runner.Stop();

        const std::vector<HeardCall> messages = owner.Messages();
        ASSERT_EQ(messages.size(), 1u) << c.script;
        EXPECT_EQ(messages[0].call, RunnerCall::Done);
        EXPECT_EQ(messages[0].value, c.status) << c.script;
        EXPECT_NE(output.find("out 399\n"), std::string::npos) << c.script;
        EXPECT_NE(collected.find("err 399\n"), std::string::npos) << c.script;
        EXPECT_EQ(std::count(collected.begin(), collected.end(), '\n'), 400) << c.script;
    }
    EXPECT_TRUE(NoChildLeft());
}

TEST(RedirectTest, AChildThatEndsAtOnceCollectsNothing) {
    CRecordingOwner owner;
    CRecordingRedirect runner(owner);
    ASSERT_TRUE(runner.Start({"/bin/true"}, "\"/bin/true\"", RedirectMode::Collect));
    EXPECT_EQ(runner.Started(), std::vector<std::string>{"\"/bin/true\""});
    ASSERT_TRUE(owner.WaitFor(RunnerCall::Done));
    runner.Stop();
    EXPECT_EQ(owner.Messages().size(), 1u);
    EXPECT_EQ(owner.Messages()[0].value, 0);
    EXPECT_EQ(runner.Collected(), "");
    EXPECT_TRUE(NoChildLeft());
}

TEST(RedirectTest, ModeOneCollectsStandardErrorAndPassesStandardOutputOn) {
    CRecordingOwner owner;
    CRecordingRedirect runner(owner);
    ASSERT_EQ(runner.Start(Script("echo to-out; echo 'Duration: 00:01:02.50' >&2; echo end >&2"),
                           "script", RedirectMode::Collect),
              1);
    ASSERT_TRUE(owner.WaitFor(RunnerCall::Done));
    runner.Stop();
    EXPECT_EQ(runner.Collected(), "Duration: 00:01:02.50\nend\n");
    EXPECT_EQ(runner.Output(), "to-out\n");
    EXPECT_EQ(owner.Count(RunnerCall::Progress), 0u);
}

TEST(RedirectTest, ModeOneKeepsAChunkOnlyUpToItsFirstNul) {
    ScratchDir scratch;
    const std::string chunk = scratch.file("chunk");
    WriteBytes(chunk, {'a', 'b', 'c', 0, 'd', 'e', 'f', '\n'});
    CRecordingOwner owner;
    CRecordingRedirect runner(owner);
    // cat writes the small file with one write, so it arrives as one chunk.
    ASSERT_TRUE(runner.Start(Script("exec cat \"$1\" >&2", {chunk}), "cat", RedirectMode::Collect));
    ASSERT_TRUE(owner.WaitFor(RunnerCall::Done));
    runner.Stop();
    EXPECT_EQ(runner.Collected(), "abc");
}

TEST(RedirectTest, ModeTwoParsesEachChunkAlone) {
    ScratchDir scratch;
    // One write of two chunks: the first 512 bytes end inside a report ("time=00"), the rest
    // starts with its remainder and then holds two whole reports.
    const std::string first = std::string(505, 'x') + "time=00";
    ASSERT_EQ(first.size(), 512u);
    const std::string second = ":00:07.00 frame= 3 time=00:00:09.00 q=2 time=00:00:11.00\r";
    const std::string file = scratch.file("progress");
    WriteText(file, first + second);

    CRecordingOwner owner;
    CRecordingRedirect runner(owner);
    ASSERT_TRUE(runner.Start(Script("exec cat \"$1\" >&2", {file}), "cat", RedirectMode::Progress));
    ASSERT_TRUE(owner.WaitFor(RunnerCall::Done));
    runner.Stop();
    EXPECT_EQ(owner.Progress(), std::vector<int32_t>{9});
    EXPECT_EQ(runner.Collected(), "");
    // Every report is heard before the end.
    EXPECT_EQ(owner.Messages().back().call, RunnerCall::Done);
}

TEST(RedirectTest, OtherModesDiscardStandardError) {
    CRecordingOwner owner;
    CRecordingRedirect runner(owner);
    ASSERT_TRUE(
        runner.Start(Script("echo 'time=00:00:05.00' >&2"), "script", RedirectMode::Discard));
    ASSERT_TRUE(owner.WaitFor(RunnerCall::Done));
    runner.Stop();
    EXPECT_EQ(runner.Collected(), "");
    EXPECT_EQ(owner.Messages().size(), 1u);
}

TEST(RedirectTest, KillChildEndsTheChildAndTheEndIsReported) {
    ScratchDir scratch;
    CRecordingOwner owner;
    CRecordingRedirect runner(owner);
    ASSERT_TRUE(runner.Start(Sleeper(scratch.file("pid")), "sleeper", RedirectMode::Collect));
    const pid_t pid = WaitForPidFile(scratch.file("pid"));
    ASSERT_GT(pid, 0);

    runner.KillChild();
    ASSERT_TRUE(owner.WaitFor(RunnerCall::Done));
    runner.KillChild();  // the child has ended: nothing to do
    runner.Stop();
    EXPECT_TRUE(ProcessGone(pid));
    EXPECT_TRUE(NoChildLeft());
    EXPECT_EQ(owner.Count(RunnerCall::Done), 1u);
}

TEST(RedirectTest, StopEndsARunningChildAndStillReportsTheEndOnce) {
    ScratchDir scratch;
    CRecordingOwner owner;
    CRecordingRedirect runner(owner);
    ASSERT_TRUE(runner.Start(Sleeper(scratch.file("pid")), "sleeper", RedirectMode::Progress));
    const pid_t pid = WaitForPidFile(scratch.file("pid"));
    ASSERT_GT(pid, 0);

    runner.Stop();
    EXPECT_EQ(owner.Count(RunnerCall::Done), 1u);  // reported before Stop returned
    EXPECT_TRUE(ProcessGone(pid));
    EXPECT_TRUE(NoChildLeft());
    runner.Stop();
    EXPECT_EQ(owner.Messages().size(), 1u);
}

TEST(RedirectTest, StopOnAnIdleRunnerDoesNothing) {
    CRecordingOwner owner;
    CRecordingRedirect runner(owner);
    runner.Stop();
    runner.KillChild();
    runner.Stop();
    EXPECT_TRUE(owner.Messages().empty());
    EXPECT_TRUE(runner.Output().empty());
}

TEST(RedirectTest, DestroyingTheRunnerEndsItsChild) {
    ScratchDir scratch;
    CRecordingOwner owner;
    pid_t pid = -1;
    {
        CRedirect runner(owner);
        ASSERT_TRUE(runner.Start(Sleeper(scratch.file("pid")), "sleeper", RedirectMode::Discard));
        pid = WaitForPidFile(scratch.file("pid"));
        ASSERT_GT(pid, 0);
    }
    EXPECT_TRUE(ProcessGone(pid));
    EXPECT_TRUE(NoChildLeft());
    EXPECT_EQ(owner.Count(RunnerCall::Done), 1u);
}

TEST(RedirectTest, StartingWhileARunIsHeldStopsThatRunFirst) {
    ScratchDir scratch;
    CRecordingOwner owner;
    CRecordingRedirect runner(owner);
    ASSERT_TRUE(runner.Start(Sleeper(scratch.file("pid")), "sleeper", RedirectMode::Discard));
    const pid_t pid = WaitForPidFile(scratch.file("pid"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(runner.Start({"/bin/true"}, "true", RedirectMode::Discard));
    EXPECT_TRUE(ProcessGone(pid));
    ASSERT_TRUE(owner.WaitFor(RunnerCall::Done, 2));
    runner.Stop();
    EXPECT_EQ(owner.Count(RunnerCall::Done), 2u);
    EXPECT_TRUE(NoChildLeft());
}

// A child runs on when the thread that started it ends (a job's thread may end long before
// the child), and ends with its process however that ends: here a copy of this process,
// killed outright while its child runs.
TEST(RedirectTest, AChildEndsWithItsProcessNotWithTheThreadThatStartedIt) {
    ScratchDir scratch;
    CRecordingOwner owner;
    CRecordingRedirect runner(owner);
    std::thread([&] {
        EXPECT_TRUE(runner.Start(Sleeper(scratch.file("pid")), "sleeper", RedirectMode::Discard));
    }).join();
    const pid_t sleeper = WaitForPidFile(scratch.file("pid"));
    ASSERT_GT(sleeper, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(ProcessGone(sleeper));
    EXPECT_EQ(owner.Count(RunnerCall::Done), 0u);
    runner.Stop();
    EXPECT_EQ(owner.Count(RunnerCall::Done), 1u);
    EXPECT_TRUE(ProcessGone(sleeper));

    const std::string orphanFile = scratch.file("orphan");
    const int status = InChild([&] {
        CRecordingOwner childOwner;
        CRecordingRedirect childRunner(childOwner);
        if (!childRunner.Start(Sleeper(orphanFile), "sleeper", RedirectMode::Discard)) return 1;
        if (WaitForPidFile(orphanFile) < 0) return 2;
        raise(SIGKILL);
        return 3;
    });
    EXPECT_EQ(status, -1);
    const pid_t orphan = WaitForPidFile(orphanFile);
    ASSERT_GT(orphan, 0);
    EXPECT_TRUE(EndsSoon(orphan));
    if (!EndsSoon(orphan)) kill(orphan, SIGKILL);
}

TEST(RedirectTest, ManyRunsLeaveNoDescriptorThreadOrProcessBehind) {
    CRecordingOwner owner;
    CRecordingRedirect runner(owner);
    // The thread that starts every child comes with the first and stays for the process.
    ASSERT_TRUE(runner.Start({"/bin/true"}, "true", RedirectMode::Discard));
    ASSERT_TRUE(owner.WaitFor(RunnerCall::Done));
    runner.Stop();
    const int fdsBefore = CountEntries("/proc/self/fd");
    const int threadsBefore = CountEntries("/proc/self/task");
    size_t started = 1;
    for (int i = 0; i < 40; ++i) {
        if (i % 10 == 0) {
            EXPECT_FALSE(runner.Start({"/nonexistent/conv.dll"}, "missing", RedirectMode::Collect));
            continue;
        }
        ASSERT_EQ(
            runner.Start(Script("echo run >&2; exec sleep 5"), "script", RedirectMode::Collect), 1);
        ++started;
        if (i % 10 == 9) {
            // Killed, then reported by the watcher as usual.
            runner.KillChild();
            ASSERT_TRUE(owner.WaitFor(RunnerCall::Done, started));
        }
        runner.Stop();
    }
    ASSERT_TRUE(runner.Start({"/bin/true"}, "true", RedirectMode::Collect));
    ++started;
    ASSERT_TRUE(owner.WaitFor(RunnerCall::Done, started));
    runner.Stop();

    EXPECT_EQ(owner.Count(RunnerCall::Done), started);
    EXPECT_EQ(CountEntries("/proc/self/fd"), fdsBefore);
    EXPECT_EQ(CountEntries("/proc/self/task"), threadsBefore);
    EXPECT_TRUE(NoChildLeft());
}

TEST(RedirectTest, ArgumentsReachTheChildExactlyOneByOne) {
    ScratchDir scratch;
    const std::vector<std::string> args = {
        "/home/user/My Videos/clip one.mp4",
        "quote\"d 'single' `tick` $HOME",
        "50% %d %s %n",
        "Grüße ñ 日本語.mp4",
        "-leading dash",
        "-",
        "",
        "two\nlines",
        "; rm -rf / ; |&",
    };
    const std::string out = scratch.file("args");
    std::vector<std::string> scriptArgs = {out};
    scriptArgs.insert(scriptArgs.end(), args.begin(), args.end());

    CRecordingOwner owner;
    CRecordingRedirect runner(owner);
    ASSERT_EQ(runner.Start(Script("out=$1; shift; printf '%s\\0' \"$@\" > \"$out\"", scriptArgs),
                           "script", RedirectMode::Discard),
              1);
    ASSERT_TRUE(owner.WaitFor(RunnerCall::Done));
    runner.Stop();

    const std::vector<uint8_t> bytes = ReadBytes(out);
    std::vector<std::string> received;
    std::string current;
    for (const uint8_t byte : bytes) {
        if (byte == 0) {
            received.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(byte);
        }
    }
    EXPECT_EQ(received, args);
}

// Restores the calling thread's signal mask and SIGUSR2's action.
class SignalStateGuard {
  public:
    SignalStateGuard() {
        pthread_sigmask(SIG_SETMASK, nullptr, &m_mask);
        sigaction(SIGUSR2, nullptr, &m_action);
    }
    ~SignalStateGuard() {
        pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
        sigaction(SIGUSR2, &m_action, nullptr);
    }

  private:
    sigset_t m_mask{};
    struct sigaction m_action {};
};

TEST(RedirectTest, ChildStartsWithDefaultSignalsAndOnlyItsThreeStreams) {
    SignalStateGuard guard;
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);
    signal(SIGUSR2, SIG_IGN);
    // A descriptor some library left open across exec must not reach the child either.
    const int stray = fcntl(STDERR_FILENO, F_DUPFD, 77);
    ASSERT_GE(stray, 77);

    CRecordingOwner owner;
    CRecordingRedirect runner(owner);
    // The shell reads its own status with builtins: a command it forked would see the mask the
    // shell holds while it forks.
    ASSERT_TRUE(runner.Start(Script("while read -r line; do case \"$line\" in Sig[BI]*) "
                                    "echo \"$line\";; esac; done < /proc/$$/status; "
                                    "exec ls -l /proc/self/fd"),
                             "script", RedirectMode::Discard));
    ASSERT_TRUE(owner.WaitFor(RunnerCall::Done));
    runner.Stop();
    close(stray);

    const std::string output = runner.Output();
    EXPECT_NE(output.find("SigBlk:\t0000000000000000"), std::string::npos) << output;
    EXPECT_NE(output.find("SigIgn:\t0000000000000000"), std::string::npos) << output;

    // ls itself holds its listing open as the lowest free descriptor, 3.
    const std::regex link(R"( (\d+) -> (\S+))");
    std::map<int, std::string> fds;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, link)) fds[std::stoi(match[1])] = match[2];
    }
    ASSERT_EQ(fds.size(), 4u) << output;
    for (int fd = 0; fd <= 2; ++fd) {
        EXPECT_EQ(fds[fd].rfind("pipe:", 0), 0u) << fd << " " << fds[fd];
    }
    EXPECT_EQ(fds.count(stray), 0u);
}

}  // namespace
}  // namespace kelvara::test
