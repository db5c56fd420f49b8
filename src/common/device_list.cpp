/*
 * Picks serials, waiting lines and refusals out of the text fastboot prints, and judges the
 * serials themselves. RefusalIn looks at one line alone; RefusalReader builds on it and carries an
 * unclosed refusal over to the following lines, and RefusalInOutput runs a fresh reader over a
 * whole output to choose one refusal. The reader's open text is the only state kept between calls,
 * so its lines must arrive in order. The other functions depend on their arguments alone.
 */
#include "common/device_list.h"

#include "common/outcome.h"
#include "platform/text.h"

namespace common {

namespace {

bool isUsableDeviceLine(const std::string& line) {
    return platform::Contains(line, "fastboot") && !platform::Contains(line, "????????????");
}

}  // namespace

std::vector<std::string> UsableDeviceSerials(const std::string& output) {
    std::vector<std::string> serials;
    for (const std::string& line : platform::Split(output, "\n")) {
        // "ABC123\tfastboot" gives "ABC123". With neither tab nor blank, find_first_of gives npos
        // and substr keeps the whole line.
        if (isUsableDeviceLine(line)) serials.push_back(line.substr(0, line.find_first_of("\t ")));
    }
    return serials;
}

bool IsWaitingLine(std::string_view line) {
    return platform::HasPrefix(line, "< waiting for ") && platform::HasSuffix(line, ">");
}

bool EndsWaiting(std::string_view output) {
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.remove_suffix(1);
    // A carriage return starts a new line here as a line feed does, so text redrawn on the same
    // console line is judged by its last version.
    std::size_t start = output.find_last_of("\r\n");
    return IsWaitingLine(start == std::string_view::npos ? output : output.substr(start + 1));
}

std::vector<std::string> Only(const std::vector<std::string>& serials, const std::string& serial) {
    std::vector<std::string> matching;
    for (const std::string& s : serials) {
        if (s == serial) matching.push_back(s);
    }
    return matching;
}

bool IsFileNameSafe(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

std::string SerialFolderName(std::string_view serial) {
    if (serial.empty()) return "unknown-device";
    std::string name;
    // The cut to 64 comes first, so the trailing dot is looked for in what is kept. Different
    // serials can share a name: "a:b" and "a/b" both give "a_b".
    for (char c : serial.substr(0, 64)) {
        name.push_back(IsFileNameSafe(c) ? c : '_');
    }
    // Windows drops trailing dots from a name and reserves the device names in every folder.
    if (name.back() == '.') name.back() = '_';
    std::string upper;
    // Only the part before the first dot is compared, in upper case: "con.1" is reserved too and
    // becomes "_con.1". With the added "_" a name can reach 65 characters.
    for (char c : name.substr(0, name.find('.'))) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
    const bool reserved = upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" ||
                          (upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
                           upper[3] >= '1' && upper[3] <= '9');
    return reserved ? "_" + name : name;
}

std::string RefusalIn(std::string_view line) {
    std::size_t at = line.find("FAILED (remote: ");
    if (at != std::string_view::npos) {
        // Skips the 8 characters of "FAILED (" and keeps "remote: ", by which RefusalInOutput
        // knows the device's words. The last parenthesis is taken as the closing one, so "FAILED
        // (remote: 'bad (x)')" gives "remote: 'bad (x)'".
        std::string_view rest = line.substr(at + 8);
        std::size_t close = rest.rfind(')');
        return std::string(close == std::string_view::npos ? rest : rest.substr(0, close));
    }
    const std::string_view hostError = HostToolErrorPrefix;
    if (platform::HasPrefix(line, hostError) && line != "fastboot: error: Command failed") return std::string(line);
    // A fault of the host's own side of the command (the USB link, the image file): its words without FAILED.
    at = line.find("FAILED (");
    if (at != std::string_view::npos) {
        std::string_view rest = line.substr(at + 8);
        const std::size_t close = rest.rfind(')');
        if (close != std::string_view::npos) rest = rest.substr(0, close);
        if (FindToolFault(rest)) return std::string(rest);
    }
    return std::string();
}

std::string RefusalReader::Line(std::string_view line) {
    if (!open_.empty()) {
        const std::size_t close = line.rfind(')');
        open_ += " / " + std::string(close == std::string_view::npos ? line : line.substr(0, close));
        // Copied before open_ is cleared, so the closing line still returns the whole text.
        // "FAILED (remote: 'a" and then "b')" return "remote: 'a" and "remote: 'a / b'".
        std::string said = open_;
        if (close != std::string_view::npos) open_.clear();
        return said;
    }
    std::string said = RefusalIn(line);
    const std::size_t at = line.find("FAILED (remote: ");
    if (at != std::string_view::npos && line.find(')', at) == std::string_view::npos) open_ = said;
    return said;
}

std::string RefusalInOutput(std::string_view output) {
    std::string said;
    RefusalReader reader;
    for (const std::string& raw : platform::Split(std::string(output), "\n")) {
        const std::string refusal = reader.Line(platform::TrimSpace(raw));
        // A text starting with "remote: " replaces whatever was found before, so a refusal spread
        // over lines ends in its longest form. A host error is taken only while nothing has been
        // found, and never displaces the device's words.
        if (!refusal.empty() && (said.empty() || platform::HasPrefix(refusal, "remote: "))) said = refusal;
    }
    return said;
}

bool IsPlaceholderSerial(std::string_view serial) {
    if (serial.empty()) return true;
    if (serial.find_first_not_of('0') == std::string_view::npos) return true;
    if (serial.find_first_not_of('?') == std::string_view::npos) return true;
    const std::string_view counting = "0123456789ABCDEF";
    if (serial.size() != counting.size()) return false;
    for (std::size_t i = 0; i < serial.size(); ++i) {
        // Folds only a to f to upper case, enough to match the counting pattern in either case.
        const char c = serial[i] >= 'a' && serial[i] <= 'f' ? static_cast<char>(serial[i] - 'a' + 'A') : serial[i];
        if (c != counting[i]) return false;
    }
    return true;
}

}  // namespace common
