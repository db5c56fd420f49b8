// Running a native child process for tests and benchmarks: its own process group, exact environment and folder,
// input through a pipe (optionally held back until the output says so), standard output and standard error
// captured apart (or discarded), a time limit that kills the whole group, and the child's peak memory.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ChildOptions {
    std::vector<std::string> argv;  // argv[0] an absolute path
    std::vector<std::string> envp;  // the whole environment, NAME=VALUE
    std::string cwd = "/";
    std::optional<std::string> input;  // nothing or empty: end of input at once (unless held)
    // When given, the input is held back until this holds for the standard output read so far.
    std::function<bool(const std::string&)> inputWhen;
    int timeoutSeconds = 0;                     // 0: no limit
    bool keepStdout = true, keepStderr = true;  // false: read and dropped
    // Sees each piece of standard output as it arrives, with the seconds since the start.
    std::function<void(double, const std::string&)> onStdout;
};

struct ChildResult {
    int exitCode = -1;  // 128 + the signal for a child ended by one
    bool timedOut = false;
    std::string out, err;
    long peakKiB = 0;  // the child's peak resident memory as the kernel counted it
};

// Throws std::runtime_error when the child cannot be started at all.
ChildResult RunChild(const ChildOptions& options);

}  // namespace testsupport
