// End-to-end test harness: lays out a sandbox (the downloader under a chosen file name, a tools folder with the
// virtual device tools, a working folder, a release tree and a device folder), runs the Windows downloader under
// Wine through zq_launcher with an exact command line and PATH, and reads back what happened: the log on standard
// output, the journal of every tool run and the device's partitions.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vdev/journal.h"

namespace e2e {

// The four virtual device tools of the Windows build.
extern const std::vector<std::string> kAllTools;  // fastboot.exe qdump64.exe adb.exe mke2fs.exe

// Wine's DOS form of an absolute unix path: "/tmp/x" -> "Z:\tmp\x".
std::string Dos(const std::string& unixPath);

// The PATH a run gets unless the test chooses another one.
extern const char* const kDefaultPath;  // C:\windows\system32;C:\windows

// The serial of a sandbox's first device.
inline const char* const kSerial = "ZQ0001";
// The exit code and output of a fault rule ("SELECTOR" + kInjected) that makes the device refuse a command.
inline const char* const kInjected =
    "\t1\tFAILED (remote: 'injected fault')\\r\\nfastboot: error: Command failed\\r\\n";

struct DeviceOptions {
    std::string serial = kSerial;
    std::string version = "0.9";
    std::string slot = "A";
    std::string layout = "new";  // new | old
    bool apNvUpdate = false;

    // The options with one field changed, so that a call names what differs from the defaults:
    // box.AddDevice(DeviceOptions{"ZQ0003"}.WithSlot("B")).
    DeviceOptions WithVersion(const std::string& v) const {
        DeviceOptions d = *this;
        d.version = v;
        return d;
    }
    DeviceOptions WithSlot(const std::string& s) const {
        DeviceOptions d = *this;
        d.slot = s;
        return d;
    }
};

struct SandboxOptions {
    std::string appFolder = "app";                  // folder below the sandbox root that holds the program
    std::string programName = "zq_downloader.exe";  // file name of the downloader copy in app/
    // Folder below app/ that receives the tools; empty for no tools folder at all.
    std::string toolsFolder = "tools/fastboot";
    std::vector<std::string> omitTools;  // tool file names left out of toolsFolder
    bool makeRelease = true;             // release/ made by zq_vdev release
    bool releaseManifest = false;        // the release with its SHA256SUMS (zq_vdev release --manifest)
    bool makeDevice = true;              // device/ with one device made by zq_vdev create
    DeviceOptions device;
};

struct RunOptions {
    RunOptions() = default;
    // Implicit, so that a run with arguments and nothing else reads box.Run({{"all", dir}}).
    RunOptions(std::vector<std::string> arguments) : args(std::move(arguments)) {}

    std::vector<std::string> args;           // arguments after the program path
    std::optional<std::string> commandLine;  // exact command line instead of the quoted {Dos(app/<name>), args...}
    std::optional<std::string> path = std::string(kDefaultPath);  // nothing: PATH removed
    std::map<std::string, std::string> env;  // extra environment for the run (wins over the harness's own)
    std::string folder;                      // working folder (absolute unix path, made if missing); empty: work/
    // Standard input through a pipe, closed after the text; empty or nothing: end of input at once. The default
    // answers the two Enter prompts.
    std::optional<std::string> input = std::string("\n\n");
    // When set, the input is held back (its pipe stays open and empty) until this returns true for the standard output
    // so far; it is asked as output arrives and every 50 ms. Lets a test answer a long-running screen at the moment
    // the screen or the files say so. An empty input then means end of input at that moment.
    std::function<bool(const std::string& out)> inputWhen;
    int timeoutSeconds = 120;  // then the run's process group is killed and the test fails
};

struct RunResult {
    int exitCode = -1;
    bool timedOut = false;
    std::string out;  // standard output, bytes as written
    std::string err;  // standard error

    // Standard output split into lines (LF; a CR before it is dropped), the "[HH:MM:SS]: " prefix removed from
    // each line that has one. A final line without a line break is kept.
    std::vector<std::string> Lines() const;
    // The raw lines, prefixes kept.
    std::vector<std::string> RawLines() const;
    // Lines() after the log header that begins a run's output (program version, start time, command line, working
    // folder, then the log file's line of a run that keeps one and the host tool line that follows once the tool
    // check passed); all of Lines() when the output does not begin with it. The notes of a process start that the
    // host refused and the program tried again are left out: the run's story goes on after them as before.
    std::vector<std::string> Body() const;
    // How many lines equal the text exactly (after the prefix is removed).
    int Count(const std::string& line) const;
    bool Has(const std::string& line) const { return Count(line) > 0; }
    // Index of the first line equal to the text, or -1.
    int IndexOf(const std::string& line) const;
};

// Whether a raw line starts with a time prefix "[HH:MM:SS]: " with a valid time of day.
bool HasTimePrefix(const std::string& rawLine);

class Sandbox {
  public:
    // Lays out a fresh sandbox under the scratch root, named after the running test (plus label when given).
    explicit Sandbox(SandboxOptions options = {}, const std::string& label = "");
    // Removes the sandbox when the test passed; keeps it for inspection after a failure.
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& root() const { return root_; }
    std::string app() const { return root_ + "/" + options_.appFolder; }
    std::string program() const { return app() + "/" + options_.programName; }
    std::string work() const { return root_ + "/work"; }
    std::string release() const { return root_ + "/release"; }
    std::string device() const { return root_ + "/device"; }
    // The computer's index of kept NV data that every run of the sandbox uses (ZQ_KEPT_NV_INDEX), so that no run
    // writes into the Wine prefix's ProgramData.
    std::string index() const { return root_ + "/kept-nv-index"; }

    // Copies the named virtual device tools (default: all four) into app/<folder>, or into any absolute folder.
    void InstallTools(const std::string& folder, const std::vector<std::string>& tools = kAllTools) const;
    // Copies one virtual device tool to an absolute path under another file name.
    static void CopyTool(const std::string& tool, const std::string& destination);
    // Adds a device to device/ (zq_vdev create), with further create options (--port 3.2, --no-driver).
    void AddDevice(const DeviceOptions& device, const std::vector<std::string>& createOptions = {}) const;
    // Makes a release tree at the given absolute folder (zq_vdev release), with SHA256SUMS when manifest is set.
    static void MakeRelease(const std::string& folder, bool manifest = false);
    // The device list per `devices` run, one entry per run ("-" for none); the last entry repeats.
    void WritePolls(const std::vector<std::string>& polls) const;
    // Fault rules "SELECTOR\tEXIT\tOUTPUT", one per entry.
    void WriteFaults(const std::vector<std::string>& rules) const;

    // Runs the downloader under Wine through zq_launcher in work/, with ZQ_VDEV_DIR naming device/ and
    // ZQ_KEPT_NV_INDEX naming index(), and ZQ_USB_LOCATIONS naming device/usb-locations when the device folder has
    // one (a board with a port or without a driver; otherwise the run asks Windows). The test process's environment
    // is passed on without ZQL_*, ZQ_VDEV_DIR, ZQ_KEPT_NV_INDEX, ZQ_USB_LOCATIONS, ANDROID_SERIAL and
    // FASTBOOT_DEVICE, so that only the options decide which device a run addresses and which index it reads.
    RunResult Run(const RunOptions& options = {}) const;

    // Replaces {root} {app} {work} {release} {device} with the DOS form of those folders, and {app/} with the DOS
    // form of app/ written with forward slashes, so that table rows can state paths as the program sees them.
    std::string Expand(const std::string& text) const;

    // Every tool run so far, in order.
    std::vector<vdev::JournalEntry> Journal() const;
    // The argument lists of the fastboot runs, in order.
    std::vector<std::vector<std::string>> FastbootRuns() const;
    // The same, each joined by single blanks ("getvar version"), for literal comparison.
    std::vector<std::string> FastbootCommands() const;
    // The fastboot commands other than `devices` (what a flow did).
    std::vector<std::string> FlowCommands() const;

    std::string PartitionPath(const std::string& serial, const std::string& name) const;
    // Whether the partition holds the file's bytes followed only by zero bytes (what a flash leaves).
    bool PartitionHoldsImage(const std::string& serial, const std::string& name, const std::string& file) const;

  private:
    SandboxOptions options_;
    std::string root_;
};

// The command lines of this host's processes that run the program (an absolute unix path; Wine shows a program that
// another Windows program started by its DOS path): what a run left running.
std::vector<std::string> ProcessesRunning(const std::string& program);

// Runs a shell command (tmux, for the console tests) and returns what it printed on standard output.
std::string Capture(const std::string& command);

// Small file helpers (absolute unix paths).
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);

}  // namespace e2e
