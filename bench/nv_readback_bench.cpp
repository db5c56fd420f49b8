// NV read-back benchmark: the update flow on a 0.4 bootloader reads a large NV partition back through the RAM window
// of the virtual device. Measures, for the downloader process under Wine,
//   - its peak memory (the kernel's high-water mark of its resident set), against the same run with a small
//     partition;
//   - the throughput of its own copying (each chunk's dump read, appended to the NV image file with write-through and
//     flushed), timed from the log: a chunk's copy runs between the log of qdump64's output and the "Wrote ..." line,
//     so the tools' run time is excluded;
// and compares the copying with a plain copy of the same bytes onto the same disk with the same write-through setting
// (zq_bench_copy.exe). Prints figures; it is not a test.
//
//   zq_bench_nv [--size-mib N] [--trials N]
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "child_process.h"

namespace {

using benchsupport::Dos;
using benchsupport::Environment;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kWine = "/usr/lib/wine/wine64";
constexpr std::uint64_t kMiB = 1024 * 1024;
const char* const kSerial = "ZQ0001";

struct Output {
    double at;  // seconds since the run started, when the bytes arrived
    std::string bytes;
};

struct RunResult {
    int exitCode = -1;
    long maxRssKiB = 0;          // the child's peak resident set
    std::vector<Output> stdOut;  // standard output as it arrived
};

// Runs a program in `cwd` with `input` on standard input, standard error discarded, timestamping standard output as
// it arrives (or discarding it too); the peak memory comes from the kernel's accounting of the waited-for child.
RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
              const std::string& input, bool capture = true) {
    testsupport::ChildOptions options;
    options.argv = argv;
    options.envp = env;
    options.cwd = cwd;
    options.input = input;
    options.keepStdout = false;
    options.keepStderr = false;
    RunResult result;
    if (capture) options.onStdout = [&](double at, const std::string& bytes) { result.stdOut.push_back({at, bytes}); };
    testsupport::ChildResult run = testsupport::RunChild(options);
    result.exitCode = run.exitCode;
    result.maxRssKiB = run.peakKiB;
    return result;
}

struct Line {
    double at;         // when its line break arrived
    std::string text;  // without the time prefix
};

std::vector<Line> Lines(const std::vector<Output>& output) {
    std::vector<Line> lines;
    std::string pending;
    for (const Output& o : output) {
        for (char c : o.bytes) {
            if (c != '\n') {
                pending += c;
                continue;
            }
            if (!pending.empty() && pending.back() == '\r') pending.pop_back();
            if (pending.size() >= 12 && pending[0] == '[' && pending.compare(9, 3, "]: ") == 0) pending.erase(0, 12);
            lines.push_back({o.at, pending});
            pending.clear();
        }
    }
    return lines;
}

void Must(const RunResult& run, const std::string& what) {
    if (run.exitCode != 0) throw std::runtime_error(what + " failed with exit status " + std::to_string(run.exitCode));
}

void RunNative(const std::vector<std::string>& argv) {
    Must(Run(argv, Environment({}), "/", ""), argv[0] + " " + argv[1]);
}

// Pseudo-random content for the partition, written in 1 MiB pieces.
void WritePartition(const std::string& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string piece(kMiB, '\0');
    std::uint32_t x = 2463534242u;
    for (std::uint64_t done = 0; done < size; done += piece.size()) {
        for (char& c : piece) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x >> 24);
        }
        out.write(piece.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(piece.size(), size - done)));
    }
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

bool SameContent(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb || fs::file_size(a) != fs::file_size(b)) return false;
    std::vector<char> ba(kMiB), bb(kMiB);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
    }
    return true;
}

struct Sandbox {
    std::string root, app, work, release, device;
};

// The device folder goes on a memory file system where there is one: the device's storage is not the host's disk, and
// the virtual device's own writes (the RAM window, the partitions) must not load the disk that the copies are timed on.
Sandbox Layout(const std::string& root, const std::string& device) {
    Sandbox box{root, root + "/app", root + "/work", root + "/release", device};
    fs::remove_all(root);
    fs::remove_all(device);
    fs::create_directories(box.app + "/tools/fastboot");
    fs::create_directories(box.work);
    const std::string win = ZQ_BENCH_WIN_DIR;
    fs::copy_file(win + "/bin/zq_downloader.exe", box.app + "/zq_downloader.exe");
    for (const char* tool : {"fastboot.exe", "qdump64.exe", "adb.exe", "mke2fs.exe"}) {
        fs::copy_file(win + "/tools/" + tool, box.app + "/tools/fastboot/" + tool);
    }
    RunNative({ZQ_BENCH_VDEV, "release", box.release});
    RunNative({ZQ_BENCH_VDEV, "create", box.device, "--version", "0.4"});
    return box;
}

struct ReadBack {
    long peakKiB = 0;
    double copySeconds = 0;  // the downloader's own part of the read-back of efs
    std::vector<double> chunkSeconds;
    bool exact = false;  // the saved copy equals the partition
};

// One update run; the read-back of efs is timed from the log.
ReadBack UpdateRun(const Sandbox& box) {
    fs::remove_all(box.work);
    fs::create_directories(box.work);
    RunResult run = Run({kWine, Dos(box.app + "/zq_downloader.exe"), "update", Dos(box.release)},
                        Environment({"ZQ_VDEV_DIR=" + Dos(box.device)}), box.work, "\n\n");
    Must(run, "the update run");
    ReadBack result;
    result.peakKiB = run.maxRssKiB;
    std::vector<Line> lines = Lines(run.stdOut);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].text.rfind("Wrote ", 0) == 0 &&
            lines[i].text.find(" bytes to efs.img. err: <nil>") != std::string::npos) {
            result.copySeconds += lines[i].at - lines[i - 1].at;
            result.chunkSeconds.push_back(lines[i].at - lines[i - 1].at);
        }
    }
    const std::string saved = box.work + "/nv_backup/efs.img";
    result.exact = SameContent(saved, box.device + "/devices/" + kSerial + "/partitions/efs");
    return result;
}

// A plain copy of the partition's bytes within the working folder, from a file just written there as the read-back's
// dumps are; with `spawn`, a process is started before each block as the read-back starts its tools before each chunk.
double PlainCopy(const Sandbox& box, bool spawn, std::uint64_t* bytes) {
    const std::string source = box.work + "/plain_source.img";
    const std::string target = box.work + "/plain_copy.img";
    fs::copy_file(box.device + "/devices/" + kSerial + "/partitions/efs", source, fs::copy_options::overwrite_existing);
    std::vector<std::string> argv = {kWine, Dos(std::string(ZQ_BENCH_WIN_DIR) + "/bin/zq_bench_copy.exe"), Dos(source),
                                     Dos(target)};
    if (spawn) argv.push_back("--spawn");
    RunResult run = Run(argv, Environment({}), box.work, "");
    Must(run, "zq_bench_copy");
    std::string text;
    for (const Output& o : run.stdOut) text += o.bytes;
    unsigned long long copied = 0;
    double seconds = 0;
    if (std::sscanf(text.c_str(), "%llu %lf", &copied, &seconds) != 2)
        throw std::runtime_error("zq_bench_copy: " + text);
    *bytes = copied;
    fs::remove(target);
    fs::remove(source);
    return seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string List(const std::vector<double>& values, const char* format) {
    std::string text;
    char item[64];
    for (double v : values) {
        std::snprintf(item, sizeof item, format, v);
        text += (text.empty() ? "" : ", ") + std::string(item);
    }
    return text;
}

// A wineserver that outlives single runs keeps its start-up out of the figures.
void StartWineserver() {
    const char* server = fs::exists("/usr/bin/wineserver") ? "/usr/bin/wineserver" : "/usr/lib/wine/wineserver";
    Run({server, "-p60"}, Environment({}), "/", "", false);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t sizeMiB = 200;
    int trials = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--size-mib")
            sizeMiB = std::strtoull(argv[i + 1], nullptr, 10);
        else if (option == "--trials")
            trials = std::max(1, std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "usage: %s [--size-mib N] [--trials N]\n", argv[0]);
            return 2;
        }
    }
    const std::string device = fs::is_directory("/dev/shm") ? "/dev/shm/zq_bench_nv-" + std::to_string(getpid())
                                                            : std::string(ZQ_BENCH_SCRATCH) + "/nv-device";
    try {
        StartWineserver();
        Sandbox box = Layout(std::string(ZQ_BENCH_SCRATCH) + "/nv", device);

        // The same flow with the virtual device's own 1 MiB efs: the process without a large chunk in memory.
        ReadBack small = UpdateRun(box);
        WritePartition(box.device + "/devices/" + kSerial + "/partitions/efs", sizeMiB * kMiB);

        std::vector<double> readBackRates, copyRates, spawnCopyRates;
        long peakKiB = 0;
        int chunks = 0;
        bool exact = true;
        for (int t = 0; t < trials; ++t) {
            ReadBack r = UpdateRun(box);
            peakKiB = std::max(peakKiB, r.peakKiB);
            chunks = static_cast<int>(r.chunkSeconds.size());
            exact = exact && r.exact;
            readBackRates.push_back(static_cast<double>(sizeMiB) / r.copySeconds);
            for (bool spawn : {false, true}) {
                std::uint64_t bytes = 0;
                double seconds = PlainCopy(box, spawn, &bytes);
                if (bytes != sizeMiB * kMiB) throw std::runtime_error("the plain copy copied a different amount");
                (spawn ? spawnCopyRates : copyRates).push_back(static_cast<double>(sizeMiB) / seconds);
            }
        }
        fs::remove_all(box.root);
        fs::remove_all(box.device);

        const double peakMiB = static_cast<double>(peakKiB) / 1024.0;
        const double readBackRate = Median(readBackRates);
        const double copyRate = Median(copyRates);
        const double spawnCopyRate = Median(spawnCopyRates);
        std::printf(
            "NV read-back benchmark: a %llu MiB partition read back through the RAM window (bootloader 0.4), "
            "%d trials\n",
            static_cast<unsigned long long>(sizeMiB), trials);
        std::printf("saved copy byte-exact: %s; chunks: %d\n", exact ? "yes" : "NO", chunks);
        std::printf("peak memory of the downloader: %.1f MiB (goal: at most 80.0 MiB, one 64 MiB chunk + 16 MiB)\n",
                    peakMiB);
        std::printf("  the same run with a 1 MiB partition: %.1f MiB, so the read-back adds %.1f MiB\n",
                    static_cast<double>(small.peakKiB) / 1024.0, peakMiB - static_cast<double>(small.peakKiB) / 1024.0);
        std::printf("read-back copying (the downloader's part, tools excluded): %.1f MiB/s (trials: %s)\n",
                    readBackRate, List(readBackRates, "%.1f").c_str());
        std::printf("plain write-through copy of the same bytes: %.1f MiB/s (trials: %s)\n", copyRate,
                    List(copyRates, "%.1f").c_str());
        std::printf("  the same with a process started before each block: %.1f MiB/s (trials: %s)\n", spawnCopyRate,
                    List(spawnCopyRates, "%.1f").c_str());
        std::printf("ratio read-back / plain copy: %.2f (goal: at least 0.80)\n", readBackRate / copyRate);
        std::printf("ratio read-back / plain copy with process starts: %.2f\n", readBackRate / spawnCopyRate);
        return exact ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zq_bench_nv: %s\n", e.what());
        std::error_code ec;
        fs::remove_all(device, ec);
        return 1;
    }
}
