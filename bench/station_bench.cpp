// Station benchmark: several virtual devices behind a simulated USB link, one release, the update flow. Measures
//   - four (--devices) pinned, unattended runs one after another, each from its own working folder, as a line
//     without the station would run them: the sum of their wall times;
//   - the station on the same devices: its wall time from its start to the last line of its run record;
//   - the same pinned runs started at once, each from a .bat file of its own, as a line without the station but with
//     several windows would run them: the wall time from their start to the last one's end;
// and their ratios, the host tool's waiting lines ("< waiting for SERIAL>") per run in the runs' logs, and the
// downloader's own share of the wall time: the part of a run's time in which none of the tools it started
// (fastboot.exe, qdump64.exe) was running, so the run was not waiting for one. Tool processes are found by sampling
// /proc: a Windows process under Wine is one Linux process whose name is the program's file name, and its current
// folder tells which run started it. With the runs one after another it also gives the machine's limit: the speed-up
// over them that the devices and the host's processors allow at best. With --jobs J below the number of devices,
// devices wait for a free slot, and the hand-over is measured: from a run's end (its last process gone) to the start
// of the next (its first process), for every slot freed while a device waited. Prints figures; it is not a test.
//
//   zq_bench_station [--devices N] [--release-mib N] [--rate BYTES_PER_SECOND] [--trials N] [--usb-hold MS]
//                    [--in-turn yes|no] [--at-once yes|no] [--jobs J] [--program PATH]
//   (--usb-hold: the virtual device's model of one process per device, each device held MS by every device list;
//   0, the default, leaves it off; --in-turn no and --at-once no leave out the runs one after another and the runs
//   at once; --jobs: the station's most runs at once, 0 (the default) for no limit; --program: the downloader to
//   measure instead of the build's, to set one build against another)
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "child_process.h"

#include <time.h>

namespace {

using benchsupport::Dos;
using benchsupport::Environment;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kWine = "/usr/lib/wine/wine64";
constexpr std::uint64_t kMiB = 1024 * 1024;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void RunNative(const std::vector<std::string>& argv) {
    testsupport::ChildOptions options;
    options.argv = argv;
    options.envp = Environment({});
    options.timeoutSeconds = 300;
    testsupport::ChildResult r = testsupport::RunChild(options);
    if (r.exitCode != 0)
        throw std::runtime_error("setup step failed: " + argv[0] + " " + argv[1] + "\n" + r.out + r.err);
}

// ---- the sampler: which run is waiting for a tool, and for how long ----

// Tool processes seen by their current folder (the run that started them); time in seconds.
class ToolSampler {
  public:
    void Start() {
        running_ = true;
        thread_ = std::thread([this] { loop(); });
    }
    void Stop() {
        running_ = false;
        thread_.join();
        for (const auto& [pid, p] : known_) {
            if (p.tool || p.member) cpuTicks_ += p.cpuTicks;
        }
        known_.clear();
    }
    // Seconds in which at least one tool started from that folder ran.
    double BusyIn(const std::string& folder) const {
        auto it = busy_.find(folder);
        return it == busy_.end() ? 0.0 : it->second;
    }
    // Seconds in which any tool started from a folder under the root ran.
    double AnyBusy() const { return anyBusy_; }
    // When some process of a run (a process whose current folder is that folder below the root: the run itself, its
    // tools) was first and last seen alive, in seconds since Reset.
    struct Span {
        double first = -1, last = -1;
    };
    const std::map<std::string, Span>& RunSpans() const { return spans_; }
    // The processor time of the runs' own processes and their tools that have ended, in seconds (as last sampled,
    // so up to one sample short each). Wine's server, which every Wine program of the user shares, is not in it.
    double RunCpuSeconds() const { return static_cast<double>(cpuTicks_) / sysconf(_SC_CLK_TCK); }
    // Counts from zero, for the tools started from folders under root.
    void Reset(const std::string& root) {
        root_ = root;
        busy_.clear();
        anyBusy_ = 0;
        known_.clear();
        spans_.clear();
        cpuTicks_ = 0;
        origin_ = Clock::now();
    }

  private:
    struct Proc {
        bool tool = false;
        bool member = false;   // not a tool, but a process of the run in folder
        bool settled = false;  // neither, and too old to become one
        std::string folder;
        unsigned long long cpuTicks = 0;  // processor time as last seen
    };

    // The folder below the root that the process works in, or nothing.
    std::string runFolder(const std::string& pid) const {
        std::error_code ec;
        const std::string cwd = fs::read_symlink("/proc/" + pid + "/cwd", ec).string();
        if (ec || cwd.size() <= root_.size() + 1 || cwd.rfind(root_ + "/", 0) != 0) return std::string();
        return cwd;
    }

    static bool readStat(const std::string& pid, std::string* comm, char* state, unsigned long long* start,
                         unsigned long long* cpu) {
        std::string text = ReadText("/proc/" + pid + "/stat");
        std::size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= text.size()) return false;
        *comm = text.substr(open + 1, close - open - 1);
        *state = text[close + 2];
        std::istringstream rest(text.substr(close + 4));
        std::string field;
        *cpu = 0;
        for (int i = 4; i <= 22 && rest >> field; ++i) {                                // fields 4 (ppid) to 22
            if (i == 14 || i == 15) *cpu += std::strtoull(field.c_str(), nullptr, 10);  // utime, stime in ticks
        }
        *start = std::strtoull(field.c_str(), nullptr, 10);  // field 22: start time in clock ticks since boot
        return true;
    }

    void loop() {
        const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
        auto last = Clock::now();
        while (running_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
            const auto now = Clock::now();
            const double dt = std::chrono::duration<double>(now - last).count();
            last = now;
            double uptime = 0;
            std::sscanf(ReadText("/proc/uptime").c_str(), "%lf", &uptime);
            std::map<std::string, bool> busyNow, aliveNow;
            std::map<std::string, bool> present;
            DIR* dir = opendir("/proc");
            if (dir == nullptr) continue;
            while (dirent* e = readdir(dir)) {
                if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
                const std::string pid = e->d_name;
                present[pid] = true;
                std::string comm;
                char state = 0;
                unsigned long long start = 0, cpu = 0;
                auto cached = known_.find(pid);
                if (cached != known_.end() && cached->second.settled) continue;
                if (!readStat(pid, &comm, &state, &start, &cpu)) continue;
                Proc& p = known_[pid];
                p.cpuTicks = cpu;
                if (!p.tool && (comm == "fastboot.exe" || comm == "qdump64.exe")) {
                    p.tool = true;
                    std::error_code ec;
                    p.folder = fs::read_symlink("/proc/" + pid + "/cwd", ec).string();
                    if (ec || p.folder.rfind(root_, 0) != 0) {  // another user's tool, or gone already
                        p.tool = false;
                        p.settled = true;
                        continue;
                    }
                }
                const bool alive = state != 'Z' && state != 'X';
                if (p.tool) {
                    if (alive) busyNow[p.folder] = aliveNow[p.folder] = true;
                    continue;
                }
                // A process started for a run is forked from the station (or the shell) and takes the run's folder
                // right after: a young process is looked at again.
                const bool young = uptime - start / tick <= 0.5;
                // The console host of a run's console is the system's, not the run's: it may outlive the run.
                if (!p.member && young && alive && comm != "conhost.exe") {
                    p.folder = runFolder(pid);
                    p.member = !p.folder.empty();
                }
                if (p.member) {
                    if (alive) aliveNow[p.folder] = true;
                    continue;
                }
                // A process that is older than half a second and neither a tool nor a run's will not become one.
                if (!young) p.settled = true;
            }
            closedir(dir);
            // A process that has gone is forgotten, so that its number can stand for a new one; a run's or a
            // tool's processor time as last seen is counted then.
            for (auto it = known_.begin(); it != known_.end();) {
                if (present.count(it->first)) {
                    ++it;
                    continue;
                }
                if (it->second.tool || it->second.member) cpuTicks_ += it->second.cpuTicks;
                it = known_.erase(it);
            }
            for (const auto& [folder, b] : busyNow) busy_[folder] += dt;
            if (!busyNow.empty()) anyBusy_ += dt;
            const double at = std::chrono::duration<double>(now - origin_).count();
            for (const auto& [folder, b] : aliveNow) {
                Span& span = spans_[folder];
                if (span.first < 0) span.first = at;
                span.last = at;
            }
        }
    }

    std::atomic<bool> running_{false};
    std::thread thread_;
    std::string root_;
    std::map<std::string, Proc> known_;
    std::map<std::string, double> busy_;
    double anyBusy_ = 0;
    std::map<std::string, Span> spans_;
    unsigned long long cpuTicks_ = 0;
    Clock::time_point origin_ = Clock::now();
};

double LoadAverage() {
    double load = 0;
    std::sscanf(ReadText("/proc/loadavg").c_str(), "%lf", &load);
    return load;
}

// ---- set-up ----

struct Options {
    int devices = 4;
    std::uint64_t releaseMiB = 64;
    std::string rate = "35M";
    int trials = 1;
    std::string usbHold = "0";
    bool inTurn = true;
    bool atOnce = true;
    int jobs = 0;
    std::string program;  // empty: the build's
};

std::vector<std::string> Serials(const Options& o) {
    std::vector<std::string> serials;
    for (int i = 1; i <= o.devices; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "ZQ%04d", i);
        serials.push_back(name);
    }
    return serials;
}

void WriteRandom(const std::string& path, std::uint64_t size, std::uint64_t seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block(kMiB / 8);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (std::uint64_t done = 0; done < size;) {
        for (std::uint64_t& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        std::uint64_t n = std::min<std::uint64_t>(size - done, kMiB);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// A release of about releaseMiB: the sample release with its system image grown to make up the size.
std::uint64_t MakeRelease(const std::string& dir, const Options& o) {
    RunNative({ZQ_BENCH_VDEV, "release", dir});
    const std::string ramdisk = dir + "/images/linux/ramdisk.img";
    std::uint64_t others = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file() && e.path() != ramdisk) others += e.file_size();
    }
    WriteRandom(ramdisk, o.releaseMiB * kMiB - others, 7);
    std::uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) total += e.file_size();
    }
    return total;
}

// Fresh devices with system partitions large enough for the release, behind the simulated link.
void MakeDevices(const std::string& dir, const Options& o) {
    fs::remove_all(dir);
    for (const std::string& serial : Serials(o)) {
        RunNative({ZQ_BENCH_VDEV, "create", dir, "--serial", serial});
        for (const char* slot : {"a_", "b_"}) {
            fs::resize_file(dir + "/devices/" + serial + "/partitions/" + slot + "system_sys",
                            (o.releaseMiB + 16) * kMiB);
        }
    }
    RunNative({ZQ_BENCH_VDEV, "rate", dir, o.rate});
    RunNative({ZQ_BENCH_VDEV, "usb", dir, o.usbHold});
}

struct Layout {
    std::string root, app, release, device;
    std::string program() const { return app + "/zq_downloader.exe"; }
    // The environment of every run: the devices, and an index of kept NV data of the benchmark's own, so that kept
    // data of other runs on this computer (a failed test's sandbox) stops none of these runs.
    std::vector<std::string> env() const {
        return Environment({"ZQ_VDEV_DIR=" + Dos(device), "ZQ_KEPT_NV_INDEX=" + Dos(root + "/kept-nv-index")});
    }
};

// ---- the two ways of running ----

struct Figures {
    double wall = 0;         // seconds
    double runTime = 0;      // sum of the runs' own wall times
    double ownTime = 0;      // of that, time in which the run had no tool running
    double noToolAtAll = 0;  // wall time in which no tool of any run was running
    bool allPassed = true;
    std::string problem;
    int waitingLines = 0;  // the host tool's waiting lines in the logs of all runs
    int runs = 0;
    double longestRun = 0;          // the longest run's wall time
    double runCpu = 0;              // processor seconds of the runs and their tools
    std::vector<double> handOvers;  // seconds from a run's end to the next run's start, while devices waited
    double slotsBusy = 0;  // with --jobs: the runs' time over the slots' time from the first start to the last end
};

// How often the host tool's waiting line for the serial stands in a run's log.
int WaitingLines(const std::string& log, const std::string& serial) {
    int n = 0;
    const std::string line = "< waiting for " + serial;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
}

Figures PinnedRunsInTurn(const Layout& l, const Options& o, ToolSampler& sampler) {
    Figures f;
    MakeDevices(l.device, o);
    const std::string work = l.root + "/work-pinned";
    fs::remove_all(work);
    sampler.Reset(work);
    sampler.Start();
    for (const std::string& serial : Serials(o)) {
        const std::string folder = work + "/" + serial;
        fs::create_directories(folder);
        testsupport::ChildOptions options;
        options.argv = {kWine, Dos(l.program()), "update", Dos(l.release), "--serial", serial};
        options.envp = l.env();
        options.cwd = folder;
        options.keepStderr = false;
        options.timeoutSeconds = 600;
        const auto t0 = Clock::now();
        testsupport::ChildResult r = testsupport::RunChild(options);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        f.wall += seconds;
        f.runTime += seconds;
        f.longestRun = std::max(f.longestRun, seconds);
        if (r.exitCode != 0) {
            f.allPassed = false;
            f.problem += " " + serial + " exit " + std::to_string(r.exitCode);
        }
    }
    sampler.Stop();
    f.runCpu = sampler.RunCpuSeconds();
    for (const std::string& serial : Serials(o)) f.ownTime -= sampler.BusyIn(work + "/" + serial);
    f.ownTime += f.runTime;
    f.noToolAtAll = f.wall - sampler.AnyBusy();
    return f;
}

// The pinned runs started at the same moment, each by a .bat file in its own working folder (cmd /c FILE), as an
// operator with a window per device starts them.
Figures PinnedRunsAtOnce(const Layout& l, const Options& o, ToolSampler& sampler) {
    Figures f;
    MakeDevices(l.device, o);
    const std::string work = l.root + "/work-at-once";
    fs::remove_all(work);
    const std::vector<std::string> serials = Serials(o);
    std::vector<testsupport::ChildOptions> runs;
    for (const std::string& serial : serials) {
        const std::string folder = work + "/" + serial;
        fs::create_directories(folder);
        std::ofstream bat(folder + "/flash.bat", std::ios::binary);
        bat << "@\"" << Dos(l.program()) << "\" update \"" << Dos(l.release) << "\" --serial " << serial << "\r\n";
        if (!bat.flush()) throw std::runtime_error("cannot write " + folder + "/flash.bat");
        testsupport::ChildOptions options;
        options.argv = {kWine, "cmd", "/c", "flash.bat"};
        options.envp = l.env();
        options.cwd = folder;
        options.keepStderr = false;
        options.timeoutSeconds = 900;
        runs.push_back(options);
    }
    std::vector<testsupport::ChildResult> results(runs.size());
    std::vector<double> ends(runs.size());
    sampler.Reset(work);
    sampler.Start();
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        threads.emplace_back([&, i] {
            results[i] = testsupport::RunChild(runs[i]);
            ends[i] = std::chrono::duration<double>(Clock::now() - t0).count();
        });
    }
    for (std::thread& t : threads) t.join();
    sampler.Stop();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        f.wall = std::max(f.wall, ends[i]);
        f.runTime += ends[i];
        f.ownTime += ends[i] - sampler.BusyIn(work + "/" + serials[i]);
        f.waitingLines += WaitingLines(results[i].out, serials[i]);
        ++f.runs;
        if (results[i].exitCode != 0) {
            f.allPassed = false;
            f.problem += " " + serials[i] + " exit " + std::to_string(results[i].exitCode);
        }
    }
    f.noToolAtAll = f.wall - sampler.AnyBusy();
    return f;
}

std::vector<std::string> RecordLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadText(path));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

Figures Station(const Layout& l, const Options& o, ToolSampler& sampler) {
    Figures f;
    MakeDevices(l.device, o);
    const std::string work = l.root + "/work-station";
    fs::remove_all(work);
    fs::create_directories(work);
    const std::string record = work + "/station/runs.csv";
    const std::size_t expected = Serials(o).size() + 1;  // the header and a line per device

    testsupport::ChildOptions options;
    options.argv = {kWine, Dos(l.program()), "station", "update", Dos(l.release)};
    if (o.jobs > 0) {
        options.argv.push_back("--jobs");
        options.argv.push_back(std::to_string(o.jobs));
    }
    options.envp = l.env();
    options.cwd = work;
    options.keepStderr = false;
    options.timeoutSeconds = 900 + 30 * o.devices;  // a long shift of many devices takes its time
    options.input = "\n";                           // Enter, once every device has its record line
    options.inputWhen = [&](const std::string&) {
        return fs::exists(record) && RecordLines(record).size() >= expected;
    };
    sampler.Reset(work);
    sampler.Start();
    struct timespec started;
    clock_gettime(CLOCK_REALTIME, &started);
    testsupport::ChildResult r = testsupport::RunChild(options);
    sampler.Stop();
    // The record's last change is its last line: the file is appended to and never touched otherwise.
    struct stat st;
    if (stat(record.c_str(), &st) != 0) throw std::runtime_error("no run record: " + r.out);
    f.wall = static_cast<double>(st.st_mtim.tv_sec - started.tv_sec) + (st.st_mtim.tv_nsec - started.tv_nsec) / 1e9;
    std::vector<std::string> lines = RecordLines(record);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> fields;
        std::istringstream in(lines[i]);
        for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
        if (fields.size() < 10) continue;
        const std::string& serial = fields[1];
        const double elapsed = std::atof(fields[8].c_str());
        f.runTime += elapsed;
        f.ownTime += elapsed - sampler.BusyIn(work + "/station/" + serial);
        ++f.runs;
        for (const auto& e : fs::directory_iterator(work + "/station/" + serial)) {
            if (e.path().extension() == ".log") f.waitingLines += WaitingLines(ReadText(e.path().string()), serial);
        }
        if (fields[6] != "PASS") {
            f.allPassed = false;
            f.problem += " " + serial + " " + fields[6];
        }
    }
    if (lines.size() != expected) {
        f.allPassed = false;
        f.problem += " " + std::to_string(lines.size() - 1) + " record lines";
    }
    if (r.exitCode != 0) {
        f.allPassed = false;
        f.problem += " station exit " + std::to_string(r.exitCode);
    }
    f.noToolAtAll = f.wall - sampler.AnyBusy();
    // The k-th run to end freed the slot that the (jobs + k)-th run to start took: runs start in the order of the
    // queue, each when a slot is free.
    std::vector<double> starts, ends;
    for (const auto& [folder, span] : sampler.RunSpans()) {
        if (folder.rfind(work + "/station/", 0) != 0) continue;
        starts.push_back(span.first);
        ends.push_back(span.last);
    }
    std::sort(starts.begin(), starts.end());
    std::sort(ends.begin(), ends.end());
    if (o.jobs > 0) {
        for (std::size_t k = 0; k + o.jobs < starts.size(); ++k) f.handOvers.push_back(starts[k + o.jobs] - ends[k]);
        // Every slot busy from the first run's start to the last run's end is 1; each hand-over, and a slot left
        // idle while devices waited, lowers it. The last runs leave slots idle once the queue is empty: the share is
        // taken up to the moment the last run started, when every slot was still in use.
        double runs = 0;
        const double until = starts.empty() ? 0 : starts.back();
        for (const auto& [folder, span] : sampler.RunSpans()) {
            if (folder.rfind(work + "/station/", 0) == 0)
                runs += std::max(0.0, std::min(span.last, until) - span.first);
        }
        if (!starts.empty() && until > starts.front()) f.slotsBusy = runs / (o.jobs * (until - starts.front()));
    }
    return f;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string Trials(const std::vector<double>& v, int digits = 1) {
    std::string text;
    for (double x : v) {
        char number[32];
        std::snprintf(number, sizeof number, "%.*f", digits, x);
        text += (text.empty() ? "" : ", ") + std::string(number);
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        if (name == "--devices") {
            o.devices = std::atoi(argv[i + 1]);
        } else if (name == "--release-mib") {
            o.releaseMiB = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (name == "--rate") {
            o.rate = argv[i + 1];
        } else if (name == "--trials") {
            o.trials = std::atoi(argv[i + 1]);
        } else if (name == "--usb-hold") {
            o.usbHold = argv[i + 1];
        } else if (name == "--in-turn") {
            o.inTurn = std::string(argv[i + 1]) != "no";
        } else if (name == "--at-once") {
            o.atOnce = std::string(argv[i + 1]) != "no";
        } else if (name == "--jobs") {
            o.jobs = std::atoi(argv[i + 1]);
        } else if (name == "--program") {
            o.program = argv[i + 1];
        } else {
            std::fprintf(stderr,
                         "usage: zq_bench_station [--devices N] [--release-mib N] [--rate BPS] [--trials N] "
                         "[--usb-hold MS] [--in-turn yes|no] [--at-once yes|no] [--jobs J] [--program PATH]\n");
            return 64;
        }
    }
    if (o.devices < 1 || o.trials < 1 || o.releaseMiB < 2 || o.jobs < 0) return 64;
    try {
        Layout l;
        l.root = std::string(ZQ_BENCH_SCRATCH) + "/station";
        fs::remove_all(l.root);
        l.app = l.root + "/app";
        l.release = l.root + "/release";
        // A real device's storage is not the host's disk: the devices' partitions go to memory where there is some.
        l.device =
            fs::is_directory("/dev/shm") ? "/dev/shm/zq-bench-station-" + std::to_string(getpid()) : l.root + "/device";
        fs::create_directories(l.app + "/tools/fastboot");
        fs::copy_file(o.program.empty() ? std::string(ZQ_BENCH_WIN_DIR) + "/bin/zq_downloader.exe" : o.program,
                      l.program());
        for (const char* tool : {"fastboot.exe", "qdump64.exe", "adb.exe", "mke2fs.exe"}) {
            fs::copy_file(std::string(ZQ_BENCH_WIN_DIR) + "/tools/" + tool, l.app + "/tools/fastboot/" + tool);
        }
        const std::uint64_t releaseBytes = MakeRelease(l.release, o);
        // One wineserver for all runs, so that no run pays for starting one; it ends 60 s after the last.
        std::system("/usr/lib/wine/wineserver -p60 </dev/null >/dev/null 2>&1");

        const long cores = sysconf(_SC_NPROCESSORS_ONLN);
        std::printf(
            "station benchmark: %d devices, update flow, release %.1f MiB, simulated link %s bytes/s, "
            "%d trial(s), one process per device: %s, %s\n",
            o.devices, releaseBytes / double(kMiB), o.rate.c_str(), o.trials,
            o.usbHold == "0" ? "off" : ("on, device lists hold each device " + o.usbHold + " ms").c_str(),
            o.jobs > 0 ? ("station runs at most " + std::to_string(o.jobs) + " at once").c_str()
                       : "no limit of station runs at once");
        std::printf("host: %ld cores, load average %.2f at the start (the goals hold for a quiet host)\n", cores,
                    LoadAverage());
        ToolSampler sampler;
        std::vector<double> pinned, station, atOnce, ratio, atOnceRatio, pinnedOwn, stationOwn, stationIdle;
        std::vector<double> stationWaiting, atOnceWaiting, limit, limitShare, handOvers, longest, cpu, slotsBusy;
        for (int t = 0; t < o.trials; ++t) {
            Figures p, a;
            if (o.inTurn) p = PinnedRunsInTurn(l, o, sampler);
            Figures s = Station(l, o, sampler);
            if (o.atOnce) a = PinnedRunsAtOnce(l, o, sampler);
            if (!p.allPassed || !s.allPassed || !a.allPassed) {
                std::printf("trial %d: not every run passed:%s%s%s\n", t + 1, p.problem.c_str(), s.problem.c_str(),
                            a.problem.c_str());
                fs::remove_all(l.device);  // the devices' memory; the sandbox stays for a look
                return 1;
            }
            if (o.inTurn) {
                pinned.push_back(p.wall);
                ratio.push_back(p.wall / s.wall);
                pinnedOwn.push_back(100 * p.ownTime / p.runTime);
                // No way of running them ends before the longest of them alone, nor before the host has done all
                // their processor work on all its cores.
                limit.push_back(p.wall / std::max(p.longestRun, p.runCpu / cores));
                longest.push_back(p.longestRun);
                cpu.push_back(p.runCpu);
                limitShare.push_back(ratio.back() / limit.back());
            }
            if (o.atOnce) {
                atOnce.push_back(a.wall);
                atOnceRatio.push_back(s.wall / a.wall);
                atOnceWaiting.push_back(double(a.waitingLines) / a.runs);
            }
            station.push_back(s.wall);
            stationOwn.push_back(100 * s.ownTime / s.runTime);
            stationIdle.push_back(100 * s.noToolAtAll / s.wall);
            stationWaiting.push_back(double(s.waitingLines) / s.runs);
            handOvers.insert(handOvers.end(), s.handOvers.begin(), s.handOvers.end());
            if (o.jobs > 0 && s.slotsBusy > 0) slotsBusy.push_back(s.slotsBusy);
        }
        fs::remove_all(l.device);
        if (o.inTurn) {
            std::printf("%d pinned runs one after another: %.1f s (trials: %s)\n", o.devices, Median(pinned),
                        Trials(pinned).c_str());
        }
        std::printf("station, start to its last record line: %.1f s (trials: %s)\n", Median(station),
                    Trials(station).c_str());
        if (o.atOnce) {
            std::printf("%d pinned runs at once from .bat files: %.1f s (trials: %s)\n", o.devices, Median(atOnce),
                        Trials(atOnce).c_str());
        }
        if (o.inTurn) {
            std::printf("ratio pinned runs / station: %.2f (goal with 4 devices: at least 3.20)\n", Median(ratio));
            std::printf(
                "the machine's limit: %.2f (the longest pinned run %.1f s, or their processor time %.1f s on %ld "
                "cores)\n",
                Median(limit), Median(longest), Median(cpu), cores);
            std::printf("station's share of the machine's limit: %.2f (goal: at least 0.85; trials: %s)\n",
                        Median(limitShare), Trials(limitShare, 2).c_str());
        }
        if (o.atOnce) {
            std::printf("ratio station / pinned runs at once: %.3f (goal: at most 1.03; trials: %s)\n",
                        Median(atOnceRatio), Trials(atOnceRatio, 3).c_str());
        }
        if (!slotsBusy.empty()) {
            std::printf(
                "slots busy while devices waited: %.1f%% of %d slots' time (goal for a shift: within 5%% of "
                "all of it; trials: %s)\n",
                100 * Median(slotsBusy), o.jobs, Trials(slotsBusy, 3).c_str());
        }
        if (!handOvers.empty()) {
            std::printf(
                "hand-over, a run's end to the next waiting device's start: median %.3f s, worst %.3f s over %zu "
                "(goal: median below 0.2 s, worst below 1 s)\n",
                Median(handOvers), *std::max_element(handOvers.begin(), handOvers.end()), handOvers.size());
        }
        if (o.atOnce) {
            std::printf("waiting lines per run: station %.2f   at once %.2f (trials: %s / %s)\n",
                        Median(stationWaiting), Median(atOnceWaiting), Trials(stationWaiting).c_str(),
                        Trials(atOnceWaiting).c_str());
        } else {
            std::printf("waiting lines per run: station %.2f (trials: %s)\n", Median(stationWaiting),
                        Trials(stationWaiting).c_str());
        }
        std::printf("the downloader's own share of a run's wall time (no tool of the run running):\n");
        if (o.inTurn) std::printf("  pinned runs: %.1f%%\n", Median(pinnedOwn));
        std::printf("  station runs: %.1f%%\n", Median(stationOwn));
        std::printf("  station wall time in which no tool of any run was running: %.1f%%\n", Median(stationIdle));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zq_bench_station: %s\n", e.what());
        return 1;
    }
}
