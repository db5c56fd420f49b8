// The only part of the virtual device that differs between Windows and Linux hosts: the program entry point
// (arguments as UTF-8), environment variables, binary standard streams, UTF-8 <-> path conversion, the lock that
// serialises concurrent tool runs, appending in one write, and sleeping.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vdev {

// Each program defines this. `args` holds the arguments after the program name, as UTF-8 text exactly as the C
// runtime split the command line.
int ProgramMain(const std::vector<std::string>& args);

// The value of an environment variable as UTF-8, or nothing when it is unset.
std::optional<std::string> GetEnv(const char* name);

// Write raw bytes to standard output / standard error. The streams are binary on every host, so "\r\n" written here
// reaches the reader unchanged.
void WriteOut(const std::string& bytes);
void WriteErr(const std::string& bytes);

std::filesystem::path PathFromUtf8(const std::string& text);
std::string PathToUtf8(const std::filesystem::path& path);

// Appends `bytes` to the file (created when absent) in a single write, so that lines appended by concurrent processes
// never interleave. False on any error or a short write.
bool AppendToFile(const std::filesystem::path& path, const std::string& bytes);

// Holds an exclusive lock on a lock file (created when absent) from construction to destruction, trying again every
// millisecond while another process holds it. Windows: the file open with share mode 0; elsewhere: flock. The
// operating system releases it when the process ends, however it ends. Throws std::runtime_error when the file cannot
// be opened, or the lock is still taken after a minute.
class FileLock {
  public:
    explicit FileLock(const std::filesystem::path& file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    std::intptr_t handle_;  // HANDLE on Windows, file descriptor elsewhere
};

// An exclusive lock on a lock file (created when absent) taken only when it is free at once, the same kind of lock as
// FileLock. held() tells whether it was taken; it is held until destruction. Throws std::runtime_error when the file
// cannot be opened for another reason than the lock being taken.
class TryFileLock {
  public:
    explicit TryFileLock(const std::filesystem::path& file);
    ~TryFileLock();
    TryFileLock(const TryFileLock&) = delete;
    TryFileLock& operator=(const TryFileLock&) = delete;
    bool held() const { return handle_ != -1; }

  private:
    std::intptr_t handle_ = -1;
};

// The full path of the running program (UTF-8).
std::string OwnProgramPath();

void SleepMilliseconds(std::uint64_t milliseconds);

// Ends the process that started this one at once, as a killed window or a power cut ends a program: nothing of it
// runs any more (no clean-up, no last line). False, with the reason in `error`, when it cannot be found or ended.
bool EndParentProcess(std::string& error);

// The SHA-256 digest of a file as 64 lower-case hexadecimal digits, from the host's own implementation: the Windows
// crypto API (BCrypt), elsewhere the sha256sum program. Nothing, with the reason in `error`, when it cannot be had.
std::optional<std::string> Sha256Hex(const std::filesystem::path& file, std::string& error);

}  // namespace vdev
