// Fault rules: the device folder's file `faults`, read afresh by every run.
#include "fault_rules.h"

#include <algorithm>

#include "host_io.h"
#include "text_files.h"

namespace vdev {
namespace {

// Decodes \r \n \t \\ in a fault rule's output; any other backslash stays as it is.
std::string decodeEscapes(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == 'r' || next == 'n' || next == 't' || next == '\\') {
                out += next == 'r' ? '\r' : next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Length of the UTF-8 character starting at text[i] (1 for a stray byte).
std::size_t charLength(const std::string& text, std::size_t i) {
    std::size_t n = 1;
    while (i + n < text.size() && isContinuationByte(text[i + n])) ++n;
    return n;
}

// Glob match of the whole text: * any run of characters, ? exactly one (UTF-8) character.
bool globMatch(const std::string& pattern, const std::string& text) {
    // Iterative matcher with one backtrack point: the most recent '*' and the text position it currently covers up to.
    std::size_t p = 0, t = 0;
    std::size_t starP = std::string::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            t += charLength(text, t);
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            starT += charLength(text, starT);
            t = starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::vector<std::string> splitTabs(const std::string& line) {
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
    if (text == "-") return true;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const auto value = ParseHex(text.substr(2));
        if (!value || *value > 0xffffffffu) return false;
        code = static_cast<std::int64_t>(*value);
        return true;
    }
    const auto value = ParseSigned(text);
    if (!value || *value > INT32_MAX || *value < INT32_MIN) return false;
    code = *value;
    return true;
}

// DO: absent or empty, "run", "unplug", "kill", "delete NAME" with a plain file name, "repeat N" with N at least 1,
// or "sleep MS".
bool parseFaultAction(const std::string& text, FaultRule& rule) {
    const std::string deletePrefix = "delete ";
    const std::string repeatPrefix = "repeat ";
    const std::string sleepPrefix = "sleep ";
    if (text.empty()) return true;
    if (text.rfind(repeatPrefix, 0) == 0) {
        const auto times = ParseDecimal(text.substr(repeatPrefix.size()));
        if (!times || *times == 0) return false;
        rule.action = FaultRule::Action::Repeat;
        rule.times = *times;
        return true;
    }
    if (text.rfind(sleepPrefix, 0) == 0) {
        const auto ms = ParseDecimal(text.substr(sleepPrefix.size()));
        if (!ms) return false;
        rule.action = FaultRule::Action::Sleep;
        rule.sleepMs = *ms;
        return true;
    }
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
    if (text.rfind(deletePrefix, 0) != 0 || !IsPlainName(text.substr(deletePrefix.size()))) return false;
    rule.action = FaultRule::Action::Delete;
    rule.deleteName = text.substr(deletePrefix.size());
    return true;
}

}  // namespace

void WriteFaultOutput(const FaultRule& rule) {
    if (rule.action != FaultRule::Action::Repeat || rule.output.empty()) {
        WriteErr(rule.output);
        return;
    }
    // About 64 KiB per write, so that megabytes of output take a few hundred writes.
    const std::uint64_t perPiece = std::max<std::uint64_t>(1, 65536 / rule.output.size());
    std::string piece;
    for (std::uint64_t i = 0; i < std::min(perPiece, rule.times); ++i) piece += rule.output;
    for (std::uint64_t left = rule.times; left > 0;) {
        const std::uint64_t now = std::min(perPiece, left);
        WriteErr(now == perPiece ? piece : piece.substr(0, now * rule.output.size()));
        left -= now;
    }
}

std::optional<FaultRule> FindFault(const DeviceFolder& folder, int run, const std::string& commandText,
                                   std::string& error) {
    const auto rules = ReadOptionalFile(folder.dir / "faults");
    if (!rules) return std::nullopt;
    const auto lines = SplitLines(*rules);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        if (Trim(line).empty() || line.rfind("//", 0) == 0) continue;
        const auto fields = splitTabs(line);
        const std::string& selector = fields[0];
        std::optional<std::uint64_t> runNumber;
        if (!selector.empty() && selector[0] == '#') runNumber = ParseDecimal(selector.substr(1));
        FaultRule rule;
        // "-" asks for the command's own exit code, so it needs a DO that carries the command out.
        const bool wellFormed =
            fields.size() >= 2 && fields.size() <= 4 && !selector.empty() && (selector[0] != '#' || runNumber) &&
            parseFaultExit(fields[1], rule.exitCode) && parseFaultAction(fields.size() > 3 ? fields[3] : "", rule) &&
            (rule.exitCode || (rule.action != FaultRule::Action::Replace && rule.action != FaultRule::Action::Repeat));
        if (!wellFormed) {
            error = "bad fault rule on line " + std::to_string(i + 1) + " of " + PathToUtf8(folder.dir / "faults") +
                    " (want SELECTOR<TAB>EXIT<TAB>OUTPUT[<TAB>DO])";
            return std::nullopt;
        }
        const bool hit = runNumber ? *runNumber == static_cast<std::uint64_t>(run) : globMatch(selector, commandText);
        if (hit) {
            rule.output = decodeEscapes(fields.size() > 2 ? fields[2] : "");
            return rule;
        }
    }
    return std::nullopt;
}

}  // namespace vdev
