#include "tools.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "device_folder.h"
#include "fault_rules.h"
#include "host_io.h"
#include "layout.h"
#include "text_files.h"

namespace vdev {
namespace {

const char* const kFinished = "Finished. Total time: 0.001s\r\n";
// How often a command tries again to open a device that it cannot open (the host tool: about once a second; shorter
// here, so that rehearsals with many collisions stay quick).
constexpr std::uint64_t kUsbRetryMs = 20;
const char* const kCommandFailed = "fastboot: error: Command failed\r\n";
// The oem replies carry no step name; the status stands alone in the progress column.
const char* const kOemColumn = "                                  ";

std::string lower(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string kiloBytes(std::uint64_t bytes) { return std::to_string((bytes + 1023) / 1024); }

// The device one run talks to.
struct Device {
    const DeviceFolder& folder;
    std::string serial;
    fs::path root;

    fs::path partition(const std::string& name) const { return root / "partitions" / PathFromUtf8(name); }

    // Size of partition NAME, or nothing when the device has no such partition. Throws when the partition's file
    // is there and its size cannot be read.
    std::optional<std::uint64_t> partitionSize(const std::string& name) const {
        if (!IsPlainName(name)) return std::nullopt;
        return RegularFileSize(partition(name));
    }

    // Text of a one-line device file (version, current-slot), trimmed; nothing when the file is absent.
    std::optional<std::string> value(const char* file) const {
        const auto text = ReadOptionalFile(root / file);
        if (!text) return std::nullopt;
        return Trim(*text);
    }

    // A variable of the device file `vars`, whose lines read "NAME: VALUE" as the host tool prints a reply; the value
    // trimmed. Nothing when the file or the line is absent.
    std::optional<std::string> variable(const std::string& name) const {
        const auto text = ReadOptionalFile(root / "vars");
        if (!text) return std::nullopt;
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);) {
            if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':')
                return Trim(line.substr(name.size() + 1));
        }
        return std::nullopt;
    }

    // Whether a device file (absent: none) lists the partition among its blank- or line-separated names.
    bool listsPartition(const char* file, const std::string& name) const {
        const auto text = ReadOptionalFile(root / file);
        if (!text) return false;
        std::istringstream words(*text);
        for (std::string word; words >> word;) {
            if (word == name) return true;
        }
        return false;
    }

    // Erased content: zero bytes, the size unchanged. Throws when the partition's file cannot be changed.
    void zero(const std::string& name, std::uint64_t size) const {
        std::error_code ec;
        fs::resize_file(partition(name), 0, ec);
        if (!ec) fs::resize_file(partition(name), size, ec);
        if (ec) throw std::runtime_error("cannot erase " + PathToUtf8(partition(name)) + ": " + ec.message());
    }

    // A misbehaving host tool, for rehearsing what the downloader does with a file of the wrong size: the device file
    // (ramdump-adjust, fetch-adjust) holds a signed byte count added to the `size` bytes the tool writes (zeros
    // appended, or bytes cut).
    std::uint64_t adjustedSize(const char* file, std::uint64_t size) const {
        const auto text = ReadOptionalFile(root / file);
        if (!text) return size;
        const auto delta = ParseSigned(Trim(*text));
        if (!delta) throw std::runtime_error("bad " + PathToUtf8(root / file) + " (want a signed byte count)");
        if (*delta >= 0) return size + static_cast<std::uint64_t>(*delta);
        const std::uint64_t cut = 0 - static_cast<std::uint64_t>(*delta);
        return cut > size ? 0 : size - cut;
    }

    // The simulated USB link carries `bytes`: a plain sleep of bytes / transfer-rate seconds, so that runs for
    // different devices overlap as they would on separate links.
    void transfer(std::uint64_t bytes) const {
        const auto rate = folder.TransferRate();
        if (rate > 0) SleepMilliseconds(static_cast<std::uint64_t>(static_cast<long double>(bytes) * 1000 / rate));
    }
};

// Remote refusal: the step's progress line ends in FAILED and the host tool adds its own error line.
int refuse(const std::string& step, const std::string& remote) {
    WriteErr(step + "    FAILED (remote: '" + remote + "')\r\n" + kCommandFailed);
    return 1;
}

int usage(const std::string& text) {
    WriteErr("fastboot: usage: " + text + "\r\n");
    return 1;
}

// ---- fastboot commands (args[0] is the command) ----

int fastbootDevices(const DeviceFolder& folder) {
    const auto usb = folder.Usb();
    std::string out;
    for (const auto& board : folder.PollDevices()) {
        if (usb) {
            // Reading the serial opens the device; one that another process holds cannot be opened and is left out.
            const TryFileLock hold(folder.usbLock(board));
            if (!hold.held()) continue;
            SleepMilliseconds(usb->holdMs);
        }
        // A board without a serial is shown as question marks, as the host tool shows it.
        const std::string serial = folder.ReportedSerial(board);
        out += (serial.empty() ? std::string("????????????") : serial) + "\t fastboot\r\n";
    }
    WriteOut(out);
    return 0;
}

int fastbootGetvar(const Device& device, const std::vector<std::string>& args) {
    if (args.size() != 2) return usage("getvar requires one variable");
    const std::string& name = args[1];
    std::optional<std::string> answer;
    const std::string sizePrefix = "partition-size:";
    if (name == "version" || name == "current-slot" || name == "max-download-size") {
        answer = device.value(name.c_str());
    } else if (name.rfind(sizePrefix, 0) == 0) {
        if (const auto size = device.partitionSize(name.substr(sizePrefix.size()))) {
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%016llx", static_cast<unsigned long long>(*size));
            answer = hex;
        }
    } else {
        answer = device.variable(name);
    }
    // The bootloader refuses every unknown variable with the same words, and the host tool still exits 0.
    if (!answer) {
        WriteErr("getvar:" + name + " FAILED (remote: 'Partition is not existed')\r\n" + kFinished);
    } else {
        WriteErr(name + ": " + *answer + "\r\n" + kFinished);
    }
    return 0;
}

// A -S size as the host tool reads it: decimal digits with an optional K, M or G (binary multiples).
std::optional<std::uint64_t> sparseLimit(const std::string& text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
    const std::string unit = lower(text.substr(digits));
    const int shift = unit.empty() ? 0 : unit == "k" ? 10 : unit == "m" ? 20 : unit == "g" ? 30 : -1;
    const auto count = ParseDecimal(text.substr(0, digits));
    if (shift < 0 || !count || *count > (UINT64_MAX >> shift)) return std::nullopt;
    return *count << shift;
}

// The largest piece the device accepts per download (device file max-download-size, decimal or 0x hexadecimal);
// nothing when the device sets no limit.
std::optional<std::uint64_t> downloadLimit(const Device& device) {
    const auto text = device.value("max-download-size");
    if (!text) return std::nullopt;
    const auto limit =
        text->rfind("0x", 0) == 0 || text->rfind("0X", 0) == 0 ? ParseHex(text->substr(2)) : ParseDecimal(*text);
    if (!limit)
        throw std::runtime_error("bad " + PathToUtf8(device.root / "max-download-size") +
                                 " (want a byte count, decimal or 0x hexadecimal)");
    return limit;
}

int fastbootFlash(const Device& device, const std::vector<std::string>& args) {
    // -S SIZE may stand anywhere after the command; it only splits the upload, so it is checked and otherwise ignored.
    std::vector<std::string> positional;
    std::optional<std::uint64_t> pieceLimit;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].rfind("-S", 0) == 0) {
            std::string limit = args[i].substr(2);
            if (limit.empty()) {
                if (i + 1 >= args.size()) return usage("-S requires a size");
                limit = args[++i];
            }
            pieceLimit = sparseLimit(limit);
            if (!pieceLimit) {
                WriteErr("fastboot: error: invalid sparse limit '" + limit + "'\r\n");
                return 1;
            }
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2) return usage("flash PARTITION [-S SIZE] FILE");
    const std::string& part = positional[0];
    const std::string& file = positional[1];

    const auto imagePath = PathFromUtf8(file);
    std::error_code ec;
    const bool regular = fs::is_regular_file(imagePath, ec);
    const auto imageBytes = regular ? fs::file_size(imagePath, ec) : 0;
    std::ifstream image(imagePath, std::ios::binary);
    if (!regular || ec || !image) {
        WriteErr("fastboot: error: cannot load '" + file + "': No such file or directory\r\n");
        return 1;
    }
    const std::string sending = "Sending '" + part + "' (" + kiloBytes(imageBytes) + " KB)";
    // The host tool sends the file whole, or in pieces of the -S size when it is larger; without -S it asks the
    // device for its max-download-size and keeps to it. A bootloader refuses a download larger than that before any
    // data moves.
    const auto deviceLimit = downloadLimit(device);
    const std::uint64_t piece = pieceLimit ? std::min(*pieceLimit, imageBytes) : imageBytes;
    if (deviceLimit && pieceLimit && piece > *deviceLimit) {
        return refuse(sending, "Requested download size is more than max allowed");
    }
    device.transfer(imageBytes);
    const std::string writing = "Writing '" + part + "'";
    const auto partSize = device.partitionSize(part);
    if (!partSize) {
        WriteErr(sending + "    OKAY [  0.001s]\r\n");
        return refuse(writing, "Partition not found");
    }
    if (imageBytes > *partSize) {
        WriteErr(sending + "    OKAY [  0.001s]\r\n");
        return refuse(writing, "Image size exceeds partition size");
    }
    // The image replaces the content from the start; the rest of the partition reads back as zeros, size unchanged.
    // A partition file that cannot be written, or an image that breaks off while it is read, fails the run with
    // the reason (thrown), as every I/O error of the device folder does.
    const auto partPath = device.partition(part);
    {
        errno = 0;
        std::ofstream out(partPath, std::ios::binary | std::ios::trunc);
        if (!out) ThrowCannot("write", partPath, errno);
        const bool copied = CopyBytes(image, out, imageBytes);
        const int error = errno;
        out.close();
        if (out.fail()) ThrowCannot("write", partPath, error);
        if (!copied) ThrowCannot("read", imagePath, error);
    }
    fs::resize_file(partPath, *partSize, ec);
    if (ec) throw std::runtime_error("cannot write " + PathToUtf8(partPath) + ": " + ec.message());
    // A device whose storage does not keep what it was sent (flash-stores-wrong names the partitions, blank or line
    // separated): the flash reports success, but the partition's first byte reads back inverted. An empty
    // partition has no byte to invert.
    if (*partSize > 0 && device.listsPartition("flash-stores-wrong", part)) {
        errno = 0;
        std::fstream stored(partPath, std::ios::binary | std::ios::in | std::ios::out);
        char first = 0;
        if (stored.get(first)) {
            stored.seekp(0);
            stored.put(static_cast<char>(~first));
        }
        const int error = errno;
        stored.close();
        if (stored.fail()) ThrowCannot("write", partPath, error);
    }
    // A device whose new partition layout moves the NV partitions (pit-moves-nv): once the pit is written, every NV
    // partition it has reads back erased, as the new layout leaves them.
    if (part == "pit" && Exists(device.root / "pit-moves-nv")) {
        for (const char* name : kAllNv) {
            if (const auto size = device.partitionSize(name)) device.zero(name, *size);
        }
    }
    WriteErr(sending + "                          OKAY [  0.001s]\r\n" + writing +
             "                          OKAY [  0.001s]\r\nFinished. Total time: 0.004s\r\n");
    return 0;
}

int fastbootErase(const Device& device, const std::vector<std::string>& args) {
    if (args.size() != 2) return usage("erase PARTITION");
    const std::string step = "Erasing '" + args[1] + "'";
    const auto size = device.partitionSize(args[1]);
    if (!size) return refuse(step, "Partition not found");
    device.zero(args[1], *size);
    WriteErr(step + "    OKAY [  0.001s]\r\n" + kFinished);
    return 0;
}

int fastbootSetActive(const Device& device, const std::vector<std::string>& args) {
    if (args.size() != 2) return usage("set_active SLOT");
    const std::string step = "Setting current slot to '" + args[1] + "'";
    if (args[1] != "a" && args[1] != "b") return refuse(step, "Invalid slot");
    WriteStateFile(device.root / "next-slot", args[1] == "a" ? "A" : "B");
    WriteErr(step + "    OKAY [  0.001s]\r\n" + kFinished);
    return 0;
}

int fastbootReboot(const Device& device, const std::vector<std::string>& args) {
    if (args.size() != 1) return usage("reboot takes no arguments");
    // The slot chosen by set_active becomes the current one when the device restarts.
    if (const auto next = ReadOptionalFile(device.root / "next-slot")) {
        WriteStateFile(device.root / "current-slot", Trim(*next));
        RemoveIfPresent(device.root / "next-slot");
    }
    WriteStateFile(device.root / "reboots", std::to_string(ReadCounter(device.root / "reboots") + 1) + "\n");
    WriteErr(std::string("Rebooting    OKAY [  0.001s]\r\n") + kFinished);
    // A device scheduled to leave at its reboot leaves the list now.
    device.folder.NoteReboot(device.serial);
    return 0;
}

int fastbootFetch(const Device& device, const std::vector<std::string>& args) {
    if (args.size() != 3) return usage("fetch PARTITION FILE");
    const std::string& part = args[1];
    const auto size = device.partitionSize(part);
    if (!size) return refuse("Fetching '" + part + "'", "Partition is not existed");
    errno = 0;
    std::ifstream in(device.partition(part), std::ios::binary);
    if (!in) ThrowCannot("read", device.partition(part), errno);
    std::ofstream out(PathFromUtf8(args[2]), std::ios::binary | std::ios::trunc);
    if (!out) {
        WriteErr("fastboot: error: cannot write '" + args[2] + "'\r\n");
        return 1;
    }
    // fetch-adjust: a host tool that writes a file of the wrong size and still reports success.
    const auto total = device.adjustedSize("fetch-adjust", *size);
    const auto held = std::min(*size, total);
    const bool copied = CopyBytes(in, out, held) && WriteZeros(out, total - held);
    const int error = errno;
    out.close();
    if (out.fail()) {
        WriteErr("fastboot: error: cannot write '" + args[2] + "'\r\n");
        return 1;
    }
    // The output file took every byte given, so the partition's file broke off.
    if (!copied) ThrowCannot("read", device.partition(part), error);
    device.transfer(*size);
    WriteErr("Fetching '" + part + "' (" + kiloBytes(*size) +
             " KB)    OKAY [  0.002s]\r\nFinished. Total time: 0.002s\r\n");
    return 0;
}

// oem partition NAME 0x40000020 START COUNT: the bootloader copies COUNT sectors from sector START of the partition
// into the RAM window; sectors past the partition end arrive as zeros. The rest of the window keeps what it held.
int oemPartition(const Device& device, const std::vector<std::string>& args) {
    if (args.size() != 6) return refuse(kOemColumn, "Invalid arguments");
    if (lower(args[3]) != "0x40000020") return refuse(kOemColumn, "Invalid RAM address");
    const auto start = ParseDecimal(args[4]);
    const auto count = ParseDecimal(args[5]);
    if (!start || !count || *start > UINT64_MAX / 512) return refuse(kOemColumn, "Invalid sector numbers");
    if (*count > kRamWindowSize / 512) return refuse(kOemColumn, "Size exceeds RAM window");
    const auto size = device.partitionSize(args[2]);
    if (!size) return refuse(kOemColumn, "Partition is not existed");

    const std::uint64_t from = *start * 512;
    const std::uint64_t bytes = *count * 512;
    const std::uint64_t present = from < *size ? std::min(bytes, *size - from) : 0;
    const auto ramPath = device.root / "ram";
    if (!Exists(ramPath)) WriteStateFile(ramPath, "");
    errno = 0;
    std::fstream ram(ramPath, std::ios::binary | std::ios::in | std::ios::out);
    if (!ram) ThrowCannot("write", ramPath, errno);
    std::ifstream in(device.partition(args[2]), std::ios::binary);
    if (!in) ThrowCannot("read", device.partition(args[2]), errno);
    in.seekg(static_cast<std::streamoff>(present > 0 ? from : 0));
    ram.seekp(0);
    const bool ok = CopyBytes(in, ram, present) && WriteZeros(ram, bytes - present);
    const int error = errno;
    ram.close();
    if (ram.fail()) ThrowCannot("write", ramPath, error);
    if (!ok) ThrowCannot("read", device.partition(args[2]), error);
    WriteErr(std::string(kOemColumn) + "OKAY [  0.010s]\r\nFinished. Total time: 0.010s\r\n");
    return 0;
}

int fastbootOem(const Device& device, const std::vector<std::string>& args) {
    const std::string sub = args.size() > 1 ? args[1] : "";
    if (sub == "partition") return oemPartition(device, args);
    if (sub == "update_ap_nv" && args.size() == 2) {
        if (!device.partitionSize("ap_nv_update")) return refuse(kOemColumn, "ap_nv_update is not existed");
        WriteErr(std::string(kOemColumn) + "OKAY [  0.010s]\r\nFinished. Total time: 0.010s\r\n");
        return 0;
    }
    return refuse(kOemColumn, "Unknown oem command");
}

// ---- qdump64 ----

int qdumpUsage() {
    WriteErr("qdump64: usage: qdump64 ramdump 0x40000020 SIZE FILE (SIZE in hexadecimal without prefix)\r\n");
    return 1;
}

// Arguments are checked on the host before the device is opened, like the fastboot usage errors.
bool qdumpArgsValid(const std::vector<std::string>& args) { return args.size() == 4 && args[0] == "ramdump"; }

int qdumpRamdump(const Device& device, const std::vector<std::string>& args) {
    if (lower(args[1]) != "0x40000020") {
        WriteErr("qdump64: error: address " + args[1] + " is outside the RAM window at 0x40000020\r\n");
        return 1;
    }
    const auto size = ParseHex(args[2]);
    if (!size) {
        WriteErr("qdump64: error: bad size '" + args[2] + "' (hexadecimal digits without prefix)\r\n");
        return 1;
    }
    if (*size > kRamWindowSize) {
        WriteErr("qdump64: error: size 0x" + args[2] + " exceeds the RAM window (0x4000000 bytes)\r\n");
        return 1;
    }
    // A RAM window never written is absent and reads back as zeros; one that is there must be readable.
    const auto ramPath = device.root / "ram";
    std::uint64_t held = 0;
    std::ifstream ram;
    if (Exists(ramPath)) {
        const auto ramBytes = RegularFileSize(ramPath);
        if (!ramBytes) throw std::runtime_error("cannot read " + PathToUtf8(ramPath) + ": not a file");
        held = std::min(*ramBytes, *size);
        errno = 0;
        ram.open(ramPath, std::ios::binary);
        if (!ram) ThrowCannot("read", ramPath, errno);
    }
    std::ofstream out(PathFromUtf8(args[3]), std::ios::binary | std::ios::trunc);
    if (!out) {
        WriteErr("qdump64: error: cannot write '" + args[3] + "'\r\n");
        return 1;
    }
    // ramdump-adjust: a dump tool that writes a scratch file of the wrong size.
    const auto total = device.adjustedSize("ramdump-adjust", *size);
    held = std::min(held, total);
    // RAM never written reads back as zeros.
    const bool ok = (held == 0 || CopyBytes(ram, out, held)) && WriteZeros(out, total - held);
    const int error = errno;
    out.close();
    if (out.fail()) {
        WriteErr("qdump64: error: cannot write '" + args[3] + "'\r\n");
        return 1;
    }
    if (!ok) ThrowCannot("read", ramPath, error);
    device.transfer(total);
    WriteOut("ramdump: 0x40000020 " + args[2] + " bytes -> " + args[3] + "\r\nDone.\r\n");
    return 0;
}

// ---- dispatch ----

// The fastboot commands that talk to a device, with their handlers: one table decides both whether a run addresses
// a device and what it does there.
struct DeviceCommand {
    const char* name;
    int (*run)(const Device&, const std::vector<std::string>&);
};
const DeviceCommand kDeviceCommands[] = {
    {"getvar", fastbootGetvar}, {"flash", fastbootFlash}, {"erase", fastbootErase}, {"set_active", fastbootSetActive},
    {"reboot", fastbootReboot}, {"fetch", fastbootFetch}, {"oem", fastbootOem},
};

const DeviceCommand* findDeviceCommand(const std::vector<std::string>& args) {
    if (args.empty()) return nullptr;
    for (const DeviceCommand& command : kDeviceCommands) {
        if (args[0] == command.name) return &command;
    }
    return nullptr;
}

bool fastbootAddressesDevice(const std::vector<std::string>& args) { return findDeviceCommand(args) != nullptr; }

// The serial the host tool would pick: FASTBOOT_DEVICE, else ANDROID_SERIAL, else the first device by serial. An
// empty variable counts as unset.
std::string requestedSerial() {
    for (const char* name : {"FASTBOOT_DEVICE", "ANDROID_SERIAL"}) {
        const auto value = GetEnv(name);
        if (value && !value->empty()) return *value;
    }
    return "";
}

// The pinned device opened for this run, as the host tool does: while the device cannot be opened (held by another
// process, or not plugged in) the waiting line once, then a new try every few milliseconds, for ever. The lock is
// held until the run ends, transfers included.
// Of several boards that report the serial, the first one that can be opened; `board` receives it.
std::unique_ptr<TryFileLock> openPinnedDevice(const DeviceFolder& folder, const UsbModel& usb,
                                              const std::string& serial, std::string& board) {
    bool said = false;
    for (;;) {
        for (const auto& candidate : folder.BoardsReporting(serial)) {
            if (!folder.Attached(candidate)) continue;
            auto hold = std::make_unique<TryFileLock>(folder.usbLock(candidate));
            if (!hold->held()) continue;
            board = candidate;
            return hold;
        }
        if (!said) {
            WriteErr("< waiting for " + serial + (usb.oldWaitingLine ? " >" : ">") + "\r\n");
            said = true;
        }
        SleepMilliseconds(kUsbRetryMs);
    }
}

// serial: the board the run addresses; with the USB model it becomes the board the run could open.
int runCommand(const DeviceFolder& folder, const std::string& tool, const std::vector<std::string>& args,
               const std::string& requested, std::string& serial) {
    if (tool == "adb" || tool == "mke2fs") {
        WriteErr(tool + ": virtual device stand-in; nothing done\r\n");
        return 0;
    }
    const bool fastboot = tool == "fastboot";
    if (fastboot) {
        if (args.empty()) return usage("no command given");
        if (args[0] == "devices") return fastbootDevices(folder);
        if (!fastbootAddressesDevice(args)) return usage("unknown command " + args[0]);
    } else if (!qdumpArgsValid(args)) {
        return qdumpUsage();
    }
    std::unique_ptr<TryFileLock> hold;
    if (fastboot && !requested.empty()) {
        if (const auto usb = folder.Usb()) hold = openPinnedDevice(folder, *usb, requested, serial);
    }
    if (serial.empty() || !folder.Attached(serial)) {
        WriteErr(tool + ": error: " +
                 (requested.empty() ? std::string("no device") : "no device with serial '" + requested + "'") + "\r\n");
        return 1;
    }
    const Device device{folder, serial, folder.deviceDir(serial)};
    if (!fastboot) return qdumpRamdump(device, args);
    return findDeviceCommand(args)->run(device, args);
}

// The version the stand-in reports, in the host tool's form.
const char* const kVersionLine = "fastboot version 34.0.5-zq-vdev";

// `fastboot --version` touches no device and is not a device run: it takes no run number and leaves no journal
// line. A fault rule whose glob matches it still decides its exit code and output (a host tool that cannot start:
// `fastboot --version<TAB>0xC0000135<TAB>`); `sleep MS` pauses before the answer (a tool that hangs), `repeat N`
// writes OUTPUT N times in its place (a tool that prints megabytes).
int fastbootVersion() {
    const auto dirText = GetEnv("ZQ_VDEV_DIR");
    std::optional<std::int64_t> exitCode;
    try {
        if (dirText && !dirText->empty() && TypeOf(PathFromUtf8(*dirText)) == fs::file_type::directory) {
            std::string faultError;
            const auto fault = FindFault(DeviceFolder{PathFromUtf8(*dirText)}, 0, "fastboot --version", faultError);
            if (!faultError.empty()) {
                WriteErr("fastboot: error: " + faultError + "\r\n");
                return 2;
            }
            if (fault && fault->action == FaultRule::Action::Sleep) {
                // A host tool that hangs before it answers, or after a first line.
                WriteErr(fault->output);
                SleepMilliseconds(fault->sleepMs);
                exitCode = fault->exitCode;
            } else if (fault && fault->exitCode) {
                WriteFaultOutput(*fault);
                return static_cast<int>(static_cast<std::uint32_t>(*fault->exitCode));
            }
        }
    } catch (const std::exception& e) {
        WriteErr(std::string("fastboot: error: ") + e.what() + "\r\n");
        return 1;
    }
    WriteOut(std::string(kVersionLine) + "\r\nInstalled as " + OwnProgramPath() + "\r\n");
    return exitCode ? static_cast<int>(static_cast<std::uint32_t>(*exitCode)) : 0;
}

}  // namespace

int RunTool(const std::string& tool, const std::vector<std::string>& args) {
    if (tool == "fastboot" && args.size() == 1 && args[0] == "--version") return fastbootVersion();
    const auto dirText = GetEnv("ZQ_VDEV_DIR");
    std::error_code ec;
    if (!dirText || dirText->empty() || !fs::is_directory(PathFromUtf8(*dirText), ec)) {
        WriteErr(tool + ": error: ZQ_VDEV_DIR does not name a virtual device folder\r\n");
        return 1;
    }
    const DeviceFolder folder{PathFromUtf8(*dirText)};
    const bool addresses = tool == "qdump64" || (tool == "fastboot" && fastbootAddressesDevice(args));
    const std::string requested = addresses ? requestedSerial() : "";
    std::string commandText = tool;
    for (const auto& arg : args) commandText += " " + arg;

    int run = 0;
    std::string serial = requested;
    // As the run ended; a hexadecimal fault code keeps its unsigned 32-bit value here.
    std::int64_t exitCode = 1;
    try {
        run = folder.NextRun();
        // Without a serial the host tool takes the first device that is plugged in; with one, the first board that
        // reports it and is plugged in.
        if (addresses) {
            const auto candidates = serial.empty() ? folder.Serials() : folder.BoardsReporting(serial);
            for (const auto& candidate : candidates) {
                if (folder.Attached(candidate)) {
                    serial = candidate;
                    break;
                }
            }
        }
        std::string faultError;
        const auto fault = FindFault(folder, run, commandText, faultError);
        if (!faultError.empty()) {
            WriteErr(tool + ": error: " + faultError + "\r\n");
            exitCode = 2;
        } else if (fault &&
                   (fault->action == FaultRule::Action::Replace || fault->action == FaultRule::Action::Repeat)) {
            WriteFaultOutput(*fault);
            exitCode = *fault->exitCode;
        } else {
            if (fault && fault->action == FaultRule::Action::Delete) {
                RemoveIfPresent(fs::current_path() / PathFromUtf8(fault->deleteName));
                WriteErr(fault->output);
            }
            if (fault && fault->action == FaultRule::Action::Sleep) {
                WriteErr(fault->output);
                SleepMilliseconds(fault->sleepMs);
            }
            if (fault && fault->action == FaultRule::Action::Unplug) {
                if (!serial.empty() && folder.HasDevice(serial))
                    WriteStateFile(folder.deviceDir(serial) / "unplugged", "");
                WriteErr(fault->output);
            }
            exitCode = runCommand(folder, tool, args, requested, serial);
            if (fault && fault->action == FaultRule::Action::Kill) {
                // Journalled first: the run did happen, and whoever reads the journal sees it before the kill.
                folder.AppendJournal(run, tool, fault->exitCode ? *fault->exitCode : exitCode, serial, args);
                run = 0;
                std::string error;
                if (!EndParentProcess(error)) WriteErr(tool + ": error: " + error + "\r\n");
            }
            if (fault && (fault->action == FaultRule::Action::Run || fault->action == FaultRule::Action::Kill))
                WriteErr(fault->output);
            if (fault && fault->exitCode) exitCode = *fault->exitCode;
        }
    } catch (const std::exception& e) {
        WriteErr(tool + ": error: " + e.what() + "\r\n");
        exitCode = 1;
    }
    if (run > 0) {
        try {
            folder.AppendJournal(run, tool, exitCode, serial, args);
        } catch (const std::exception& e) {
            WriteErr(tool + ": error: " + e.what() + "\r\n");
        }
    }
    // Windows passes all 32 bits on (0xC0000005 arrives as such); other hosts keep the low 8.
    return static_cast<int>(static_cast<std::uint32_t>(exitCode));
}

}  // namespace vdev
