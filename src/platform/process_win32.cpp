// Starting programs on Win32: lookup along PATH, quoted command lines, one pipe for standard output and error.
#include <algorithm>
#include <string>
#include <vector>

#include "cmdline.h"
#include "fs.h"
#include "process.h"
#include "system.h"
#include "text.h"
#include "win32_util.h"
#include "winpath.h"

namespace platform {

using win32::ErrorMessage;
using win32::ScopedHandle;
using win32::Widen;

namespace {

std::vector<std::string> executableExtensions() {
    std::vector<std::string> exts;
    std::optional<std::string> pathext = GetEnv("PATHEXT");
    for (const std::string& e : Split(pathext && !pathext->empty() ? *pathext : ".COM;.EXE;.BAT;.CMD", ";")) {
        if (e.empty()) continue;
        exts.push_back(LowerAscii(e[0] == '.' ? e : "." + e));
    }
    return exts;
}

bool isExecutableFile(const std::string& path) {
    FileStatus st = Stat(path);
    return st.state == FileStatus::State::Present && !st.isDir;
}

// The file a name resolves to inside one folder: the name itself when it already carries an executable extension,
// else the name with each extension in turn.
std::optional<std::string> findInDir(const std::string& dir, const std::string& name,
                                     const std::vector<std::string>& exts) {
    std::string base = dir.empty() ? name : dir + "\\" + name;
    std::string lowerName = LowerAscii(name);
    bool hasExt = std::any_of(exts.begin(), exts.end(), [&](const std::string& e) { return HasSuffix(lowerName, e); });
    if (hasExt && isExecutableFile(base)) return base;
    for (const std::string& e : exts) {
        if (isExecutableFile(base + e)) return base + e;
    }
    return std::nullopt;
}

bool sameFile(const std::string& a, const std::string& b) {
    auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
        ScopedHandle h(CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return h.valid() && GetFileInformationByHandle(h.h, info);
    };
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!identity(a, &ia) || !identity(b, &ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

Error exitStatus(DWORD code) {
    if (code == 0) return std::nullopt;
    return Format("exit status %lu", static_cast<unsigned long>(code));
}

Error notFound(const std::string& program) {
    return Format("\"%s\": executable file not found in PATH", program.c_str());
}

// The null device as an inheritable handle, for the child's standard input.
HANDLE openNullInput() {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
}

HANDLE inheritableCopy(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return INVALID_HANDLE_VALUE;
    }
    return copy;
}

// Starts the child with the given standard handles and returns its process handle. With a job, the child is placed
// in it before it runs, so that ending the job ends every process the child starts.
Error startChild(const std::string& programPath, const std::string& commandLine, HANDLE in, HANDLE out, HANDLE err,
                 ScopedHandle* process, HANDLE job = nullptr) {
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof(pi));
    std::wstring app = Widen(programPath);
    std::wstring cmd = Widen(commandLine);
    cmd.push_back(L'\0');
    const DWORD flags = job != nullptr ? CREATE_SUSPENDED : 0;
    if (DWORD code = win32::StartProcessRetrying(programPath, [&] {
            return CreateProcessW(app.c_str(), &cmd[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si, &pi);
        })) {
        return "fork/exec " + programPath + ": " + ErrorMessage(code);
    }
    if (job != nullptr) {
        // A host that refuses the job leaves only the child itself to be ended, by its process handle.
        AssignProcessToJobObject(job, pi.hProcess);
        ResumeThread(pi.hThread);
    }
    CloseHandle(pi.hThread);
    process->reset(pi.hProcess);
    return std::nullopt;
}

// The reading side of a watched run: a thread reads the pipe to its end while the caller looks at the output.
struct PipeReader {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    std::size_t maxOutput = 0;
    const std::function<void(std::string_view)>* echo = nullptr;
    CRITICAL_SECTION lock;
    std::string output;
};

DWORD WINAPI readPipe(void* context) {
    PipeReader& r = *static_cast<PipeReader*>(context);
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(r.pipe, buffer, sizeof(buffer), &got, nullptr) || got == 0) break;
        if (*r.echo) (*r.echo)(std::string_view(buffer, got));
        EnterCriticalSection(&r.lock);
        std::size_t keep = std::min<std::size_t>(got, r.maxOutput - std::min(r.maxOutput, r.output.size()));
        r.output.append(buffer, keep);
        LeaveCriticalSection(&r.lock);
    }
    return 0;
}

// Reads the child's output to its end on a thread, asking the watchdog as it goes; ends the job (else the child) when
// the watchdog says so. Returns the watchdog's error, if any.
Error readWatched(HANDLE pipe, std::size_t maxOutput, const TeeOptions& options, HANDLE job, HANDLE process,
                  std::string* output) {
    PipeReader reader;
    reader.pipe = pipe;
    reader.maxOutput = maxOutput;
    reader.echo = &options.echo;
    InitializeCriticalSection(&reader.lock);
    ScopedHandle thread(CreateThread(nullptr, 0, readPipe, &reader, 0, nullptr));
    if (!thread.valid()) {
        readPipe(&reader);  // no thread: read without watching
    }
    Error stop;
    while (thread.valid() && WaitForSingleObject(thread.h, 100) == WAIT_TIMEOUT) {
        if (stop) continue;  // ended: the pipe closes once the process tree is gone
        EnterCriticalSection(&reader.lock);
        std::string soFar = reader.output;
        LeaveCriticalSection(&reader.lock);
        stop = options.watchdog(soFar);
        if (stop && !(job != nullptr && TerminateJobObject(job, 1))) TerminateProcess(process, 1);
    }
    DeleteCriticalSection(&reader.lock);
    *output = std::move(reader.output);
    return stop;
}

Error waitChild(ScopedHandle& process, DWORD* exitCode) {
    WaitForSingleObject(process.h, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.h, &code)) return "wait: " + ErrorMessage(GetLastError());
    *exitCode = code;
    return std::nullopt;
}

std::vector<std::string> withProgram(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(path);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Starts the program at its looked-up path with the arguments, standard input on the null device and standard output
// and standard error into one pipe, whose reading end *output receives; this program keeps no writing end, so the
// pipe ends when the program (and whatever inherited it) has closed it.
Error startCaptured(const std::string& path, const std::vector<std::string>& args, HANDLE job, ScopedHandle* process,
                    ScopedHandle* output) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE readEnd = INVALID_HANDLE_VALUE, writeEnd = INVALID_HANDLE_VALUE;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return "pipe: " + ErrorMessage(GetLastError());
    ScopedHandle reader(readEnd), writer(writeEnd);
    SetHandleInformation(reader.h, HANDLE_FLAG_INHERIT, 0);
    ScopedHandle nullIn(openNullInput());
    // One handle for both streams keeps their interleaving as the child wrote it.
    if (Error err =
            startChild(path, BuildCommandLine(withProgram(path, args)), nullIn.h, writer.h, writer.h, process, job)) {
        return err;
    }
    output->reset(reader.h);
    reader.h = INVALID_HANDLE_VALUE;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> LookPath(const std::string& name) {
    if (name.empty()) return std::nullopt;
    std::vector<std::string> exts = executableExtensions();
    if (name.find_first_of("\\/:") != std::string::npos) {
        if (!PathIsAbs(name)) return std::nullopt;
        return findInDir("", PathClean(name), exts);
    }
    // Windows would take the program from the current folder before PATH: such a hit only counts when an absolute
    // PATH entry yields the very same file.
    std::string cwd;
    std::optional<std::string> fromCurrent;
    if (!CurrentDir(&cwd)) fromCurrent = findInDir(cwd, name, exts);

    std::optional<std::string> path = GetEnv("PATH");
    for (std::string entry : Split(path ? *path : std::string(), ";")) {
        entry.erase(std::remove(entry.begin(), entry.end(), '"'), entry.end());
        if (entry.empty()) continue;
        std::optional<std::string> hit = findInDir(entry, name, exts);
        if (!hit) continue;
        if (!PathIsAbs(entry)) return std::nullopt;
        if (fromCurrent && !sameFile(*fromCurrent, *hit)) return std::nullopt;
        return PathClean(*hit);
    }
    return std::nullopt;
}

CaptureResult RunCaptureBounded(const std::string& program, const std::vector<std::string>& args,
                                std::size_t maxOutput) {
    return RunTee(program, args, maxOutput, nullptr);
}

CaptureResult RunTee(const std::string& program, const std::vector<std::string>& args, std::size_t maxOutput,
                     const std::function<void(std::string_view)>& echo) {
    TeeOptions options;
    options.echo = echo;
    return RunTee(program, args, maxOutput, options);
}

CaptureResult RunTee(const std::string& program, const std::vector<std::string>& args, std::size_t maxOutput,
                     const TeeOptions& options) {
    CaptureResult result;
    std::optional<std::string> path = LookPath(program);
    if (!path) {
        result.error = notFound(program);
        return result;
    }
    // A watched run can be ended, and with it whatever it started.
    ScopedHandle job(options.watchdog ? CreateJobObjectW(nullptr, nullptr) : nullptr);
    ScopedHandle process, reader;
    result.error = startCaptured(*path, args, job.valid() ? job.h : nullptr, &process, &reader);
    if (result.error) return result;

    Error stopped;
    if (options.watchdog) {
        stopped = readWatched(reader.h, maxOutput, options, job.valid() ? job.h : nullptr, process.h, &result.output);
    } else {
        char buffer[65536];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(reader.h, buffer, sizeof(buffer), &got, nullptr) || got == 0) break;
            if (options.echo) options.echo(std::string_view(buffer, got));
            std::size_t keep = std::min<std::size_t>(got, maxOutput - std::min(maxOutput, result.output.size()));
            result.output.append(buffer, keep);
        }
    }
    DWORD code = 0;
    if (Error err = waitChild(process, &code)) {
        result.error = err;
        return result;
    }
    result.exitCode = code;
    result.error = stopped ? stopped : exitStatus(code);
    return result;
}

struct BackgroundRun::State {
    ScopedHandle process, pipe, thread;  // thread: reads the pipe to its end, then waits for the process
    std::size_t maxOutput = 0;
    CaptureResult result;  // written by the thread alone until it has ended
};

BackgroundRun::BackgroundRun() = default;

BackgroundRun::~BackgroundRun() {
    if (state_ && state_->thread.valid()) WaitForSingleObject(state_->thread.h, INFINITE);
}

namespace {

DWORD WINAPI readInBackground(void* context) {
    BackgroundRun::State& st = *static_cast<BackgroundRun::State*>(context);
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(st.pipe.h, buffer, sizeof(buffer), &got, nullptr) || got == 0) break;
        std::size_t keep = std::min<std::size_t>(got, st.maxOutput - std::min(st.maxOutput, st.result.output.size()));
        st.result.output.append(buffer, keep);
    }
    DWORD code = 0;
    if (Error err = waitChild(st.process, &code)) {
        st.result.error = err;
        return 0;
    }
    st.result.exitCode = code;
    st.result.error = exitStatus(code);
    return 0;
}

}  // namespace

void RunInBackground(const std::string& program, const std::vector<std::string>& args, std::size_t maxOutput,
                     BackgroundRun* run) {
    auto st = std::make_unique<BackgroundRun::State>();
    st->maxOutput = maxOutput;
    if (std::optional<std::string> path = LookPath(program)) {
        st->result.error = startCaptured(*path, args, nullptr, &st->process, &st->pipe);
    } else {
        st->result.error = notFound(program);
    }
    if (!st->result.error) {
        st->thread.reset(CreateThread(nullptr, 0, readInBackground, st.get(), 0, nullptr));
        // Without a thread the output is read here: the run then ends before this returns.
        if (!st->thread.valid()) readInBackground(st.get());
    }
    run->state_ = std::move(st);
}

bool BackgroundRunEnded(BackgroundRun& run, CaptureResult* result) {
    if (!run.state_) return false;
    if (run.state_->thread.valid() && WaitForSingleObject(run.state_->thread.h, 0) != WAIT_OBJECT_0) return false;
    *result = std::move(run.state_->result);
    run.state_.reset();
    return true;
}

namespace win32 {

HANDLE BackgroundRunHandle(const BackgroundRun& run) {
    const BackgroundRun::State* st = run.state();
    return st != nullptr && st->thread.valid() ? st->thread.h : nullptr;
}

}  // namespace win32

Error RunExactCommandLine(const std::string& programPath, const std::string& commandLine, unsigned long* exitCode) {
    ScopedHandle in(inheritableCopy(GetStdHandle(STD_INPUT_HANDLE)));
    ScopedHandle out(inheritableCopy(GetStdHandle(STD_OUTPUT_HANDLE)));
    ScopedHandle err(inheritableCopy(GetStdHandle(STD_ERROR_HANDLE)));
    ScopedHandle process;
    if (Error e = startChild(programPath, commandLine, in.h, out.h, err.h, &process)) return e;
    in.reset();
    out.reset();
    err.reset();
    DWORD code = 0;
    if (Error e = waitChild(process, &code)) return e;
    *exitCode = code;
    return std::nullopt;
}

}  // namespace platform
