// Starting programs. A program is always started by the full path that LookPath found, with a command line quoted by
// the Windows rules, standard input on the null device, in the current folder and with the current environment.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace platform {

// Finds a program along PATH, trying each extension of PATHEXT when the name has none of them. A program that would
// be taken from the current folder (which Windows searches first) or from a relative PATH entry counts as not found,
// unless it is the very same file that an absolute PATH entry yields. Empty PATH entries are skipped. A name with a
// folder part is checked as given (with the extensions) and must be absolute. Returns the absolute path, or nothing.
[[nodiscard]] std::optional<std::string> LookPath(const std::string& name);

struct CaptureResult {
    std::string output;  // standard output and standard error, interleaved in one pipe as written
    Error error;         // absent on exit code 0; "exit status N"; or why the program could not be started
    std::optional<unsigned long> exitCode;  // the exit code, when the program ran
};

// Exit codes from 0xC0000000 on are Windows status codes of a process that crashed (0xC0000005: access violation).
// Where a line goes each time a program start is tried again after a refusal that proves nothing ran (see the
// process starters): the log, so that a retry is never silent. Set once at start-up.
void SetStartRetryNote(std::function<void(const std::string&)> note);

inline bool IsCrashExitCode(unsigned long code) { return code >= 0xC0000000UL; }

// Runs the program (looked up with LookPath) with the arguments, capturing standard output and standard error
// together, and waits for it. Bytes past maxOutput are not kept (the child is still drained to its end). The output
// is returned even when the run failed.
[[nodiscard]] CaptureResult RunCaptureBounded(const std::string& program, const std::vector<std::string>& args,
                                              std::size_t maxOutput);

// Runs the program like RunCaptureBounded, and hands every piece of its output to echo as it arrives, so that a
// person sees the output while it runs and the caller can still judge the whole of it afterwards.
[[nodiscard]] CaptureResult RunTee(const std::string& program, const std::vector<std::string>& args,
                                   std::size_t maxOutput, const std::function<void(std::string_view)>& echo);

struct TeeOptions {
    std::function<void(std::string_view)> echo;  // as for RunTee; may be empty
    // When set, asked while the program runs (about every 100 ms) with the output kept so
    // far. An error ends the program's whole process tree, and the run returns that error.
    std::function<Error(const std::string& output)> watchdog;
};
[[nodiscard]] CaptureResult RunTee(const std::string& program, const std::vector<std::string>& args,
                                   std::size_t maxOutput, const TeeOptions& options);

// A program started by RunInBackground: it runs while this program does other work, its standard output and standard
// error read into memory as RunCaptureBounded reads them, by a thread of its own, so that a full pipe never holds it
// up. WaitForChildrenOrInput (child.h) wakes when it ends; BackgroundRunEnded collects it. Destroying one whose program
// has not ended waits for that program.
class BackgroundRun {
  public:
    struct State;  // the platform's own
    BackgroundRun();
    ~BackgroundRun();
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;
    // Whether a program was started (or failed to start) and has not been collected yet.
    bool active() const { return state_ != nullptr; }
    const State* state() const { return state_.get(); }

  private:
    friend void RunInBackground(const std::string&, const std::vector<std::string>&, std::size_t, BackgroundRun*);
    friend bool BackgroundRunEnded(BackgroundRun&, CaptureResult*);
    std::unique_ptr<State> state_;
};

// Starts the program like RunCaptureBounded and returns at once; a run that could not start ends at once with the
// reason as its error. The run must not be active.
void RunInBackground(const std::string& program, const std::vector<std::string>& args, std::size_t maxOutput,
                     BackgroundRun* run);
// Whether the active run has ended; when it has, *result receives what RunCaptureBounded would have returned and the
// run is no longer active. Does not wait.
bool BackgroundRunEnded(BackgroundRun& run, CaptureResult* result);

// Starts the program at an absolute path with an exact command line (no quoting added), standard handles inherited
// from this process, and waits. exitCode receives the child's exit code when it ran.
[[nodiscard]] Error RunExactCommandLine(const std::string& programPath, const std::string& commandLine,
                                        unsigned long* exitCode);

}  // namespace platform
