// End-to-end test harness: sandboxes, runs under Wine through zq_launcher, and readers for what the run left.
#include "harness.h"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "child_process.h"
#include "platform/cmdline.h"
#include "platform/text.h"

// POSIX leaves the declaration of environ to the program. BaseEnvironment walks it up to its
// closing null pointer.
extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

// InstallTools copies all of these by default. The sandbox constructor compares them with
// omitTools by exact name, so a misspelled omission leaves every tool in place.
const std::vector<std::string> kAllTools = {"fastboot.exe", "qdump64.exe", "adb.exe", "mke2fs.exe"};
const char* const kDefaultPath = "C:\\windows\\system32;C:\\windows";

namespace {

const char* const kWine = "/usr/lib/wine/wine64";

std::string WinBin(const std::string& file) { return std::string(ZQ_E2E_WIN_DIR) + "/bin/" + file; }
std::string WinTool(const std::string& file) { return std::string(ZQ_E2E_WIN_DIR) + "/tools/" + file; }

// Variables of the test process that would change what a run does; each run sets its own.
bool IsControlledVariable(const std::string& name) {
    // rfind with position 0 is a prefix test, so every ZQL_ name matches, while the other names
    // must match whole. Run sets some of these only in certain cases (ZQ_USB_LOCATIONS, ZQL_PATH
    // or ZQL_PATH_UNSET). Without the filter, an inherited value would reach the runs that leave
    // them out.
    return name.rfind("ZQL_", 0) == 0 || name == "ZQ_VDEV_DIR" || name == "ZQ_KEPT_NV_INDEX" ||
           name == "ZQ_USB_LOCATIONS" || name == "ANDROID_SERIAL" || name == "FASTBOOT_DEVICE" || name == "WINEDEBUG" ||
           name == "WINEDLLOVERRIDES";
}

using testsupport::ChildResult;

// Starts argv[0] with the given environment and folder (see testsupport::RunChild).
ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& envp, const std::string& cwd,
                     const std::optional<std::string>& input, int timeoutSeconds,
                     const std::function<bool(const std::string&)>& inputWhen = nullptr) {
    testsupport::ChildOptions options;
    options.argv = argv;
    options.envp = envp;
    options.cwd = cwd;
    options.input = input;
    options.timeoutSeconds = timeoutSeconds;
    options.inputWhen = inputWhen;
    return testsupport::RunChild(options);
}

// Reads the environment afresh at each call, so a change the test process makes is seen by its
// next run. An entry without '=' counts as a name as a whole, since find then returns npos and
// substr takes everything.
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
    // The helper runs in "/", so the paths in argv must be absolute. The exception also leaves the
    // Sandbox constructor, whose destructor then does not run: the half-made folder stays until a
    // sandbox of the same name is laid out.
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
    // Set before the attempt, so one process tries once, whatever comes of it; the result of the
    // start is not looked at.
    started = true;
    const char* server = fs::exists("/usr/bin/wineserver") ? "/usr/bin/wineserver" : "/usr/lib/wine/wineserver";
    // sh -c takes the argument after the script as $0, so the server's path needs no quoting
    // inside the script, and exec puts the server in the shell's place.
    RunChild({"/bin/sh", "-c", "exec \"$0\" -p30 </dev/null >/dev/null 2>&1", server}, BaseEnvironment(), "/",
             std::nullopt, 30);
}

// The name becomes one folder below the scratch root. A parameterized test has slashes in its
// name, which would otherwise make nested folders: "Paths/T.Run/0" becomes "Paths_T.Run_0".
// Outside a running test gtest gives no info, and the name is "no-test".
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
    // Only one empty piece is dropped, so blank lines at the end of the output survive: "a\n\n"
    // gives "a" and "". back() relies on Split returning at least one piece, even for empty text.
    if (lines.back().empty()) lines.pop_back();  // the break that ends the last line starts no new one
    for (std::string& line : lines) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    return lines;
}

}  // namespace

std::string Dos(const std::string& unixPath) {
    // Wine maps drive Z: to the unix root, so only a path that starts there can be turned into a
    // DOS path by putting the drive in front.
    if (unixPath.empty() || unixPath[0] != '/') throw std::runtime_error("Dos() needs an absolute path: " + unixPath);
    std::string dos = "Z:" + unixPath;
    for (char& c : dos) {
        if (c == '/') c = '\\';
    }
    return dos;
}

bool HasTimePrefix(const std::string& raw) {
    // The prefix takes 12 characters: '[' at 0, digits at 1-2, 4-5 and 7-8, colons at 3 and 6, and
    // "]: " at 9 to 11. The size test comes first and keeps every index used here and in the
    // lambda within the line.
    if (raw.size() < 12 || raw[0] != '[' || raw[3] != ':' || raw[6] != ':' || raw.compare(9, 3, "]: ") != 0) {
        return false;
    }
    auto two = [&](size_t at, int max) {
        // isdigit is undefined for negative values, which a plain char holds for bytes above 0x7F;
        // hence the casts.
        if (!isdigit(static_cast<unsigned char>(raw[at])) || !isdigit(static_cast<unsigned char>(raw[at + 1]))) {
            return false;
        }
        // "23" gives 2 * 10 + 3 = 23 and passes as an hour, while "24" does not. Minutes and
        // seconds end at 59, so a leap second "60" is no valid prefix.
        return (raw[at] - '0') * 10 + (raw[at + 1] - '0') <= max;
    };
    return two(1, 23) && two(4, 59) && two(7, 59);
}

std::vector<std::string> RunResult::RawLines() const { return SplitLines(out); }

std::vector<std::string> RunResult::Lines() const {
    std::vector<std::string> lines = RawLines();
    for (std::string& line : lines) {
        // 12 is the length that HasTimePrefix has checked. The prefix is removed once, so a second
        // one in the message text stays.
        if (HasTimePrefix(line)) line.erase(0, 12);
    }
    return lines;
}

// The four header lines count only together and in this order. If one is absent, n stays below
// four and the output is returned whole, with the notes of retried starts still in it.
std::vector<std::string> RunResult::Body() const {
    std::vector<std::string> lines = Lines();
    const char* const header[] = {"zq_downloader ", "started ", "command line: ", "working folder: "};
    std::size_t n = 0;
    while (n < lines.size() && n < std::size(header) && lines[n].rfind(header[n], 0) == 0) ++n;
    if (n < std::size(header)) return lines;
    // A redirected run names the log file it keeps as well.
    if (n < lines.size() && lines[n].rfind("log file: ", 0) == 0) ++n;
    // Once the tool check has passed, the line that names the host tool completes the header.
    if (n < lines.size() && lines[n].rfind("fastboot.exe: ", 0) == 0) ++n;
    // Wine refuses a process start now and then under load ("start of PATH refused (Internal error.): nothing ran;
    // tried again"): the program notes it and starts the tool again, and the run goes on as it would have.
    std::vector<std::string> body;
    for (std::size_t i = n; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        static const std::string retryEnd = "): nothing ran; tried again";
        // A note must match at its start, in its middle and at its end, so that other lines
        // beginning with "start of " are kept. The size test guards the subtraction in the
        // compare: on a shorter line it would wrap round, and compare would throw.
        const bool retried = line.rfind("start of ", 0) == 0 && line.find(" refused (") != std::string::npos &&
                             line.size() > retryEnd.size() &&
                             line.compare(line.size() - retryEnd.size(), retryEnd.size(), retryEnd) == 0;
        if (!retried) body.push_back(line);
    }
    return body;
}

int RunResult::Count(const std::string& line) const {
    int n = 0;
    for (const std::string& l : Lines()) n += l == line ? 1 : 0;
    return n;
}

int RunResult::IndexOf(const std::string& line) const {
    // The index counts from the top of Lines(), header included, so it does not fit the vector
    // that Body() returns.
    std::vector<std::string> lines = Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == line) return static_cast<int>(i);
    }
    return -1;
}

std::string ReadFile(const std::string& path) {
    // Binary mode keeps CR and zero bytes as they are, which the byte comparison in
    // PartitionHoldsImage needs.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // For an empty file this sets the failbit of s, as nothing was inserted; str() still returns
    // the empty string, so an empty file is no error.
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The bytes may still sit in the stream's buffer after write. Flushing before the test brings
    // out an error such as a full disk, which the destructor would swallow.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing.
    return fs::exists(fs::symlink_status(path, ec));
}

// The folder name comes from the test and the label alone. Two sandboxes alive in one test
// therefore need different labels, or the second would wipe the first.
Sandbox::Sandbox(SandboxOptions options, const std::string& label) : options_(std::move(options)) {
    root_ = std::string(ZQ_E2E_SCRATCH) + "/" + TestName() + (label.empty() ? "" : "-" + label);
    // A failed earlier run may have left its sandbox here. The throwing form is used so that
    // leftovers which cannot be removed stop the test instead of mixing with the new files.
    fs::remove_all(root_);
    // copy_file creates no folders, so app/ must exist before the program is copied into it.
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
    if (options_.makeRelease) MakeRelease(release(), options_.releaseManifest);
    if (options_.makeDevice) {
        AddDevice(options_.device);
    } else {
        // Run names device/ in ZQ_VDEV_DIR in either case, so the folder is there even without a
        // device.
        fs::create_directories(device());
    }
}

Sandbox::~Sandbox() {
    // HasFailure covers the whole test so far. In a test that loops over rows, a failure in one
    // row also keeps the sandboxes of the rows after it.
    if (!::testing::Test::HasFailure()) {
        std::error_code ec;
        // The error_code form does not throw on a file that cannot be removed; an exception
        // leaving a destructor would end the whole test process.
        fs::remove_all(root_, ec);
    }
}

void Sandbox::InstallTools(const std::string& folder, const std::vector<std::string>& tools) const {
    // A folder that starts with '/' is taken as it is, any other lies below app/.
    std::string dir = !folder.empty() && folder[0] == '/' ? folder : app() + "/" + folder;
    fs::create_directories(dir);
    for (const std::string& t : tools) CopyTool(t, dir + "/" + t);
}

void Sandbox::CopyTool(const std::string& tool, const std::string& destination) {
    fs::create_directories(fs::path(destination).parent_path());
    // Without overwrite_existing, copy_file fails when the destination exists. Tests rely on the
    // overwrite to put a tool in the place of the program itself.
    fs::copy_file(WinTool(tool), destination, fs::copy_options::overwrite_existing);
}

void Sandbox::AddDevice(const DeviceOptions& d, const std::vector<std::string>& createOptions) const {
    // Each option and each value is an argv element of its own and no shell is involved, so blanks
    // in a value need no quoting.
    std::vector<std::string> argv = {ZQ_E2E_VDEV, "create", device(), "--serial", d.serial, "--version",
                                     d.version,   "--slot", d.slot,   "--layout", d.layout};
    if (d.apNvUpdate) argv.push_back("--ap-nv-update");
    argv.insert(argv.end(), createOptions.begin(), createOptions.end());
    RunNative(argv);
}

void Sandbox::MakeRelease(const std::string& folder, bool manifest) {
    std::vector<std::string> argv = {ZQ_E2E_VDEV, "release", folder};
    if (manifest) argv.push_back("--manifest");
    RunNative(argv);
}

void Sandbox::WritePolls(const std::vector<std::string>& polls) const {
    // WriteFile truncates, so each call replaces the whole list: {"-"} leaves "-\n", and an empty
    // vector leaves an empty file.
    std::string text;
    for (const std::string& p : polls) text += p + "\n";
    WriteFile(device() + "/polls", text);
}

void Sandbox::WriteFaults(const std::vector<std::string>& rules) const {
    // As with the polls, a call replaces all earlier rules, so rules meant to act together go into
    // one call. Line breaks in a rule's output are written as the characters \r\n, as in
    // kInjected, because a real one would split the rule.
    std::string text;
    for (const std::string& r : rules) text += r + "\n";
    WriteFile(device() + "/faults", text);
}

RunResult Sandbox::Run(const RunOptions& o) const {
    EnsureWineserver();
    std::vector<std::string> env = BaseEnvironment();
    // Collected in a map first, so that a later assignment replaces an earlier one and each name
    // is added only once.
    std::map<std::string, std::string> set = {
        {"WINEDEBUG", "-all"},           {"WINEDLLOVERRIDES", "mscoree,mshtml="},
        {"ZQ_VDEV_DIR", Dos(device())},  {"ZQ_KEPT_NV_INDEX", Dos(index())},
        {"ZQL_PROGRAM", Dos(program())},
    };
    if (o.commandLine) {
        // Passed on unchanged: the test's text must hold the program name as well, which the other
        // branch puts in front of the arguments itself.
        set["ZQL_CMDLINE"] = *o.commandLine;
    } else {
        std::vector<std::string> argv = {Dos(program())};
        argv.insert(argv.end(), o.args.begin(), o.args.end());
        set["ZQL_CMDLINE"] = platform::BuildCommandLine(argv);
    }
    if (Exists(device() + "/usb-locations")) set["ZQ_USB_LOCATIONS"] = Dos(device() + "/usb-locations");
    // An empty PATH and no PATH are different cases: an empty string sets ZQL_PATH to nothing,
    // while an absent value sets ZQL_PATH_UNSET.
    if (o.path)
        set["ZQL_PATH"] = *o.path;
    else
        set["ZQL_PATH_UNSET"] = "1";
    // Must come after all the harness's own values, since the last assignment wins.
    for (const auto& [name, value] : o.env) set[name] = value;
    for (const auto& [name, value] : set) env.push_back(name + "=" + value);

    if (!o.folder.empty()) fs::create_directories(o.folder);
    // Wine is given only the launcher. Which program to run, and with what command line and PATH,
    // travels in the ZQL_ variables.
    ChildResult c = RunChild({kWine, WinBin("zq_launcher.exe")}, env, o.folder.empty() ? work() : o.folder, o.input,
                             o.timeoutSeconds, o.inputWhen);
    RunResult r;
    r.exitCode = c.exitCode;
    r.timedOut = c.timedOut;
    r.out = std::move(c.out);
    r.err = std::move(c.err);
    if (r.exitCode != 0 && r.out.empty()) {
        // A failed run that printed nothing may never have reached the program (Wine or the launcher failed): what
        // it wrote to standard error goes to the test's output, for the failure that may follow.
        std::fprintf(stderr, "run of %s ended %d with no output; its standard error:\n%s\n", set["ZQL_CMDLINE"].c_str(),
                     r.exitCode, r.err.c_str());
    }
    if (r.timedOut) {
        // ADD_FAILURE records the failure but does not stop the test: the caller still gets the
        // result and checks timedOut if it must not go on. The recorded failure also makes the
        // destructor keep the sandbox.
        ADD_FAILURE() << "run timed out after " << o.timeoutSeconds << " s; command line " << set["ZQL_CMDLINE"]
                      << "\nstdout so far:\n"
                      << r.out << "\nstderr so far:\n"
                      << r.err;
    }
    return r;
}

// One pass from left to right: an inserted path is not searched for names again, and a brace that
// starts no known name is copied as it stands. {app} and {app/} cannot be confused, because the
// closing brace is part of the name.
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
            // Near the end of the text compare takes only the characters left, so a cut-off name
            // such as "{wor" does not match.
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
        // Joining loses the borders between arguments: {"a b"} and {"a", "b"} both give "a b".
        // Where that matters, compare FastbootRuns().
        for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
        commands.push_back(joined);
    }
    return commands;
}

std::vector<std::string> Sandbox::FlowCommands() const {
    std::vector<std::string> commands;
    for (const std::string& c : FastbootCommands()) {
        // Only the bare command is left out; "devices" with a further argument stays in the list.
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
    // A partition as long as the image passes, since the search then starts at its end and finds
    // nothing. With the image "abc", "abc\0\0" passes and "abc\0x" does not.
    return part.find_first_not_of('\0', image.size()) == std::string::npos;
}

std::vector<std::string> ProcessesRunning(const std::string& program) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Under /proc, folders with all-digit names are the processes; the name is the process id.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        // A process may end between the listing and this read. The stream then yields nothing, and
        // the empty line does not match.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The kernel separates the arguments with zero bytes; blanks make the line readable in a
        // failure message.
        std::replace(line.begin(), line.end(), '\0', ' ');
        // This is a substring search, so a process that merely has the path among its arguments is
        // reported too. Dos() throws unless the path is absolute.
        if (line.find(program) != std::string::npos || line.find(Dos(program)) != std::string::npos) {
            found.push_back(name + ": " + line);
        }
    }
    return found;
}

std::string Capture(const std::string& command) {
    // Neither standard error nor the exit status is returned: a command that could not be started
    // looks the same as one that printed nothing.
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

}  // namespace e2e
