// zq_vdev: lays out virtual devices and sample release trees, snapshots a device's NV partitions before a rehearsal
// and verifies the device afterwards.
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "device_folder.h"
#include "host_io.h"
#include "journal.h"
#include "layout.h"
#include "text_files.h"

namespace vdev {
namespace {

// Each command checks its arguments, works on plain files below a device or release folder, prints
// one summary and returns an exit code that the dispatcher at the end passes on. The commands
// share no memory, so what one leaves on disk is the next one's input. A rehearsal needs create
// and release first, then snapshot, then the tool runs that fill the journal, and verify last.
// Verify reads that journal to learn which slot was written and what was erased, then compares
// partitions with the release images and the snapshot. Random content comes from a seed plus a
// label, so equal arguments give equal bytes.
const char* const kUsage =
    "usage:\r\n"
    "  zq_vdev create DIR [--serial S] [--version V] [--slot A|B|a|b] [--layout new|old] [--ap-nv-update] [--seed "
    "N]\r\n"
    "                 [--pit-moves-nv] [--appear-at N] [--leave-on-reboot] [--return-after M]\r\n"
    "                 [--product P] [--port P] [--no-driver]\r\n"
    "  zq_vdev rate DIR BYTES_PER_SECOND (K or M suffix: 1000 or 1000000; 0 turns the transfer delay off)\r\n"
    "  zq_vdev usb DIR HOLD_MS [--old-waiting-line] (one process per device; 0 turns the model off)\r\n"
    "  zq_vdev release DIR [--seed N] [--manifest] [--board B1|B2...]\r\n"
    "  zq_vdev snapshot DIR SNAPDIR [--serial S]\r\n"
    "  zq_vdev verify DIR --release R --snapshot SNAPDIR [--serial S] [--nv-reset]\r\n";

void say(const std::string& line) { WriteOut(line + "\r\n"); }

// Returns 1 so that a command can stop with `return fail(...)`. Exit code 1 covers bad option
// values and failed writes; code 2 is kept for a missing or unknown command.
int fail(const std::string& message) {
    WriteErr("zq_vdev: " + message + "\r\n");
    return 1;
}

// ---- arguments ----

struct Options {
    // Arguments without a leading "--", in the order given. Each command checks how many it got.
    std::vector<std::string> positional;
    // Keyed by the option name with its dashes, such as "--seed". An option given twice keeps the
    // last value.
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
};

// Options may stand anywhere after the command. `withValue` and `flags` list the accepted option names.
bool parseOptions(const std::vector<std::string>& args, const std::set<std::string>& withValue,
                  const std::set<std::string>& flags, Options& out, std::string& error) {
    // Starts at 1 because args[0] is the command name. With {"create", "d", "--seed", "7"}, "d"
    // becomes positional and values["--seed"] becomes "7".
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only a leading "--" marks an option, so "-x" counts as a positional argument.
        if (arg.rfind("--", 0) != 0) {
            out.positional.push_back(arg);
        } else if (withValue.count(arg) != 0) {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            // Takes the next argument whatever it looks like, even one starting with "--", and
            // steps over it so that the loop doesn't read it again.
            out.values[arg] = args[++i];
        } else if (flags.count(arg) != 0) {
            out.flags.insert(arg);
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    return true;
}

// Falls back only when the option is absent. An option given with an empty value returns that
// empty string.
std::string optionOr(const Options& options, const std::string& name, const std::string& fallback) {
    const auto it = options.values.find(name);
    return it == options.values.end() ? fallback : it->second;
}

// ---- seeded content ----

// splitmix64: small, fast and identical on every host, so a seed names the same bytes everywhere.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        // The state advances by a fixed odd step and the lines below only scramble a copy of it.
        // Changing any constant or shift changes every generated partition and image for a given
        // seed.
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

// 64-bit FNV-1a: XOR first, then multiply. The unsigned char loop variable keeps bytes above 127
// from being sign-extended, which would give another hash where char is signed.
std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
    return hash;
}

// Writes `size` pseudo-random bytes drawn from (seed, label); the label keeps every partition and image distinct.
bool writeRandomFile(const fs::path& path, std::uint64_t size, std::uint64_t seed, const std::string& label) {
    // The label's hash is mixed into the starting state, so two files made with the same seed get
    // different streams, while the same seed and label repeat exactly.
    Random random{seed ^ fnv1a(label)};
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The buffer is never larger than the file, so small images don't allocate a full copy buffer.
    // With size 0 it is empty and the loop below doesn't run.
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kCopyBuffer)));
    for (std::uint64_t done = 0; done < size;) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, buffer.size()));
        // Each 64-bit word yields eight bytes, lowest first, by shifting and not by copying
        // memory, so the host's byte order doesn't matter. A chunk of 13 bytes uses two words and
        // drops the last three bytes of the second.
        for (std::size_t i = 0; i < chunk; i += 8) {
            std::uint64_t word = random.next();
            for (std::size_t b = 0; b < 8 && i + b < chunk; ++b, word >>= 8)
                buffer[i + b] = static_cast<char>(word & 0xFF);
        }
        out.write(buffer.data(), static_cast<std::streamsize>(chunk));
        done += chunk;
    }
    // Closing flushes the stream, and a flush error sets the fail bit. Testing before the close
    // could report success for data that never reached the disk.
    out.close();
    return !out.fail();
}

bool writeZeroFile(const fs::path& path, std::uint64_t size) {
    // resize_file needs an existing file, and emptying it first makes sure that no old bytes
    // survive. The extension then reads as zeros without a buffer being written.
    if (!WriteWholeFile(path, "")) return false;
    std::error_code ec;
    fs::resize_file(path, size, ec);
    return !ec;
}

// Without --seed the seed is 1, so plain runs are repeatable too. `error` is set only when the
// result is empty.
std::optional<std::uint64_t> parseSeed(const Options& options, std::string& error) {
    const auto seed = ParseDecimal(optionOr(options, "--seed", "1"));
    if (!seed) error = "--seed takes a decimal number";
    return seed;
}

// ---- create ----

// "3.2": port numbers from 1 to 999, from the root hub down, joined by dots.
bool isPortPath(const std::string& text) {
    std::size_t start = 0;
    for (;;) {
        // For "3.2" the first pass finds the dot at 1 and checks "3", then start becomes 2. The
        // second pass finds no dot, checks "2" and returns true.
        const std::size_t dot = text.find('.', start);
        const std::string port = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        const auto number = ParseDecimal(port);
        // The length limit gives the upper bound of 999 and the zero test the lower bound of 1. A
        // leading, trailing or doubled dot leaves an empty piece and is refused here.
        if (port.empty() || port.size() > 3 || !number || *number == 0) return false;
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

int create(const std::vector<std::string>& args) {
    Options options;
    std::string error;
    if (!parseOptions(args,
                      {"--serial", "--version", "--slot", "--layout", "--seed", "--appear-at", "--return-after",
                       "--product", "--port"},
                      {"--ap-nv-update", "--pit-moves-nv", "--leave-on-reboot", "--no-driver"}, options, error))
        return fail(error);
    // From here to the Exists check nothing is written, so a refused option leaves no half-made
    // device behind. New option checks belong in this stretch.
    if (options.positional.size() != 1) return fail("create takes one DIR");
    const auto seed = parseSeed(options, error);
    if (!seed) return fail(error);
    // The device's behaviour files: name -> content. --return-after implies --leave-on-reboot.
    std::map<std::string, std::string> behaviour;
    if (options.flags.count("--pit-moves-nv") != 0) behaviour["pit-moves-nv"] = "";
    if (options.flags.count("--leave-on-reboot") != 0) behaviour["leave-on-reboot"] = "";
    struct Numbered {
        const char *option, *file, *prefix;
    };
    // Both options carry a number but write different files. "--return-after 5" puts "return-after
    // 5" into leave-on-reboot, replacing the empty content that --leave-on-reboot may have stored
    // above, so the order of the two steps matters.
    for (const Numbered& n :
         {Numbered{"--appear-at", "appear-at", ""}, Numbered{"--return-after", "leave-on-reboot", "return-after "}}) {
        if (options.values.count(n.option) == 0) continue;
        const std::string& value = options.values[n.option];
        if (!ParseDecimal(value)) return fail(std::string(n.option) + " takes a decimal number");
        behaviour[n.file] = n.prefix + value + "\n";
    }
    // Further getvar variables, as the device answers them.
    if (options.values.count("--product") != 0) behaviour["vars"] = "product: " + options.values["--product"] + "\n";
    // Where the board is plugged in, and a board that Windows has no driver for.
    if (options.values.count("--port") != 0) {
        if (!isPortPath(options.values["--port"])) return fail("--port takes port numbers from 1 joined by dots: 3.2");
        behaviour["port"] = options.values["--port"] + "\n";
    }
    if (options.flags.count("--no-driver") != 0) behaviour["no-driver"] = "";
    const std::string serial = optionOr(options, "--serial", "ZQ0001");
    const std::string version = optionOr(options, "--version", "0.9");
    const std::string slot = optionOr(options, "--slot", "A");
    const std::string layout = optionOr(options, "--layout", "new");
    if (!IsPlainName(serial)) return fail("--serial must be a plain name");
    // The bootloader reports its slot as stored; a lower-case letter rehearses a device that answers that way.
    if (slot != "A" && slot != "B" && slot != "a" && slot != "b") return fail("--slot takes A, B, a or b");
    if (layout != "new" && layout != "old") return fail("--layout takes new or old");

    // The folder holds one subfolder per serial, so several create runs with different serials can
    // share DIR.
    const DeviceFolder folder{PathFromUtf8(options.positional[0])};
    const fs::path device = folder.deviceDir(serial);
    // An existing device is never overwritten; its partitions may already be part of a rehearsal.
    if (Exists(device)) return fail("device " + serial + " already exists in " + options.positional[0]);
    std::error_code ec;
    fs::create_directories(device / "partitions", ec);
    if (ec) return fail("cannot create " + PathToUtf8(device) + ": " + ec.message());

    // `ok` gathers the result of all the writes that follow. After the first failure the && chains
    // skip further writes, and one check after the last partition reports it.
    bool ok = WriteWholeFile(device / "version", version) && WriteWholeFile(device / "current-slot", slot);
    const fs::path parts = device / "partitions";
    int count = 0;
    // Partitions made here start as zeros, which is also how verify recognises an erased one. The
    // count rises even after a failed write, but then it is never printed.
    auto zero = [&](const std::string& name, std::uint64_t size) {
        ok = ok && writeZeroFile(parts / name, size);
        ++count;
    };
    auto nv = [&](const std::string& name, std::uint64_t size) {
        // The serial is part of the label, so two devices made with the same seed still hold
        // different NV bytes. Content copied from one to the other would show up as a mismatch.
        ok = ok && writeRandomFile(parts / name, size, *seed, serial + "/" + name);
        ++count;
    };
    for (const char* name : kSingleStages) zero(name, 256 * kKiB);
    for (const char* prefix : {"a_", "b_"}) {
        // `name` is a std::string so that == compares text and not pointers. Both slots get the
        // same set, for example a_system_sys and b_system_sys at 4 MiB each.
        for (const std::string name : kSlotStages) zero(prefix + name, name == "system_sys" ? 4 * kMiB : 256 * kKiB);
    }
    for (const std::string name : kCommonNv) nv(name, name == "efs" || name == "efsbk" ? kMiB : 256 * kKiB);
    // The layout decides which further NV partitions exist. Snapshot and verify don't read the
    // layout back; they go by which files are present.
    for (const char* name : layout == "new" ? kNewLayoutNv : kOldLayoutNv) nv(name, 256 * kKiB);
    zero("userdata", kMiB);
    // Exists only on request, and the printed partition count then includes it.
    if (options.flags.count("--ap-nv-update") != 0) nv(kApNvUpdate, 256 * kKiB);
    if (!ok) return fail("cannot write the partitions of " + serial);
    std::string behaves;
    // An empty file is a bare switch whose presence is the setting. The map is sorted, so the
    // summary lists the settings by name and not in command-line order.
    for (const auto& [name, content] : behaviour) {
        if (!WriteWholeFile(device / name, content)) return fail("cannot write " + PathToUtf8(device / name));
        behaves += ", " + name + (content.empty() ? "" : " " + Trim(content));
    }
    // Comes after the behaviour files, so the device folder, with its port file if one was asked
    // for, is complete by then.
    if (!folder.WriteUsbLocations()) return fail("cannot write the usb-locations of " + options.positional[0]);
    say("created device " + serial + " in " + options.positional[0] + ": version " + version + ", slot " + slot +
        ", layout " + layout + ", " + std::to_string(count) + " partitions, seed " + std::to_string(*seed) + behaves);
    return 0;
}

// ---- rate ----

int rate(const std::vector<std::string>& args) {
    Options options;
    std::string error;
    if (!parseOptions(args, {}, {}, options, error)) return fail(error);
    if (options.positional.size() != 2) return fail("rate takes DIR and BYTES_PER_SECOND");
    // An empty argument becomes nullopt here and never reaches the parser, so it gets the same
    // message as a malformed rate.
    const auto bytesPerSecond = options.positional[1].empty() ? std::nullopt : ParseTransferRate(options.positional[1]);
    if (!bytesPerSecond) return fail("BYTES_PER_SECOND is decimal, optionally with K or M (1000 or 1000000)");
    const DeviceFolder folder{PathFromUtf8(options.positional[0])};
    std::error_code ec;
    // The error_code overload returns false for a missing path and doesn't throw, so the user sees
    // this message and not a filesystem exception.
    if (!fs::is_directory(folder.dir, ec)) return fail("no device folder " + options.positional[0]);
    {
        // Held only for the write; the inner block releases it before the summary is printed. A
        // rate of 0 is written to the file as well and doesn't remove it.
        const auto lock = folder.Lock();  // tool runs may be reading it
        if (!WriteWholeFile(folder.dir / "transfer-rate", std::to_string(*bytesPerSecond) + "\n"))
            return fail("cannot write " + PathToUtf8(folder.dir / "transfer-rate"));
    }
    say(*bytesPerSecond == 0 ? "transfers take no time"
                             : "transfers run at " + std::to_string(*bytesPerSecond) + " bytes per second");
    return 0;
}

// ---- usb ----

int usb(const std::vector<std::string>& args) {
    Options options;
    std::string error;
    if (!parseOptions(args, {}, {"--old-waiting-line"}, options, error)) return fail(error);
    if (options.positional.size() != 2) return fail("usb takes DIR and HOLD_MS");
    const auto holdMs = ParseDecimal(options.positional[1]);
    if (!holdMs) return fail("HOLD_MS is a decimal number of milliseconds");
    const DeviceFolder folder{PathFromUtf8(options.positional[0])};
    std::error_code ec;
    if (!fs::is_directory(folder.dir, ec)) return fail("no device folder " + options.positional[0]);
    const fs::path file = folder.dir / "usb-model";
    // Here the model is switched off by the absence of its file, unlike rate, which stores its 0.
    if (*holdMs == 0) {
        RemoveIfPresent(file);
        say("one process per device: off");
        return 0;
    }
    const bool old = options.flags.count("--old-waiting-line") != 0;
    // The file holds one line: "250" for a hold of 250 ms, or "250 old" with --old-waiting-line. A
    // new run replaces the whole setting, so the flag must be repeated to stay on.
    if (!WriteWholeFile(file, std::to_string(*holdMs) + (old ? " old" : "") + "\n"))
        return fail("cannot write " + PathToUtf8(file));
    say("one process per device: device lists hold each device " + std::to_string(*holdMs) + " ms");
    return 0;
}

// ---- release ----

int release(const std::vector<std::string>& args) {
    Options options;
    std::string error;
    if (!parseOptions(args, {"--seed", "--board"}, {"--manifest"}, options, error)) return fail(error);
    if (options.positional.size() != 1) return fail("release takes one DIR");
    const auto seed = parseSeed(options, error);
    if (!seed) return fail(error);
    const fs::path root = PathFromUtf8(options.positional[0]);
    // Feeds the size formula and also ends up as the image count in the summary. It rises for the
    // ramdisk too, so the sizes of later files depend on their place in the list.
    std::uint64_t index = 0;
    for (const std::string file : kReleaseFiles) {
        // A few KiB each, deliberately not whole KiB, so that "(N KB)" rounding and the zero tail are exercised.
        const std::uint64_t size = file == "images/linux/ramdisk.img" ? kMiB : 3 * kKiB + 517 * index;
        ++index;
        const fs::path path = root / PathFromUtf8(file);
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec || !writeRandomFile(path, size, *seed, "release/" + file))
            return fail("cannot write " + PathToUtf8(path));
    }
    // A copy, since the requirements file may join it and the manifest sorts it.
    std::vector<std::string> files(std::begin(kReleaseFiles), std::end(kReleaseFiles));
    std::string requirements;
    if (options.values.count("--board") != 0) {
        // The requirements file of a release meant for these boards only.
        const fs::path info = root / "android-info.txt";
        if (!WriteWholeFile(info, "require board=" + options.values["--board"] + "\n"))
            return fail("cannot write " + PathToUtf8(info));
        // Joining the list before the manifest is built gives android-info.txt a checksum line
        // too. It stays out of the image count.
        files.push_back("android-info.txt");
        requirements = ", android-info.txt for board " + options.values["--board"];
    }
    std::string manifest;
    if (options.flags.count("--manifest") != 0) {
        // SHA256SUMS as the common checksum tools write it: a line per file, sorted by path, "/" separators.
        std::sort(files.begin(), files.end());
        std::string text;
        for (const std::string& file : files) {
            // The digest is taken from the file on disk and not from the generator, so the
            // manifest describes what was really written. SHA256SUMS doesn't list itself.
            const auto digest = Sha256Hex(root / PathFromUtf8(file), error);
            if (!digest) return fail(error);
            text += *digest + "  " + file + "\n";
        }
        if (!WriteWholeFile(root / "SHA256SUMS", text)) return fail("cannot write " + PathToUtf8(root / "SHA256SUMS"));
        manifest = ", with SHA256SUMS";
    }
    say("wrote a release tree of " + std::to_string(index) + " images to " + options.positional[0] + ", seed " +
        std::to_string(*seed) + requirements + manifest);
    return 0;
}

// ---- snapshot and verify ----

// The device named by --serial, else the first by serial.
bool pickDevice(const DeviceFolder& folder, const Options& options, std::string& serial, std::string& error) {
    // An empty --serial counts as not given and selects the first device.
    serial = optionOr(options, "--serial", "");
    if (serial.empty()) {
        const auto serials = folder.Serials();
        if (serials.empty()) {
            error = "no device in " + PathToUtf8(folder.dir);
            return false;
        }
        serial = serials.front();
    }
    // Checked for both ways of choosing, so on a true result the callers can build paths from the
    // serial without another test.
    if (!folder.HasDevice(serial)) {
        error = "no device with serial '" + serial + "' in " + PathToUtf8(folder.dir);
        return false;
    }
    return true;
}

int snapshot(const std::vector<std::string>& args) {
    Options options;
    std::string error, serial;
    if (!parseOptions(args, {"--serial"}, {}, options, error)) return fail(error);
    if (options.positional.size() != 2) return fail("snapshot takes DIR and SNAPDIR");
    const DeviceFolder folder{PathFromUtf8(options.positional[0])};
    if (!pickDevice(folder, options, serial, error)) return fail(error);
    const fs::path parts = folder.deviceDir(serial) / "partitions";
    const fs::path snap = PathFromUtf8(options.positional[1]);
    std::error_code ec;
    fs::create_directories(snap, ec);
    if (ec) return fail("cannot create " + options.positional[1] + ": " + ec.message());
    std::vector<std::string> names(std::begin(kAllNv), std::end(kAllNv));
    // Not part of the judged NV list, but copied so that verify can tell whether it changed.
    names.push_back(kApNvUpdate);
    std::string copied;
    int count = 0;
    for (const auto& name : names) {
        // Partitions that this device's layout lacks are skipped silently. Their absence from the
        // snapshot later tells verify not to count them.
        if (TypeOf(parts / name) != fs::file_type::regular) continue;
        // Taking a snapshot again into the same folder replaces files of the same name. Do it
        // before the tools run, or verify compares the device with its changed state.
        fs::copy_file(parts / name, snap / name, fs::copy_options::overwrite_existing, ec);
        if (ec) return fail("cannot copy " + name + ": " + ec.message());
        copied += " " + name;
        ++count;
    }
    say("snapshot of " + serial + ": " + std::to_string(count) + " partitions copied to " + options.positional[1] +
        ":" + copied);
    return 0;
}

// How the current slot came about, from the journal's fastboot runs on this device.
std::string slotStory(const DeviceFolder& folder, const std::string& serial, const std::string& current) {
    // Points into `entries`, so that vector must stay alive and unchanged until the story is
    // built.
    const JournalEntry* lastSet = nullptr;
    const auto entries = ReadJournal(PathToUtf8(folder.dir));
    for (const auto& entry : entries) {
        // Only successful runs count, and the loop keeps the last match, so a later set_active
        // replaces an earlier one.
        if (entry.tool == "fastboot" && entry.serial == serial && entry.exit == 0 && entry.args.size() == 2 &&
            entry.args[0] == "set_active")
            lastSet = &entry;
    }
    const auto pending = ReadOptionalFile(folder.deviceDir(serial) / "next-slot");
    std::string story = "current slot: " + current;
    // A next-slot file means a slot was set active but hasn't taken effect. This is tested first
    // because the journal alone can't show that the switch is still waiting.
    if (pending) {
        story += " (slot " + Trim(*pending) + " set active" +
                 (lastSet ? " by run " + std::to_string(lastSet->run) : std::string()) + ", no reboot since)";
    } else if (!lastSet) {
        story += " (never set active)";
    } else {
        std::string letter = lastSet->args[1];
        for (auto& c : letter) c = static_cast<char>(c == 'a' ? 'A' : c == 'b' ? 'B' : c);
        // The argument is raised to upper case to match the stored letter. If run 7 set "b", a
        // current slot of B gives "(set active by run 7)" and A gives "(run 7 set B active)".
        story += letter == current ? " (set active by run " + std::to_string(lastSet->run) + ")"
                                   : " (run " + std::to_string(lastSet->run) + " set " + letter + " active)";
    }
    return story;
}

// What the latest flow asked of the device, from the journal's successful fastboot runs on it since its latest
// partition table flash (where both flows begin their stage lists): the slot its stage commands wrote, whether it
// set a slot active, whether it erased bl2 of the other slot (the full flash does) and boot_info (the update of a
// bootloader that may not switch slots does).
struct FlowSeen {
    // False until a successful pit flash appears in the journal. Verify then falls back to the
    // current slot.
    bool found = false;
    std::string slot;  // "a" or "b"; empty when no slot-prefixed stage command ran
    // The slot argument of the last set_active since that flash; empty when there was none.
    std::string setActive;
    bool erasedOtherBl2 = false;
    bool erasedBootInfo = false;
};

FlowSeen flowSeen(const DeviceFolder& folder, const std::string& serial) {
    FlowSeen seen;
    const auto isStage = [](const std::string& name) {
        for (const auto& entry : kStageImages) {
            if (name == entry.partition) return true;
        }
        return false;
    };
    for (const auto& entry : ReadJournal(PathToUtf8(folder.dir))) {
        // Failed runs changed nothing that should be expected on the device. Commands with fewer
        // than two arguments name no partition or slot, so they are dropped before args[1] is
        // read.
        if (entry.tool != "fastboot" || entry.serial != serial || entry.exit != 0 || entry.args.size() < 2) continue;
        const std::string& verb = entry.args[0];
        const std::string& part = entry.args[1];
        if (verb == "flash" && part == "pit") {
            // Each pit flash clears what was gathered so far, so after the loop only the latest
            // flow remains. An aborted earlier attempt leaves no trace in the result.
            seen = FlowSeen{};
            seen.found = true;
            continue;
        }
        if (!seen.found) continue;
        if (verb == "set_active") seen.setActive = part;
        if (verb == "erase" && part == "boot_info") seen.erasedBootInfo = true;
        // The underscore test matters: "boot_info" starts with b and "ap_nv" with a, yet neither
        // belongs to a slot.
        const bool slotted = part.size() > 2 && (part[0] == 'a' || part[0] == 'b') && part[1] == '_';
        if ((verb != "flash" && verb != "erase") || !slotted || !isStage(part.substr(2))) continue;
        // The first stage command fixes the written slot. After "flash a_bl2", an "erase b_bl2"
        // sets erasedOtherBl2, while erasing a_bl2 doesn't. This relies on the flow touching its
        // own slot before it erases the other.
        if (seen.slot.empty()) {
            seen.slot = part.substr(0, 1);
        } else if (verb == "erase" && part.substr(2) == "bl2" && part.substr(0, 1) != seen.slot) {
            seen.erasedOtherBl2 = true;
        }
    }
    return seen;
}

int verify(const std::vector<std::string>& args) {
    Options options;
    std::string error, serial;
    if (!parseOptions(args, {"--serial", "--release", "--snapshot"}, {"--nv-reset"}, options, error))
        return fail(error);
    if (options.positional.size() != 1 || options.values.count("--release") == 0 ||
        options.values.count("--snapshot") == 0)
        return fail("verify takes DIR --release R --snapshot SNAPDIR");
    const DeviceFolder folder{PathFromUtf8(options.positional[0])};
    if (!pickDevice(folder, options, serial, error)) return fail(error);
    const fs::path device = folder.deviceDir(serial);
    const fs::path parts = device / "partitions";
    const fs::path releaseRoot = PathFromUtf8(options.values["--release"]);
    const fs::path snap = PathFromUtf8(options.values["--snapshot"]);
    std::error_code ec;
    if (!fs::is_directory(snap, ec)) return fail("no snapshot folder " + options.values["--snapshot"]);

    // A missing file shows as "?" and doesn't stop the run, so the rest of the report is still
    // printed.
    const std::string current = Trim(ReadOptionalFile(device / "current-slot").value_or("?"));
    say("device " + serial);
    say(slotStory(folder, serial, current));

    // The stage partitions of the slot the flow wrote (the current one when the journal shows no flow): a full flash
    // and the update of an older bootloader write slot a and leave the active slot alone.
    const FlowSeen seen = flowSeen(folder, serial);
    // Partition names use lower-case prefixes while the stored slot may be either case. Other
    // values pass through unchanged.
    std::string slot = current == "A" ? "a" : current == "B" ? "b" : current;
    bool slotWrong = false;
    if (seen.found && !seen.slot.empty()) {
        slot = seen.slot;
        std::string asked = "the flow wrote slot " + slot;
        asked += seen.setActive.empty() ? ", left the active slot alone" : ", set slot " + seen.setActive + " active";
        if (seen.erasedOtherBl2) asked += ", erased " + std::string(slot == "a" ? "b" : "a") + "_bl2 (full flash)";
        if (seen.erasedBootInfo) asked += ", erased boot_info";
        say(asked);
        // Leaving the active slot alone is fine, but activating a slot that the flow didn't write
        // makes the verdict FAIL even if all images match.
        if (!seen.setActive.empty() && seen.setActive != slot) {
            say("  it set slot " + seen.setActive + " active, not the slot it wrote");
            slotWrong = true;
        }
    }
    int stageOk = 0, stageAll = 0;
    std::vector<std::string> stageBad;
    for (const auto& entry : kStageImages) {
        const std::string name = entry.partition;
        // These two exist once per device and have no slot prefix. With slot a, "bl2" is looked up
        // as "a_bl2" but "pit" stays "pit".
        const bool single = name == "pit" || name == "fwbl1";
        const std::string partition = single ? name : slot + "_" + name;
        std::string why;
        ++stageAll;
        // Partitions are larger than their images, so the test is the image's bytes followed by
        // zeros. Leftovers of older content behind the image count as a mismatch, and `why`
        // explains it.
        if (HoldsPrefixThenZeros(parts / partition, releaseRoot / PathFromUtf8(entry.image), why)) {
            ++stageOk;
        } else {
            stageBad.push_back("  " + partition + ": " + why + " (" + entry.image + ")");
        }
    }
    say("stage partitions of slot " + slot + ": " + std::to_string(stageOk) + " of " + std::to_string(stageAll) +
        " hold the release images");
    for (const auto& line : stageBad) say(line);

    // NV partitions must hold the bytes they held at the snapshot; after a full flash (--nv-reset) their factory
    // state instead: the release's factory image, or erased.
    const bool reset = options.flags.count("--nv-reset") != 0 || seen.erasedOtherBl2;
    const auto factoryImage = [](const std::string& name) -> std::string {
        if (name == "efs" || name == "efsbk") return "images/boot/efs.img";
        if (name == "dramtrain") return "images/boot/dummy_dram.img";
        if (name == "ap_nv" || name == "ap_nv_bk") return "images/nv/init-ap-nv.img";
        return std::string();  // erased
    };
    int nvOk = 0, nvAll = 0;
    std::vector<std::string> nvBad;
    for (const std::string name : kAllNv) {
        // The snapshot defines what is judged. A partition it holds is counted even if the device
        // has since lost it.
        if (TypeOf(snap / name) != fs::file_type::regular) continue;
        std::string why;
        ++nvAll;
        const std::string image = factoryImage(name);
        // boot_info is erased by an update that may not switch slots: it was asked to, so erased is right.
        const bool erased = name == "boot_info" && seen.erasedBootInfo;
        // Three cases: a factory image followed by zeros, zeros alone when the path is empty, or
        // the snapshot's exact bytes. Without a reset, an erased boot_info is expected to be zeros
        // while its neighbours must still match the snapshot.
        const bool good =
            reset || erased
                ? HoldsPrefixThenZeros(parts / name,
                                       image.empty() || erased ? fs::path() : releaseRoot / PathFromUtf8(image), why)
                : SameBytes(parts / name, snap / name, why);
        if (good) {
            ++nvOk;
        } else {
            nvBad.push_back("  " + name + ": " + why);
        }
    }
    say("NV partitions: " + std::to_string(nvOk) + " of " + std::to_string(nvAll) +
        (reset ? " hold their factory state" : " hold their original bytes") +
        (seen.erasedBootInfo && !reset ? " (boot_info erased, as the flow asked)" : ""));
    for (const auto& line : nvBad) say(line);

    // ap_nv_update is rewritten by an update: reported, not judged.
    if (TypeOf(parts / kApNvUpdate) == fs::file_type::regular) {
        std::string why;
        std::string state;
        // The first match wins, so content equal to both the release image and the snapshot is
        // reported as the release's. None of these results reaches the pass condition.
        if (HoldsPrefixThenZeros(parts / kApNvUpdate, releaseRoot / PathFromUtf8(kUpdateApNvImage), why)) {
            state = std::string("holds the release's ") + kUpdateApNvImage;
        } else if (TypeOf(snap / kApNvUpdate) == fs::file_type::regular &&
                   SameBytes(parts / kApNvUpdate, snap / kApNvUpdate, why)) {
            state = "unchanged since the snapshot";
        } else if (HoldsPrefixThenZeros(parts / kApNvUpdate, fs::path(), why)) {
            state = "erased";
        } else {
            state = "neither the release's update image nor the snapshot's bytes";
        }
        say(std::string(kApNvUpdate) + ": " + state + " (not judged)");
    }

    // nvAll > 0 stops an empty or wrong snapshot folder from passing with "0 of 0". A FAIL verdict
    // returns 1, the same code as an error.
    const bool pass = stageOk == stageAll && nvOk == nvAll && nvAll > 0 && !slotWrong;
    if (nvAll == 0) say("  the snapshot holds no NV partition");
    say(pass ? "verify: PASS" : "verify: FAIL");
    return pass ? 0 : 1;
}

}  // namespace

int ProgramMain(const std::vector<std::string>& args) {
    const std::string command = args.empty() ? "" : args[0];
    // Catches what the commands don't handle themselves, such as exceptions from the standard
    // library, and turns it into the usual one-line message with exit code 1.
    try {
        if (command == "create") return create(args);
        if (command == "rate") return rate(args);
        if (command == "usb") return usb(args);
        if (command == "release") return release(args);
        if (command == "snapshot") return snapshot(args);
        if (command == "verify") return verify(args);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // Requested help goes to standard output with code 0. A missing or unknown command prints the
    // same text to the error stream with code 2, so scripts can tell the two apart.
    if (command == "--help" || command == "-h" || command == "help") {
        WriteOut(kUsage);
        return 0;
    }
    WriteErr(kUsage);
    return 2;
}

}  // namespace vdev
