// CRedirect runs one converter process with its three standard streams on pipes. One thread of
// its own reads the child's standard output and standard error and watches for its end; the
// runner reports to its owner through typed calls (progress, done with the exit status).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "converter/commands.h"
#include "platform/cancel_token.h"
#include "platform/file_descriptor.h"

// Hears from the runner. Both calls come on the runner's thread (and OnConverterDone perhaps on
// the thread calling Stop): an owner with a thread of its own hands them over to it.
class IRedirectOwner {
  public:
    virtual ~IRedirectOwner() = default;
    // With RedirectMode::Progress: the converter has reached `seconds` of the media.
    virtual void OnConverterProgress(int32_t /*seconds*/) {}
    // The child has ended and its output has been handled; `exitStatus` as ChildExitStatus
    // gives it.
    virtual void OnConverterDone(int32_t exitStatus) = 0;
};

// How a child ended, as a shell reports it: its exit code (0-255), or 128 + the signal that
// ended it.
inline constexpr int32_t kExitedBySignal = 128;

// What the runner does with the child's standard error.
enum class RedirectMode {
    Discard,   // read and thrown away
    Collect,   // kept as text (Collected), for the probe
    Progress,  // its "time=" reports given to OnConverterProgress, for the extraction
};

// The progress report in one chunk of the converter's standard error, taken alone: the text up
// to the chunk's first NUL byte must hold "time=" followed by HH:MM:SS and a "." (the first "."
// after "time=" at index 8). Gives hours * 3600 + minutes * 60 + seconds, each pair read by its
// leading digits (none gives 0); nothing when there is no such report. Only the first "time="
// counts.
[[nodiscard]] std::optional<int32_t> ParseProgressChunk(std::string_view chunk);

class CRedirect {
  public:
    explicit CRedirect(IRedirectOwner& owner);
    // Stops the runner, so no child outlives it. A class deriving from CRedirect must call Stop
    // in its own destructor, since the runner's thread calls its OnOutput.
    virtual ~CRedirect();
    CRedirect(const CRedirect&) = delete;
    CRedirect& operator=(const CRedirect&) = delete;

    // Runs args[0] (a path; the PATH is not searched) with args as its argument vector, as
    // SpawnChild starts it: it ends when this process does. `inputFd` (-1 for none) is given to
    // the child as descriptor kChildExtraDescriptor, beside its standard streams.
    // `commandText` is the command line as shown to the user. True when the child runs; then
    // OnConverterDone is called exactly once for this run, after every chunk of the child's
    // output has been handled, with the child's exit status. False when it cannot be started
    // (missing program, no pipes, ...): "Unable to start <commandText>\n" goes to OnOutput and
    // nothing is called. A run still held from before is stopped first; the collected text
    // starts empty.
    [[nodiscard]] bool Start(const std::vector<std::string>& args, const std::string& commandText,
                             RedirectMode mode, int inputFd = -1);
    // Ends the run: kills the child if it still runs, waits for the runner's thread (which
    // calls OnConverterDone if it has not yet), and closes everything. Harmless when nothing
    // is held.
    void Stop();
    // Kills a child that still runs. Reports nothing itself: the end is reported as usual.
    void KillChild();

    // The mode of the run held (or last held).
    RedirectMode Mode() const { return m_mode; }
    // With RedirectMode::Collect: the child's standard error, each chunk up to its first NUL
    // byte. Complete once OnConverterDone has been called; read it after Stop.
    const std::string& Collected() const { return m_strCollected; }

    // Called on the calling thread right after a successful Start.
    virtual void OnStarted(const std::string& commandText);
    // Called with each chunk of the child's standard output (up to its first NUL byte) on the
    // runner's thread, and with the failure text of a Start on the calling thread.
    virtual void OnOutput(const std::string& text);

  private:
    // The runner's thread: reads both pipes to their end and reaps the child, then calls
    // OnConverterDone.
    void Run();
    void HandleError(const char* chunk, size_t size);
    // Kills the child if it runs, joins the thread, closes every descriptor.
    void Release();

    IRedirectOwner& m_owner;
    RedirectMode m_mode = RedirectMode::Discard;
    std::string m_strCollected;
    CFileDescriptor m_hStopEvent;  // eventfd, readable once Stop has begun
    CFileDescriptor m_hInWrite;    // runner's end of the child's standard input, never written
    CFileDescriptor m_hOutRead;    // runner's end of the child's standard output
    CFileDescriptor m_hErrRead;    // runner's end of the child's standard error
    CFileDescriptor m_hProcess;    // pidfd of the child: waited on, signalled and reaped through it
    std::thread m_thread;
};

// How a converter run that was waited for ended.
struct ConverterRun {
    bool m_bStarted = false;    // false: the converter could not be started
    bool m_bCancelled = false;  // the token was cancelled while it ran (the child was killed)
    int32_t m_nExitStatus = -1;
    std::string m_strCollected;  // with RedirectMode::Collect: the child's standard error
};

// Runs the converter and waits on the calling thread for its end; a cancel of `cancel` kills
// the child at once. `onProgress` hears the media seconds reached, on the runner's thread.
[[nodiscard]] ConverterRun RunConverter(const ConverterCommand& command, RedirectMode mode,
                                        const CCancelToken& cancel,
                                        std::function<void(int32_t)> onProgress = {});
