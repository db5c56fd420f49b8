/*
 * Keeps simulated devices as a folder of small text files and does the reading, writing and
 * checking around them. Parsers answer malformed text with nullopt, the partition comparisons
 * return false with a reason, and state files that cannot be read or understood throw. The count
 * of `devices` runs drives the schedules: PollDevices raises it, NoteReboot stores it when a
 * device leaves, and Attached compares against it without changing it. Counters are raised under
 * the folder lock, so that reading and writing back form one step. FindFault looks up a scripted
 * result for a run.
 */
#include "device.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace vdev {

// ---- text helpers ----

std::string EscapeField(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            // The backslash is escaped too, so that a backslash followed by the letter n in the
            // text cannot be taken for an escaped line feed when decoded.
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string DecodeEscapes(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end, or before a character outside r, n, t and backslash, is
        // kept as it stands, so no input is an error.
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == 'r' || next == 'n' || next == 't' || next == '\\') {
                out += next == 'r' ? '\r' : next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
                // Steps over the second character as well; otherwise the second of two backslashes
                // would start an escape of its own.
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so the top two bits are enough to tell.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Length of the UTF-8 character starting at text[i] (1 for a stray byte).
std::size_t charLength(const std::string& text, std::size_t i) {
    // Starting at one guarantees progress for the callers, even when text[i] is itself a
    // continuation byte.
    std::size_t n = 1;
    while (i + n < text.size() && isContinuationByte(text[i + n])) ++n;
    return n;
}

}  // namespace

bool GlobMatch(const std::string& pattern, const std::string& text) {
    // Iterative matcher with one backtrack point: the most recent '*' and the text position it currently covers up to.
    std::size_t p = 0, t = 0;
    // npos means no '*' has been met yet, so a mismatch is final. Example: a*c against abcc first
    // matches the c at position 2, finds text left over, lets the star cover bc and then matches
    // the last c.
    std::size_t starP = std::string::npos, starT = 0;
    while (t < text.size()) {
        // Tested before the literal comparison, so a '*' in the pattern is a wildcard even where
        // the text has a '*' too.
        if (p < pattern.size() && pattern[p] == '*') {
            // The star covers nothing at first and grows only when what follows it fails to match.
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            t += charLength(text, t);
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (starP != std::string::npos) {
            // Going back to the latest star is enough, because whatever an earlier star could
            // still take over, this one can cover as well.
            p = starP + 1;
            // Grows by whole characters, so that a '?' after the star does not begin in the middle
            // of one.
            starT += charLength(text, starT);
            t = starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up here, so only stars, which can match nothing, may be left of the
    // pattern.
    return p == pattern.size();
}

std::optional<std::uint64_t> ParseDecimal(const std::string& text) {
    // UINT64_MAX has 20 digits. Leading zeros count towards the length, so a longer text is
    // refused even if its value is small.
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Checked before multiplying, because unsigned overflow would wrap silently. After
        // 1844674407370955161 a digit 5 just fits and a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint64_t> ParseHex(const std::string& text) {
    // Sixteen hexadecimal digits fill exactly 64 bits, so the loop needs no overflow check.
    if (text.empty() || text.size() > 16) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

std::optional<std::int64_t> ParseSigned(const std::string& text) {
    const bool negative = !text.empty() && text[0] == '-';
    const bool sign = negative || (!text.empty() && text[0] == '+');
    // Only one sign is taken off; a lone "-" leaves an empty text and "+-5" leaves "-5", and
    // ParseDecimal refuses both.
    const auto magnitude = ParseDecimal(sign ? text.substr(1) : text);
    // The negative range reaches one further, down to -9223372036854775808.
    if (!magnitude || *magnitude > static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0)) return std::nullopt;
    // Negated while still unsigned, since the magnitude of INT64_MIN does not fit a signed value.
    return negative ? static_cast<std::int64_t>(0 - *magnitude) : static_cast<std::int64_t>(*magnitude);
}

std::optional<std::uint64_t> ParseTransferRate(const std::string& text) {
    if (text.empty()) return 0;
    const char unit = text.back();
    // The units are decimal, so 40M is 40000000. A unit without digits leaves an empty text, which
    // ParseDecimal refuses.
    const std::uint64_t scale = unit == 'k' || unit == 'K' ? 1000 : unit == 'm' || unit == 'M' ? 1000000 : 1;
    const auto value = ParseDecimal(scale == 1 ? text : text.substr(0, text.size() - 1));
    // Dividing the limit instead of multiplying the value keeps the check itself from overflowing.
    if (!value || *value > UINT64_MAX / scale) return std::nullopt;
    return *value * scale;
}

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// A line feed ends a line, so a final one adds no empty line, while an empty line in between is
// kept. FindFault and PollDevices rely on this when they count lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        // Without a final line feed, end is the text's size and this moves start past it, which
        // ends the loop.
        start = end + 1;
    }
    return lines;
}

// ---- small files ----

std::string CannotMessage(const std::string& verb, const fs::path& path, int error) {
    std::string message = "cannot " + verb + " " + PathToUtf8(path);
    // Error 0 means the cause is unknown; a system text for it would read like success.
    if (error != 0) message += ": " + std::generic_category().message(error);
    return message;
}

void ThrowCannot(const std::string& verb, const fs::path& path, int error) {
    throw std::runtime_error(CannotMessage(verb, path, error));
}

fs::file_type TypeOf(const fs::path& path) {
    std::error_code ec;
    // This follows links, so a link is judged by its target and a link to nothing counts as
    // absent.
    const auto status = fs::status(path, ec);
    // Absence is an answer, not an error (the error code is set for it as well).
    if (status.type() == fs::file_type::not_found) return fs::file_type::not_found;
    // Thrown rather than answered, so that a folder that may not be read is not mistaken for a
    // missing file.
    if (ec) throw std::runtime_error("cannot read " + PathToUtf8(path) + ": " + ec.message());
    return status.type();
}

bool Exists(const fs::path& path) { return TypeOf(path) != fs::file_type::not_found; }

std::optional<std::uint64_t> RegularFileSize(const fs::path& path) {
    if (TypeOf(path) != fs::file_type::regular) return std::nullopt;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) throw std::runtime_error("cannot read " + PathToUtf8(path) + ": " + ec.message());
    return size;
}

std::optional<std::string> ReadOptionalFile(const fs::path& path) {
    // Cleared so that a value left by an earlier call is not reported as the reason of this
    // failure.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Saved at once, because the check for existence below may change errno.
        const int error = errno;
        // Gone, or never there: absent. Anything else that stops the open is an error.
        if (!Exists(path)) return std::nullopt;
        ThrowCannot("read", path, error);
    }
    std::string text;
    char buffer[16 * 1024];
    // The last block is usually short: read then fails but gcount still tells what arrived. A file
    // of 20000 bytes comes as 16384 and then 3616.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // A read error (a folder in place of the file, say) sets badbit; the end of the file only eofbit and failbit.
    if (in.bad()) ThrowCannot("read", path, errno);
    return text;
}

bool WriteWholeFile(const fs::path& path, const std::string& bytes) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing writes out what is still buffered, so a full disk may show only here; the result is
    // therefore taken afterwards.
    out.close();
    return !out.fail();
}

void WriteStateFile(const fs::path& path, const std::string& bytes) {
    if (!WriteWholeFile(path, bytes)) ThrowCannot("write", path, errno);
}

void RemoveIfPresent(const fs::path& path) {
    std::error_code ec;
    // Removing a file that is not there sets no error, so only real failures reach the throw.
    fs::remove(path, ec);
    if (ec) throw std::runtime_error("cannot remove " + PathToUtf8(path) + ": " + ec.message());
}

std::uint64_t ReadCounter(const fs::path& path) {
    const auto text = ReadOptionalFile(path);
    // A missing counter reads as 0, which makes the first number handed out 1. A file that exists
    // but is empty is an error, not 0.
    if (!text) return 0;
    const auto value = ParseDecimal(Trim(*text));
    if (!value) throw std::runtime_error("bad " + PathToUtf8(path) + " (want a decimal number)");
    return *value;
}

// ---- big files ----

bool CopyBytes(std::istream& in, std::ostream& out, std::uint64_t size) {
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kCopyBuffer)));
    while (size > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
        in.read(buffer.data(), static_cast<std::streamsize>(chunk));
        // The input must hold at least size bytes. When it ends early the chunks before are
        // already written, so after false the output is incomplete.
        if (static_cast<std::size_t>(in.gcount()) != chunk) return false;
        out.write(buffer.data(), static_cast<std::streamsize>(chunk));
        if (!out) return false;
        size -= chunk;
    }
    return true;
}

bool WriteZeros(std::ostream& out, std::uint64_t size) {
    const std::vector<char> zeros(static_cast<std::size_t>(std::min<std::uint64_t>(size, kCopyBuffer)), 0);
    while (size > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, zeros.size()));
        out.write(zeros.data(), static_cast<std::streamsize>(chunk));
        if (!out) return false;
        size -= chunk;
    }
    return true;
}

namespace {

std::string hexOffset(std::uint64_t offset) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(offset));
    return text;
}

}  // namespace

// The reason in why is set only when the result is false. With an image of 3 bytes and a partition
// of 8, bytes 0 to 2 must match the image and bytes 3 to 7 must be zero.
bool HoldsPrefixThenZeros(const fs::path& file, const fs::path& prefix, std::string& why) {
    const auto fileBytes = RegularFileSize(file);
    // An empty prefix path asks for an erased partition: zero bytes only.
    const auto prefixBytes = prefix.empty() ? std::optional<std::uint64_t>(0) : RegularFileSize(prefix);
    if (!fileBytes) {
        why = "partition is missing";
        return false;
    }
    if (!prefixBytes) {
        why = "image is missing";
        return false;
    }
    if (*fileBytes < *prefixBytes) {
        why = "partition is smaller than the image";
        return false;
    }
    // Without a prefix path b stays closed, which is fine because a prefix of 0 bytes means it is
    // not read.
    std::ifstream a(file, std::ios::binary), b;
    if (!prefix.empty()) b.open(prefix, std::ios::binary);
    if (!a || (!prefix.empty() && !b)) {
        why = "cannot read";
        return false;
    }
    std::vector<char> bufA(kCopyBuffer), bufB(kCopyBuffer);
    std::uint64_t offset = 0;
    while (offset < *fileBytes) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(*fileBytes - offset, kCopyBuffer));
        a.read(bufA.data(), static_cast<std::streamsize>(chunk));
        // The size was taken before opening, so a file that has shrunk since ends up here instead
        // of being compared with old buffer contents.
        if (static_cast<std::size_t>(a.gcount()) != chunk) {
            why = "cannot read";
            return false;
        }
        // Stays 0 once the image is used up. The chunk that crosses the image's end is compared up
        // to that point, and the loop after it checks the rest for zeros.
        std::size_t fromImage = 0;
        if (offset < *prefixBytes) {
            fromImage = static_cast<std::size_t>(std::min<std::uint64_t>(*prefixBytes - offset, chunk));
            b.read(bufB.data(), static_cast<std::streamsize>(fromImage));
            if (static_cast<std::size_t>(b.gcount()) != fromImage) {
                why = "cannot read";
                return false;
            }
            for (std::size_t i = 0; i < fromImage; ++i) {
                if (bufA[i] != bufB[i]) {
                    why = "differs from the image at byte " + hexOffset(offset + i);
                    return false;
                }
            }
        }
        for (std::size_t i = fromImage; i < chunk; ++i) {
            if (bufA[i] != 0) {
                why = "non-zero byte after the image at " + hexOffset(offset + i);
                return false;
            }
        }
        offset += chunk;
    }
    return true;
}

bool SameBytes(const fs::path& a, const fs::path& b, std::string& why) {
    const auto sizeA = RegularFileSize(a);
    const auto sizeB = RegularFileSize(b);
    if (!sizeA) {
        why = "partition is missing";
        return false;
    }
    if (!sizeB) {
        why = "snapshot file is missing";
        return false;
    }
    // From here on one offset and one chunk length serve both files.
    if (*sizeA != *sizeB) {
        why = "size changed";
        return false;
    }
    std::ifstream inA(a, std::ios::binary), inB(b, std::ios::binary);
    if (!inA || !inB) {
        why = "cannot read";
        return false;
    }
    std::vector<char> bufA(kCopyBuffer), bufB(kCopyBuffer);
    std::uint64_t offset = 0;
    while (offset < *sizeA) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(*sizeA - offset, kCopyBuffer));
        inA.read(bufA.data(), static_cast<std::streamsize>(chunk));
        inB.read(bufB.data(), static_cast<std::streamsize>(chunk));
        if (static_cast<std::size_t>(inA.gcount()) != chunk || static_cast<std::size_t>(inB.gcount()) != chunk) {
            why = "cannot read";
            return false;
        }
        // Limited to chunk bytes, because after a shorter last read the rest of both buffers is
        // left from the round before.
        const auto diff = std::mismatch(bufA.begin(), bufA.begin() + static_cast<std::ptrdiff_t>(chunk), bufB.begin());
        if (diff.first != bufA.begin() + static_cast<std::ptrdiff_t>(chunk)) {
            why = "differs at byte " + hexOffset(offset + static_cast<std::uint64_t>(diff.first - bufA.begin()));
            return false;
        }
        offset += chunk;
    }
    return true;
}

// ---- the device folder ----

bool IsPlainName(const std::string& name) {
    // These two would name the folder itself or its parent. Together with the ban on separators
    // and colons this keeps a name inside the folder it is appended to.
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("/\\:") == std::string::npos;
}

std::vector<std::string> DeviceFolder::Serials() const {
    std::vector<std::string> serials;
    std::error_code ec;
    fs::directory_iterator it(devicesDir(), ec);
    // No devices folder is a host without devices; any other error would list some devices and not others.
    if (ec == std::errc::no_such_file_or_directory) return serials;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const bool isDir = it->is_directory(ec);
        if (ec) break;
        if (isDir) serials.push_back(PathToUtf8(it->path().filename()));
    }
    if (ec) throw std::runtime_error("cannot list " + PathToUtf8(devicesDir()) + ": " + ec.message());
    // The order of a directory listing is unspecified; sorting makes every run list the devices
    // alike.
    std::sort(serials.begin(), serials.end());
    return serials;
}

bool DeviceFolder::HasDevice(const std::string& serial) const {
    // The name is checked first, so a serial that contains a path does not get as far as
    // deviceDir.
    return IsPlainName(serial) && TypeOf(deviceDir(serial)) == fs::file_type::directory;
}

std::string DeviceFolder::ReportedSerial(const std::string& board) const {
    const auto text = ReadOptionalFile(deviceDir(board) / "serial");
    // A file that exists but is blank reports an empty serial, not the folder's name.
    return text ? Trim(*text) : board;
}

// More than one board can come back, since several serial files may hold the same text.
std::vector<std::string> DeviceFolder::BoardsReporting(const std::string& serial) const {
    std::vector<std::string> boards;
    for (const auto& board : Serials()) {
        if (ReportedSerial(board) == serial) boards.push_back(board);
    }
    return boards;
}

namespace {

// A device's schedule of plugging in and out, for the listing without a polls script. Positions count the folder's
// `devices` runs (devices.polls, the first is 1).
struct Schedule {
    std::optional<std::uint64_t> appearAt;     // appear-at: plugged in from this `devices` run on
    bool leavesOnReboot = false;               // leave-on-reboot
    std::optional<std::uint64_t> returnAfter;  // its "return-after M": plugged in again M `devices` runs later
    std::optional<std::uint64_t> leftAt;       // left-at: the `devices` runs counted when it rebooted out

    bool PresentAt(std::uint64_t polls) const {
        if (appearAt && polls < *appearAt) return false;
        if (!leftAt) return true;
        // With left-at 3 and return-after 2 the device is away at counts 3 and 4 and back at 5.
        // Testing polls against leftAt first keeps the unsigned subtraction from wrapping. Without
        // a return-after it stays away.
        return returnAfter && polls >= *leftAt && polls - *leftAt >= *returnAfter;
    }
};

[[noreturn]] void badFile(const fs::path& file, const std::string& want) {
    throw std::runtime_error("bad " + PathToUtf8(file) + " (want " + want + ")");
}

// A malformed schedule file fails the run: a typo must not quietly turn one rehearsal into another.
std::optional<std::uint64_t> scheduleNumber(const fs::path& file) {
    const auto text = ReadOptionalFile(file);
    if (!text) return std::nullopt;
    const auto value = ParseDecimal(Trim(*text));
    if (!value) badFile(file, "a decimal number");
    return value;
}

// The caller holds the folder lock: left-at is written by the device's reboots and cleared by `devices` runs.
Schedule readSchedule(const fs::path& device) {
    Schedule schedule;
    schedule.appearAt = scheduleNumber(device / "appear-at");
    if (const auto leave = ReadOptionalFile(device / "leave-on-reboot")) {
        // The file's existence is what counts; an empty one means the device leaves and does not
        // come back.
        schedule.leavesOnReboot = true;
        const std::string text = Trim(*leave);
        const std::string returnPrefix = "return-after ";
        if (text.rfind(returnPrefix, 0) == 0)
            schedule.returnAfter = ParseDecimal(Trim(text.substr(returnPrefix.size())));
        // Catches both unknown text and a return-after with a bad number, as ParseDecimal leaves
        // returnAfter empty for the latter.
        if (!text.empty() && !schedule.returnAfter) badFile(device / "leave-on-reboot", "nothing, or return-after M");
        // Read only in this branch, so a left-at file remaining after leave-on-reboot is deleted
        // has no effect.
        schedule.leftAt = scheduleNumber(device / "left-at");
    }
    return schedule;
}

}  // namespace

bool DeviceFolder::Attached(const std::string& serial) const {
    if (!HasDevice(serial)) return false;
    const fs::path device = deviceDir(serial);
    if (Exists(device / "unplugged")) return false;
    // A polls script only shapes the listing; a device without a schedule is always plugged in. Neither needs the lock.
    if (Exists(dir / "polls") || (!Exists(device / "appear-at") && !Exists(device / "leave-on-reboot"))) return true;
    // Held over both reads, so that the schedule and the counter belong to the same moment.
    const auto lock = Lock();
    // The count is that of the last `devices` run, so before the first one it is 0 and a device
    // with appear-at 1 is not attached yet.
    return readSchedule(device).PresentAt(ReadCounter(dir / "devices.polls"));
}

int DeviceFolder::NextRun() const {
    // Held from reading to writing, otherwise two runs could read the same count and get the same
    // number.
    const auto lock = Lock();
    const auto run = ReadCounter(dir / "runs") + 1;
    WriteStateFile(dir / "runs", std::to_string(run) + "\n");
    return static_cast<int>(run);
}

// Writes one line of tab-separated fields: run, tool, exit code, serial, current folder, PATH,
// then the arguments. The arguments come last because their number varies. Texts are escaped, so a
// tab or line feed within them cannot break the layout.
void DeviceFolder::AppendJournal(int run, const std::string& tool, std::int64_t exitCode, const std::string& serial,
                                 const std::vector<std::string>& args) const {
    // If the current folder cannot be found its field stays empty, and the entry is still written.
    std::error_code ec;
    const auto cwd = fs::current_path(ec);
    std::string line = std::to_string(run) + "\t" + EscapeField(tool) + "\t" + std::to_string(exitCode) + "\t" +
                       EscapeField(serial) + "\t" + EscapeField(ec ? std::string() : PathToUtf8(cwd)) + "\t" +
                       EscapeField(GetEnv("PATH").value_or(""));
    for (const auto& arg : args) line += "\t" + EscapeField(arg);
    line += "\n";
    // The line is complete by now, so the lock is held only for the append.
    const auto lock = Lock();
    if (!AppendToFile(dir / "journal", line))
        throw std::runtime_error("cannot append to " + PathToUtf8(dir / "journal"));
}

std::vector<std::string> DeviceFolder::PollDevices() const {
    const auto lock = Lock();
    const auto script = ReadOptionalFile(dir / "polls");
    if (!script) {
        // Raised before the schedules are looked at, so the first run is poll 1 and a device with
        // appear-at 1 is in it.
        const auto poll = ReadCounter(dir / "devices.polls") + 1;
        WriteStateFile(dir / "devices.polls", std::to_string(poll) + "\n");
        std::vector<std::string> listed;
        for (const auto& serial : Serials()) {
            const auto schedule = readSchedule(deviceDir(serial));
            // A device whose time has come but which is marked unplugged is skipped before its
            // left-at is removed, so it still counts as having left.
            if (!schedule.PresentAt(poll) || Exists(deviceDir(serial) / "unplugged")) continue;
            // Plugged in again after leaving: it leaves again on its next reboot.
            if (schedule.leftAt) RemoveIfPresent(deviceDir(serial) / "left-at");
            listed.push_back(serial);
        }
        return listed;
    }
    const auto lines = SplitLines(*script);
    const auto consumed = ReadCounter(dir / "polls.next");
    WriteStateFile(dir / "polls.next", std::to_string(consumed + 1) + "\n");
    // Must come before the next line, where size() - 1 would wrap for an empty script.
    if (lines.empty()) return {};
    // Once the script is used up its last line repeats: with three lines, the fourth run has
    // consumed 3 and takes index 2.
    const auto& line = lines[static_cast<std::size_t>(std::min<std::uint64_t>(consumed, lines.size() - 1))];
    std::vector<std::string> serials;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        // A dash is a placeholder that lets a script line show that no device is listed.
        if (word != "-") serials.push_back(word);
    }
    return serials;
}

void DeviceFolder::NoteReboot(const std::string& serial) const {
    const fs::path device = deviceDir(serial);
    // With a polls script the listing ignores schedules, so there is nothing to note.
    if (Exists(dir / "polls") || !Exists(device / "leave-on-reboot")) return;
    const auto lock = Lock();
    // Stores the count without raising it. With a count of 4 and return-after 1 the device is away
    // until run 5; with return-after 0 it is not seen to leave at all.
    WriteStateFile(device / "left-at", std::to_string(ReadCounter(dir / "devices.polls")) + "\n");
}

std::optional<UsbModel> DeviceFolder::Usb() const {
    const auto text = ReadOptionalFile(dir / "usb-model");
    if (!text) return std::nullopt;
    std::istringstream words(*text);
    std::string hold, form, extra;
    // Words that are missing leave their strings empty, and extra is there only to notice a third
    // one. An empty file thus fails on the missing number.
    words >> hold >> form >> extra;
    UsbModel model;
    const auto ms = ParseDecimal(hold);
    if (!ms || (!form.empty() && form != "old") || !extra.empty()) badFile(dir / "usb-model", "HOLD_MS [old]");
    model.holdMs = *ms;
    model.oldWaitingLine = form == "old";
    return model;
}

std::uint64_t DeviceFolder::TransferRate() const {
    std::optional<std::string> text;
    {
        // The lock covers just the read; parsing, and the error it may raise, happen after it is
        // released.
        const auto lock = Lock();
        text = ReadOptionalFile(dir / "transfer-rate");
    }
    // A missing file gives 0, and so does a blank one, because ParseTransferRate takes empty text
    // as 0.
    if (!text) return 0;
    const auto rate = ParseTransferRate(Trim(*text));
    if (!rate) badFile(dir / "transfer-rate", "bytes per second, such as 40M");
    return *rate;
}

namespace {

std::vector<std::string> splitTabs(const std::string& line) {
    // Starting with one field means even an empty line has a fields[0], and two tabs in a row keep
    // the empty field between them.
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == '\t') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// EXIT: a signed decimal within 32 bits; 0x and up to eight hexadecimal digits, a Windows exit code such as
// 0xC0000005, kept as its unsigned value; or "-", the command's own code (nothing in `code`).
bool parseFaultExit(const std::string& text, std::optional<std::int64_t>& code) {
    // Leaves code empty, which FindFault then accepts only together with an action.
    if (text == "-") return true;
    // A bare 0x is too short for this branch and fails as a decimal number below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const auto value = ParseHex(text.substr(2));
        // Limited to 32 bits but not turned negative: 0xC0000005 becomes 3221225477.
        if (!value || *value > 0xffffffffu) return false;
        code = static_cast<std::int64_t>(*value);
        return true;
    }
    const auto value = ParseSigned(text);
    if (!value || *value > INT32_MAX || *value < INT32_MIN) return false;
    code = *value;
    return true;
}

// DO: absent or empty, "run", "unplug", "kill", or "delete NAME" with a plain file name.
bool parseFaultAction(const std::string& text, FaultRule& rule) {
    const std::string deletePrefix = "delete ";
    // Keeps the action that the rule was created with.
    if (text.empty()) return true;
    if (text == "run") {
        rule.action = FaultRule::Action::Run;
        return true;
    }
    if (text == "unplug") {
        rule.action = FaultRule::Action::Unplug;
        return true;
    }
    if (text == "kill") {
        rule.action = FaultRule::Action::Kill;
        return true;
    }
    // The plain name stops a rule from reaching a file in another folder by way of a path.
    if (text.rfind(deletePrefix, 0) != 0 || !IsPlainName(text.substr(deletePrefix.size()))) return false;
    rule.action = FaultRule::Action::Delete;
    rule.deleteName = text.substr(deletePrefix.size());
    return true;
}

}  // namespace

// The first rule that matches wins, so special rules must stand above general ones. A malformed
// line sets error and gives nullopt, so callers have to look at error to tell this from no match.
// Lines after a match are not checked.
std::optional<FaultRule> FindFault(const DeviceFolder& folder, int run, const std::string& commandText,
                                   std::string& error) {
    const auto rules = ReadOptionalFile(folder.dir / "faults");
    if (!rules) return std::nullopt;
    const auto lines = SplitLines(*rules);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        // Comments start with // because # already marks a run number in a selector.
        if (Trim(line).empty() || line.rfind("//", 0) == 0) continue;
        const auto fields = splitTabs(line);
        const std::string& selector = fields[0];
        std::optional<std::uint64_t> runNumber;
        // #12 selects run 12. Anything but digits after the # leaves runNumber empty, which makes
        // the line malformed instead of turning it into a pattern.
        if (!selector.empty() && selector[0] == '#') runNumber = ParseDecimal(selector.substr(1));
        FaultRule rule;
        // "-" asks for the command's own exit code, so it needs a DO that carries the command out.
        const bool wellFormed = fields.size() >= 2 && fields.size() <= 4 && !selector.empty() &&
                                (selector[0] != '#' || runNumber) && parseFaultExit(fields[1], rule.exitCode) &&
                                parseFaultAction(fields.size() > 3 ? fields[3] : "", rule) &&
                                (rule.exitCode || rule.action != FaultRule::Action::Replace);
        if (!wellFormed) {
            error = "bad fault rule on line " + std::to_string(i + 1) + " of " + PathToUtf8(folder.dir / "faults") +
                    " (want SELECTOR<TAB>EXIT<TAB>OUTPUT[<TAB>DO])";
            return std::nullopt;
        }
        const bool hit = runNumber ? *runNumber == static_cast<std::uint64_t>(run) : GlobMatch(selector, commandText);
        if (hit) {
            // Decoded only after the line is split, so an escaped tab in the output does not count
            // as a field separator. A rule without a third field has empty output.
            rule.output = DecodeEscapes(fields.size() > 2 ? fields[2] : "");
            return rule;
        }
    }
    return std::nullopt;
}

}  // namespace vdev
