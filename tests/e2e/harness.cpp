// End-to-end test harness: sandboxes, runs under Wine through zq_launcher, and readers for what the run left.
#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/cmdline.h"
#include "platform/text.h"

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

const std::vector<std::string> kAllTools = {"fastboot.exe", "qdump64.exe", "adb.exe", "mke2fs.exe"};
const char* const kDefaultPath = "C:\\windows\\system32;C:\\windows";

namespace {

const char* const kWine = "/usr/lib/wine/wine64";

std::string WinBin(const std::string& file) { return std::string(ZQ_E2E_WIN_DIR) + "/bin/" + file; }
std::string WinTool(const std::string& file) { return std::string(ZQ_E2E_WIN_DIR) + "/tools/" + file; }

// Variables of the test process that would change what a run does; each run sets its own.
bool IsControlledVariable(const std::string& name) {
    return name.rfind("ZQL_", 0) == 0 || name == "ZQ_VDEV_DIR" || name == "ANDROID_SERIAL" ||
           name == "FASTBOOT_DEVICE" || name == "WINEDEBUG" || name == "WINEDLLOVERRIDES";
}

struct ChildResult {
    int exitCode = -1;
    bool timedOut = false;
    std::string out, err;
};

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Starts argv[0] (an absolute path) in its own process group with the given environment and folder; feeds the input
// through a pipe (closed at once when there is none; held back until inputWhen holds when it is given), captures
// standard output and standard error separately, and kills the whole group when the time runs out.
ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& envp, const std::string& cwd,
                     const std::optional<std::string>& input, int timeoutSeconds,
                     const std::function<bool(const std::string&)>& inputWhen = nullptr) {
    static const bool sigpipeIgnored = [] {
        signal(SIGPIPE, SIG_IGN);  // a child that exits before reading its input must not end the test process
        return true;
    }();
    (void)sigpipeIgnored;

    std::vector<char*> cargv, cenvp;
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const std::string& e : envp) cenvp.push_back(const_cast<char*>(e.c_str()));
    cenvp.push_back(nullptr);

    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    for (int fd : {inPipe[1], outPipe[0], errPipe[0]}) fcntl(fd, F_SETFD, FD_CLOEXEC);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        setpgid(0, 0);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (int fd : {inPipe[0], outPipe[1], errPipe[1]}) {
            if (fd > 2) close(fd);
        }
        execve(cargv[0], cargv.data(), cenvp.data());
        const char msg[] = "e2e harness: exec failed\n";
        ssize_t ignored = write(2, msg, sizeof msg - 1);
        (void)ignored;
        _exit(127);
    }
    setpgid(pid, pid);  // also here, so that the group exists before any kill below
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);

    ChildResult result;
    std::string pending = input.value_or("");
    int inFd = inPipe[1];
    bool held = static_cast<bool>(inputWhen);  // the input waits until inputWhen says so
    if (!held && (!input || pending.empty())) {
        close(inFd);
        inFd = -1;
    } else {
        SetNonBlocking(inFd);
    }
    int outFd = outPipe[0], errFd = errPipe[0];
    SetNonBlocking(outFd);
    SetNonBlocking(errFd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);

    // Reads what one pipe holds now; a pipe at its end is closed.
    auto drain = [&](int& fd, std::string& into) {
        char buf[65536];
        for (;;) {
            ssize_t r = read(fd, buf, sizeof buf);
            if (r > 0) {
                into.append(buf, static_cast<size_t>(r));
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r == 0 || errno != EAGAIN) {
                close(fd);
                fd = -1;
            }
            return;
        }
    };

    // The run is over when the child itself has ended, not when its pipes reach their end: a wineserver that the
    // child's Wine start-up launched inherits them and keeps them open for as long as it serves anyone.
    int status = 0;
    bool reaped = false;
    while (outFd >= 0 || errFd >= 0) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            reaped = true;
            if (outFd >= 0) drain(outFd, result.out);
            if (errFd >= 0) drain(errFd, result.err);
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            break;
        }
        if (held && inputWhen(result.out)) {
            held = false;
            if (pending.empty()) {
                close(inFd);
                inFd = -1;
            }
        }
        std::vector<pollfd> fds;
        if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
        if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
        if (inFd >= 0 && !held) fds.push_back({inFd, POLLOUT, 0});
        int n = poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), 50)));
        if (n < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        for (const pollfd& p : fds) {
            if (p.revents == 0) continue;
            if (p.fd == inFd) {
                ssize_t wr = write(inFd, pending.data(), pending.size());
                if (wr > 0) pending.erase(0, static_cast<size_t>(wr));
                if (wr < 0 && errno != EAGAIN && errno != EINTR) pending.clear();  // reader gone
                if (pending.empty()) {
                    close(inFd);
                    inFd = -1;
                }
            } else if (p.fd == outFd) {
                drain(outFd, result.out);
            } else if (p.fd == errFd) {
                drain(errFd, result.err);
            }
        }
    }
    for (int fd : {inFd, outFd, errFd}) {
        if (fd >= 0) close(fd);
    }
    if (!reaped) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitCode = 128 + WTERMSIG(status);
    return result;
}

std::vector<std::string> BaseEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (!IsControlledVariable(name)) env.push_back(entry);
    }
    return env;
}

// Runs a native helper program (zq_vdev); a failure ends the test with the helper's output.
void RunNative(const std::vector<std::string>& argv) {
    ChildResult r = RunChild(argv, BaseEnvironment(), "/", std::nullopt, 60);
    if (r.exitCode != 0) {
        std::string joined;
        for (const std::string& a : argv) joined += " " + a;
        throw std::runtime_error("setup step failed (exit " + std::to_string(r.exitCode) + "):" + joined + "\n" +
                                 r.out + r.err);
    }
}

// A persistent wineserver keeps every run of this test process from starting (and tearing down) its own. It ends
// by itself 30 s after its last client ("-p30": with a blank between, the number would be ignored and it would never
// end); when one is already running this start is refused, which is as good. Its standard streams go to the null
// device, since it lives on past this process.
void EnsureWineserver() {
    static bool started = false;
    if (started) return;
    started = true;
    const char* server = fs::exists("/usr/bin/wineserver") ? "/usr/bin/wineserver" : "/usr/lib/wine/wineserver";
    RunChild({"/bin/sh", "-c", "exec \"$0\" -p30 </dev/null >/dev/null 2>&1", server}, BaseEnvironment(), "/",
             std::nullopt, 30);
}

std::string TestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "no-test";
    for (char& c : name) {
        if (c == '/' || c == '\\' || c == ' ') c = '_';
    }
    return name;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines = platform::Split(text, "\n");
    if (lines.back().empty()) lines.pop_back();  // the break that ends the last line starts no new one
    for (std::string& line : lines) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    return lines;
}

}  // namespace

std::string Dos(const std::string& unixPath) {
    if (unixPath.empty() || unixPath[0] != '/') throw std::runtime_error("Dos() needs an absolute path: " + unixPath);
    std::string dos = "Z:" + unixPath;
    for (char& c : dos) {
        if (c == '/') c = '\\';
    }
    return dos;
}

bool HasTimePrefix(const std::string& raw) {
    if (raw.size() < 12 || raw[0] != '[' || raw[3] != ':' || raw[6] != ':' || raw.compare(9, 3, "]: ") != 0) {
        return false;
    }
    auto two = [&](size_t at, int max) {
        if (!isdigit(static_cast<unsigned char>(raw[at])) || !isdigit(static_cast<unsigned char>(raw[at + 1]))) {
            return false;
        }
        return (raw[at] - '0') * 10 + (raw[at + 1] - '0') <= max;
    };
    return two(1, 23) && two(4, 59) && two(7, 59);
}

std::vector<std::string> RunResult::RawLines() const { return SplitLines(out); }

std::vector<std::string> RunResult::Lines() const {
    std::vector<std::string> lines = RawLines();
    for (std::string& line : lines) {
        if (HasTimePrefix(line)) line.erase(0, 12);
    }
    return lines;
}

int RunResult::Count(const std::string& line) const {
    int n = 0;
    for (const std::string& l : Lines()) n += l == line ? 1 : 0;
    return n;
}

int RunResult::IndexOf(const std::string& line) const {
    std::vector<std::string> lines = Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == line) return static_cast<int>(i);
    }
    return -1;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

Sandbox::Sandbox(SandboxOptions options, const std::string& label) : options_(std::move(options)) {
    root_ = std::string(ZQ_E2E_SCRATCH) + "/" + TestName() + (label.empty() ? "" : "-" + label);
    fs::remove_all(root_);
    for (const std::string& d : {app(), work()}) fs::create_directories(d);
    fs::copy_file(WinBin("zq_downloader.exe"), program(), fs::copy_options::overwrite_existing);
    if (!options_.toolsFolder.empty()) {
        std::vector<std::string> tools;
        for (const std::string& t : kAllTools) {
            bool omitted = false;
            for (const std::string& o : options_.omitTools) omitted = omitted || o == t;
            if (!omitted) tools.push_back(t);
        }
        InstallTools(options_.toolsFolder, tools);
    }
    if (options_.makeRelease) MakeRelease(release());
    if (options_.makeDevice) {
        AddDevice(options_.device);
    } else {
        fs::create_directories(device());
    }
}

Sandbox::~Sandbox() {
    if (!::testing::Test::HasFailure()) {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
}

void Sandbox::InstallTools(const std::string& folder, const std::vector<std::string>& tools) const {
    std::string dir = !folder.empty() && folder[0] == '/' ? folder : app() + "/" + folder;
    fs::create_directories(dir);
    for (const std::string& t : tools) CopyTool(t, dir + "/" + t);
}

void Sandbox::CopyTool(const std::string& tool, const std::string& destination) {
    fs::create_directories(fs::path(destination).parent_path());
    fs::copy_file(WinTool(tool), destination, fs::copy_options::overwrite_existing);
}

void Sandbox::AddDevice(const DeviceOptions& d) const {
    std::vector<std::string> argv = {ZQ_E2E_VDEV, "create", device(), "--serial", d.serial, "--version",
                                     d.version,   "--slot", d.slot,   "--layout", d.layout};
    if (d.apNvUpdate) argv.push_back("--ap-nv-update");
    RunNative(argv);
}

void Sandbox::MakeRelease(const std::string& folder) { RunNative({ZQ_E2E_VDEV, "release", folder}); }

void Sandbox::WritePolls(const std::vector<std::string>& polls) const {
    std::string text;
    for (const std::string& p : polls) text += p + "\n";
    WriteFile(device() + "/polls", text);
}

void Sandbox::WriteFaults(const std::vector<std::string>& rules) const {
    std::string text;
    for (const std::string& r : rules) text += r + "\n";
    WriteFile(device() + "/faults", text);
}

RunResult Sandbox::Run(const RunOptions& o) const {
    EnsureWineserver();
    std::vector<std::string> env = BaseEnvironment();
    std::map<std::string, std::string> set = {
        {"WINEDEBUG", "-all"},
        {"WINEDLLOVERRIDES", "mscoree,mshtml="},
        {"ZQ_VDEV_DIR", Dos(device())},
        {"ZQL_PROGRAM", Dos(program())},
    };
    if (o.commandLine) {
        set["ZQL_CMDLINE"] = *o.commandLine;
    } else {
        std::vector<std::string> argv = {Dos(program())};
        argv.insert(argv.end(), o.args.begin(), o.args.end());
        set["ZQL_CMDLINE"] = platform::BuildCommandLine(argv);
    }
    if (o.path)
        set["ZQL_PATH"] = *o.path;
    else
        set["ZQL_PATH_UNSET"] = "1";
    for (const auto& [name, value] : o.env) set[name] = value;
    for (const auto& [name, value] : set) env.push_back(name + "=" + value);

    ChildResult c = RunChild({kWine, WinBin("zq_launcher.exe")}, env, work(), o.input, o.timeoutSeconds, o.inputWhen);
    RunResult r;
    r.exitCode = c.exitCode;
    r.timedOut = c.timedOut;
    r.out = std::move(c.out);
    r.err = std::move(c.err);
    if (r.timedOut) {
        ADD_FAILURE() << "run timed out after " << o.timeoutSeconds << " s; command line " << set["ZQL_CMDLINE"]
                      << "\nstdout so far:\n"
                      << r.out << "\nstderr so far:\n"
                      << r.err;
    }
    return r;
}

std::string Sandbox::Expand(const std::string& text) const {
    std::string fwd = Dos(app());
    for (char& c : fwd) {
        if (c == '\\') c = '/';
    }
    const std::pair<std::string, std::string> names[] = {
        {"{root}", Dos(root_)},  {"{app}", Dos(app())},         {"{app/}", fwd},
        {"{work}", Dos(work())}, {"{release}", Dos(release())}, {"{device}", Dos(device())}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [name, value] : names) {
            if (text.compare(i, name.size(), name) == 0) {
                out += value;
                i += name.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

std::vector<vdev::JournalEntry> Sandbox::Journal() const { return vdev::ReadJournal(device()); }

std::vector<std::vector<std::string>> Sandbox::FastbootRuns() const {
    std::vector<std::vector<std::string>> runs;
    for (const vdev::JournalEntry& e : Journal()) {
        if (e.tool == "fastboot") runs.push_back(e.args);
    }
    return runs;
}

std::vector<std::string> Sandbox::FastbootCommands() const {
    std::vector<std::string> commands;
    for (const std::vector<std::string>& args : FastbootRuns()) {
        std::string joined;
        for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
        commands.push_back(joined);
    }
    return commands;
}

std::vector<std::string> Sandbox::FlowCommands() const {
    std::vector<std::string> commands;
    for (const std::string& c : FastbootCommands()) {
        if (c != "devices") commands.push_back(c);
    }
    return commands;
}

std::string Sandbox::PartitionPath(const std::string& serial, const std::string& name) const {
    return device() + "/devices/" + serial + "/partitions/" + name;
}

bool Sandbox::PartitionHoldsImage(const std::string& serial, const std::string& name, const std::string& file) const {
    std::string part = ReadFile(PartitionPath(serial, name));
    std::string image = ReadFile(file);
    if (part.size() < image.size() || part.compare(0, image.size(), image) != 0) return false;
    return part.find_first_not_of('\0', image.size()) == std::string::npos;
}

}  // namespace e2e
