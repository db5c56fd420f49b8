/*
 * Gives the virtual device programs their platform layer, with separate Windows and POSIX bodies
 * for most functions: environment, paths, output, appends, locks, hashing, sleeping and ending the
 * calling process. Text passes through it as UTF-8 in std::string and becomes UTF-16 only around
 * the Windows calls. Both lock classes keep an open handle or descriptor in handle_ and release
 * the lock by closing it. The entry point at the end passes the arguments, without the program
 * name, to ProgramMain, whose result becomes the exit code.
 */
#include "host_io.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <bcrypt.h>
#include <tlhelp32.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#endif

namespace vdev {

#ifdef _WIN32
namespace {

// UTF-16 as the C runtime delivers it -> UTF-8. A lone surrogate becomes U+FFFD rather than failing: the journal must
// record every argument, even a malformed one.
std::string utf8FromWide(const wchar_t* text) {
    std::string out;
    for (const wchar_t* p = text; *p != 0; ++p) {
        unsigned long cp = static_cast<unsigned short>(*p);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Reading p[1] stays inside the string: after the last character it is the terminator,
            // which is no low surrogate.
            const unsigned long low = static_cast<unsigned short>(p[1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++p
                // skips the low half, which would otherwise be decoded again as a lone surrogate.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++p;
            } else {
                cp = 0xFFFD;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        // One to four bytes by size of the code point. Example: U+20AC takes the three-byte branch
        // and becomes E2 82 AC.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// A path's native form on Windows is UTF-16, so the conversion is left to std::filesystem.
std::wstring wideFromUtf8(const std::string& text) { return PathFromUtf8(text).wstring(); }

}  // namespace

// The wide lookup keeps characters that the ANSI code page lacks. An unset variable gives nothing.
std::optional<std::string> GetEnv(const char* name) {
    const wchar_t* value = _wgetenv(wideFromUtf8(name).c_str());
    if (value == nullptr) return std::nullopt;
    return utf8FromWide(value);
}
#else
// A variable that is set but empty comes back as an empty string, distinct from nothing for an
// unset one.
std::optional<std::string> GetEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}
#endif

// Flushed at once, so that the bytes are out even if the run then pauses or is ended. The length
// comes from size(), so embedded null bytes are written too.
void WriteOut(const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

void WriteErr(const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
}

std::filesystem::path PathFromUtf8(const std::string& text) { return std::filesystem::u8path(text); }

std::string PathToUtf8(const std::filesystem::path& path) {
    // From C++20 on, u8string() returns a string of char8_t; copying by iterators compiles under
    // either standard.
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

namespace {

// How long a run waits for the lock before it gives up: far beyond any critical section, short of a hung rehearsal.
constexpr auto kLockPatience = std::chrono::seconds(60);

// `error` is a GetLastError code on Windows and an errno value elsewhere.
[[noreturn]] void lockFailed(const std::filesystem::path& file, long error) {
    throw std::runtime_error("cannot lock " + PathToUtf8(file) + " (error " + std::to_string(error) + ")");
}

}  // namespace

#ifdef _WIN32
bool AppendToFile(const std::filesystem::path& path, const std::string& bytes) {
    // Append access without general write access puts each write at the current end of the file,
    // and the share flags let other processes append meanwhile. The bytes go out in one call, so
    // concurrent records are not interleaved.
    const HANDLE file =
        CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
                    written == bytes.size();
    // CloseHandle stands first so that the handle is closed even when the write failed.
    return CloseHandle(file) != 0 && ok;
}

// Returns only with the lock held; any other outcome throws, which is why the destructor closes
// handle_ without a check.
FileLock::FileLock(const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    for (;;) {
        // Share mode 0: while this handle is open, every other open of the file fails with a sharing violation.
        const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<std::intptr_t>(handle);
            return;
        }
        const DWORD error = GetLastError();
        // Access denied counts as contention because Windows also reports it for a file whose
        // deletion is pending. A real lack of permission therefore throws only after the full
        // patience has run out.
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) ||
            std::chrono::steady_clock::now() > deadline)
            lockFailed(file, static_cast<long>(error));
        Sleep(1);
    }
}

FileLock::~FileLock() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

// A single attempt: a file held elsewhere leaves the object without a handle, to be told by
// held(), while any other error throws.
TryFileLock::TryFileLock(const std::filesystem::path& file) {
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        handle_ = reinterpret_cast<std::intptr_t>(handle);
        return;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) lockFailed(file, static_cast<long>(error));
}

TryFileLock::~TryFileLock() {
    if (held()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::optional<std::string> Sha256Hex(const std::filesystem::path& file, std::string& error) {
    // Sharing only for reading keeps writers out while the file is hashed.
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = "cannot open " + PathToUtf8(file) + " (error " + std::to_string(GetLastError()) + ")";
        return std::nullopt;
    }
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32];
    // The handles start as null and the chain stops at the first failure, so the cleanup below can
    // tell which of them exist.
    bool ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
              BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    std::vector<unsigned char> buffer(1 << 20);
    for (DWORD got = 0; ok;) {
        ok = ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) != 0;
        // A successful read of 0 bytes is the end of the file; an empty file gets there at once
        // and still yields a valid digest.
        if (!ok || got == 0) break;
        ok = BCRYPT_SUCCESS(BCryptHashData(hash, buffer.data(), got, 0));
    }
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof(digest), 0));
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    CloseHandle(handle);
    if (!ok) {
        error = "cannot hash " + PathToUtf8(file);
        return std::nullopt;
    }
    static const char hexDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        // High half first: byte 0xA5 becomes "a5".
        hex += hexDigits[byte >> 4];
        hex += hexDigits[byte & 0x0F];
    }
    return hex;
}

std::string OwnProgramPath() {
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
    // n excludes the terminator; on failure it is 0 and the result is an empty string.
    buffer.resize(n);
    return utf8FromWide(buffer.c_str());
}

void SleepMilliseconds(std::uint64_t milliseconds) {
    while (milliseconds > 0) {
        // Sleep takes 32 bits and treats 0xffffffff as forever, so long waits are split. Example:
        // 5000000000 ms becomes 2147483647 twice, then 705032706.
        const DWORD chunk = static_cast<DWORD>(std::min<std::uint64_t>(milliseconds, 0x7fffffff));
        Sleep(chunk);
        milliseconds -= chunk;
    }
}
#else
bool AppendToFile(const std::filesystem::path& path, const std::string& bytes) {
    // O_APPEND moves to the end of the file as part of each write, so concurrent runs do not
    // overwrite each other.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    const bool ok = written >= 0 && static_cast<std::size_t>(written) == bytes.size();
    return close(fd) == 0 && ok;
}

FileLock::FileLock(const std::filesystem::path& file) {
    // The lock belongs to this open file description; O_CLOEXEC keeps a program started by exec
    // from inheriting it and holding it longer. The file itself stays after release.
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) lockFailed(file, errno);
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, because close may change errno before the error is reported.
        const int error = errno;
        if ((error != EWOULDBLOCK && error != EINTR) || std::chrono::steady_clock::now() > deadline) {
            close(fd);
            lockFailed(file, error);
        }
        SleepMilliseconds(1);
    }
    handle_ = fd;
}

FileLock::~FileLock() { close(static_cast<int>(handle_)); }

TryFileLock::TryFileLock(const std::filesystem::path& file) {
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) lockFailed(file, errno);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            handle_ = fd;
            return;
        }
        const int error = errno;
        // A signal interrupted the attempt, which says nothing about the lock, so it is tried
        // again.
        if (error == EINTR) continue;
        close(fd);
        if (error != EWOULDBLOCK) lockFailed(file, error);
        return;
    }
}

TryFileLock::~TryFileLock() {
    if (held()) close(static_cast<int>(handle_));
}

// Runs the sha256sum program in a child process and takes the digest from the output it sends
// through a pipe.
std::optional<std::string> Sha256Hex(const std::filesystem::path& file, std::string& error) {
    int out[2];
    if (pipe(out) != 0) {
        error = "pipe failed";
        return std::nullopt;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // An argument list, no shell: the file name is never read as anything but a file name.
        execlp("sha256sum", "sha256sum", "-b", "--", file.c_str(), static_cast<char*>(nullptr));
        // Reached only when the program could not be started. _exit leaves the stdio buffers
        // copied from the parent unflushed, and status 127 makes the parent report failure.
        _exit(127);
    }
    // The parent must drop its write end, or read would never see the end of the output.
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; child > 0 && (got = read(out[0], buffer, sizeof(buffer))) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(out[0]);
    int status = 0;
    // The child is reaped before its status is judged; a failed fork, an abnormal end, a nonzero
    // status or too little text all count as failure.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        text.size() < 64) {
        error = "sha256sum failed on " + PathToUtf8(file);
        return std::nullopt;
    }
    // A name with a backslash or a line break makes the line start with a backslash.
    const std::size_t at = text[0] == '\\' ? 1 : 0;
    return text.substr(at, 64);
}

std::string OwnProgramPath() {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

void SleepMilliseconds(std::uint64_t milliseconds) {
    // Example: 1500 ms becomes 1 s and 500000000 ns. nanosleep stores the remaining time back into
    // `wait`, so a signal does not restart the whole pause.
    timespec wait{static_cast<std::time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}
#endif

#ifdef _WIN32
// Finds its own entry in a process snapshot to learn the parent's id, then ends that process with
// exit code 1.
bool EndParentProcess(std::string& error) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        error = "cannot list the processes: error " + std::to_string(GetLastError());
        return false;
    }
    const DWORD self = GetCurrentProcessId();
    DWORD parent = 0;
    PROCESSENTRY32W entry;
    // Process32FirstW fails unless dwSize is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    HANDLE process = parent != 0 ? OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, parent) : nullptr;
    if (process == nullptr) {
        error =
            "cannot open the calling process " + std::to_string(parent) + ": error " + std::to_string(GetLastError());
        return false;
    }
    // TerminateProcess only starts the ending, so the wait of up to 10 seconds makes sure that the
    // parent is gone before success is returned.
    const bool ended = TerminateProcess(process, 1) && WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
    if (!ended) error = "cannot end the calling process: error " + std::to_string(GetLastError());
    CloseHandle(process);
    return ended;
}
#else
// SIGKILL cannot be caught or ignored. Success means that the signal was sent; the parent's end is
// not awaited.
bool EndParentProcess(std::string& error) {
    if (kill(getppid(), SIGKILL) != 0) {
        error = std::string("cannot end the calling process: ") + std::strerror(errno);
        return false;
    }
    return true;
}
#endif

}  // namespace vdev

#ifdef _WIN32
namespace {

// An argument as a program with a narrow main receives it, the host tool among them: in the system's ANSI code
// page, a character that the code page lacks replaced (by a look-alike or '?'), so that a path holding one names a
// file that is not there.
std::wstring throughAnsi(const wchar_t* arg) {
    // Each direction makes two calls, the first for the size. The length -1 includes the
    // terminator in that size, and a failed conversion returns the argument unchanged.
    const int n = WideCharToMultiByte(CP_ACP, 0, arg, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return arg;
    std::string narrow(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, arg, -1, &narrow[0], n, nullptr, nullptr);
    const int back = MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, nullptr, 0);
    if (back <= 0) return arg;
    std::wstring wide(static_cast<std::size_t>(back), L'\0');
    MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, &wide[0], back);
    // Cuts off the terminator counted in `back`, which would otherwise stay in the string as a
    // character.
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

// The device folder's `wide-arguments` marker: the tools read their arguments as wide text, every character intact.
// A marker whose presence cannot be told sets `error`: taking it for absent would hand the tool other arguments.
bool wideArguments(std::string& error) {
    const auto dir = vdev::GetEnv("ZQ_VDEV_DIR");
    if (!dir || dir->empty()) return false;
    const auto marker = vdev::PathFromUtf8(*dir) / "wide-arguments";
    std::error_code ec;
    const auto status = std::filesystem::status(marker, ec);
    // Tested before `ec`, since a missing file may set that too and is the ordinary case, not an
    // error.
    if (status.type() == std::filesystem::file_type::not_found) return false;
    if (ec) error = "cannot read " + vdev::PathToUtf8(marker) + ": " + ec.message();
    return !ec;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // In text mode the C runtime would turn each \n into \r\n, so an explicit \r\n would come out
    // as \r\r\n.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::string error;
    const bool wide = wideArguments(error);
    if (!error.empty()) {
        // Stops before ProgramMain runs. The message starts with the program's name without folder
        // or extension, so tool.exe gives "tool: error: ".
        vdev::WriteErr((argc > 0 ? vdev::PathToUtf8(std::filesystem::path(argv[0]).stem()) : std::string("vdev")) +
                       ": error: " + error + "\r\n");
        return 1;
    }
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        // Without the marker, the code page replacements are made first and the result is then
        // encoded as UTF-8, so the tool sees what a narrow main would have received.
        args.push_back(vdev::utf8FromWide(wide ? argv[i] : throughAnsi(argv[i]).c_str()));
    }
    return vdev::ProgramMain(args);
}
#else
int main(int argc, char** argv) {
    // With argc 0 there is no program name to skip, and the range is empty.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return vdev::ProgramMain(args);
}
#endif
