// CRedirect runs one converter process with its three standard streams on pipes, reads its
// standard output and standard error on two threads, watches for its end on a third, and
// reports to its owner by posting messages (WM_CONVERTER_PROGRESS, WM_CONVERTER_DONE).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "converter/messages.h"

// Receives the runner's messages. PostMessage is called on the runner's threads (and on the
// thread calling Stop); it must only queue the message for the owner's own thread.
class IRedirectOwner {
  public:
    virtual ~IRedirectOwner() = default;
    virtual void PostMessage(uint32_t message, intptr_t lParam) = 0;
};

// The progress report in one chunk of the converter's standard error, taken alone: the text up
// to the chunk's first NUL byte must hold "time=" followed by HH:MM:SS and a "." (the first "."
// after "time=" at index 8). Gives hours * 3600 + minutes * 60 + seconds, each pair read by its
// leading digits (none gives 0); nothing when there is no such report. Only the first "time="
// counts.
std::optional<int32_t> ParseProgressChunk(std::string_view chunk);

class CRedirect {
  public:
    CRedirect();
    // Stops the runner, so no child outlives it. A class deriving from CRedirect must call Stop
    // in its own destructor, since the reader threads call its OnOutput.
    virtual ~CRedirect();
    CRedirect(const CRedirect&) = delete;
    CRedirect& operator=(const CRedirect&) = delete;

    // Runs args[0] (a path; the PATH is not searched) with args as its argument vector.
    // `commandText` is the command line as shown to the user. Gives 1 when the child runs; then
    // WM_CONVERTER_DONE is posted exactly once for this run. Gives 0 when it cannot be started
    // (missing program, no pipes, ...): "Unable to start <commandText>\n" goes to OnOutput and
    // nothing is posted. A run still held from before is stopped first.
    int Start(const std::vector<std::string>& args, const std::string& commandText);
    // Ends the run: kills the child if it still runs, waits for the threads (the watcher posts
    // WM_CONVERTER_DONE if it has not yet), reaps the child and closes everything. Harmless
    // when nothing is held.
    void Stop();
    // Kills a child that still runs and waits up to a second for its end. Posts nothing itself:
    // the watcher reports the end as usual.
    void KillChild();

    // Called on the calling thread right after a successful Start.
    virtual void OnStarted(const std::string& commandText);
    // Called with each chunk of the child's standard output (up to its first NUL byte) on the
    // standard-output reader thread, and with the failure text of a Start on the calling thread.
    virtual void OnOutput(const std::string& text);

    // Set by the owner before the first Start; not owned.
    IRedirectOwner* m_pOwner = nullptr;
    // Mode 1: standard error, each chunk up to its first NUL byte, in arrival order. The owner
    // empties it before Start and reads it after Stop.
    std::string m_strCollected;
    // 1 = collect standard error, 2 = post its progress reports, other = discard it. Set by the
    // owner before Start and not changed while a run is held.
    int32_t m_nMode = 0;

    // 1 from a successful Start until the child's end has been reported (or Stop); shared by
    // every runner in the process.
    static std::atomic<int> s_bRunning;

  private:
    // An owned file descriptor.
    class CFd {
      public:
        CFd() = default;
        explicit CFd(int fd) : m_fd(fd) {}
        ~CFd() { Reset(); }
        CFd(CFd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
        CFd& operator=(CFd&& other) noexcept;
        CFd(const CFd&) = delete;
        CFd& operator=(const CFd&) = delete;

        int Get() const { return m_fd; }
        bool Valid() const { return m_fd >= 0; }
        void Reset();

      private:
        int m_fd = -1;
    };

    void ReadOutput();
    void ReadError();
    void Watch();
    bool ChildEnded() const;
    // Kills the child if it runs, joins the threads, reaps the child, closes every descriptor.
    void Release();
    void Post(uint32_t message, intptr_t lParam);

    CFd m_hStopEvent;  // eventfd, readable once Stop has begun
    CFd m_hInWrite;    // runner's end of the child's standard input, never written
    CFd m_hOutRead;    // runner's end of the child's standard output
    CFd m_hErrRead;    // runner's end of the child's standard error
    CFd m_hProcess;    // pidfd of the child: waited on, signalled and reaped through it
    std::thread m_outThread;
    std::thread m_errThread;
    std::thread m_watchThread;
};
