#include "action/android_info.h"

#include "platform/text.h"

namespace action {

const char* const AndroidInfoFile = "android-info.txt";

namespace {

const char* const partitionExists = "partition-exists";

bool hasBlank(std::string_view text) {
    for (char c : text) {
        if (c == ' ' || c == '\t') return true;
    }
    return false;
}

// The first control character of a raw line (a byte below 0x20 other than TAB, or DEL), or -1. Such a byte is never
// part of a requirement: a CR that does not end a line (an editor's lone CR line end) or a NUL would otherwise hide
// the lines after it inside one line whose value never matches.
int controlCharacter(std::string_view line) {
    for (char c : line) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return byte;
    }
    return -1;
}

// One line's requirement; an error text (without the line number) when the line is not one.
std::string parseLine(const std::string& line, Requirement* out) {
    std::size_t cut = line.find_first_of(" \t");
    const std::string word = line.substr(0, cut);
    if (word != "require" && word != "reject") {
        return "not a require or reject line: " + line;
    }
    const std::string rest = cut == std::string::npos ? std::string() : platform::TrimSpace(line.substr(cut));
    const std::size_t equals = rest.find('=');
    if (equals == std::string::npos) return word + " needs NAME=VALUE: " + line;
    const std::string name = platform::TrimSpace(rest.substr(0, equals));
    if (name.empty() || hasBlank(name)) return word + " needs a variable name without blanks: " + line;
    std::vector<std::string> values;
    for (const std::string& value : platform::Split(rest.substr(equals + 1), "|")) {
        values.push_back(platform::TrimSpace(value));
        if (values.back().empty()) return "an empty value for " + name + ": " + line;
    }
    if (name == partitionExists) {
        if (word != "require") return "partition-exists is only required, never rejected: " + line;
        if (values.size() != 1 || hasBlank(values[0])) return "partition-exists takes one partition name: " + line;
        out->kind = Requirement::Kind::PartitionExists;
        out->name = values[0];
        return std::string();
    }
    out->kind = word == "require" ? Requirement::Kind::Require : Requirement::Kind::Reject;
    out->name = name;
    out->values = values;
    return std::string();
}

// "board ZQ100|ZQ101", "partition modem_b": the requirement in the operator's words.
std::string shown(const Requirement& r) {
    if (r.kind == Requirement::Kind::PartitionExists) return "partition " + r.name;
    return r.name + " " + platform::Join(r.values, "|");
}

}  // namespace

AndroidInfo ParseAndroidInfo(std::string_view text) {
    AndroidInfo info;
    int number = 0;
    for (std::string_view raw : platform::FileLines(text)) {
        const std::string line = platform::TrimSpace(raw);
        ++number;
        // The line itself is not shown: the character would reach the log as it is (a NUL ends a line there).
        if (const int control = controlCharacter(raw); control >= 0) {
            info.errors.push_back(
                platform::Format("%s line %d: a control character (0x%02X) in the line: the file "
                                 "must be plain text",
                                 AndroidInfoFile, number, static_cast<unsigned>(control)));
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        Requirement requirement;
        requirement.line = number;
        const std::string error = parseLine(line, &requirement);
        if (!error.empty()) {
            info.errors.push_back(platform::Format("%s line %d: %s", AndroidInfoFile, number, error.c_str()));
        } else {
            info.requirements.push_back(requirement);
        }
    }
    return info;
}

std::string RequirementVariable(const Requirement& requirement) {
    if (requirement.kind == Requirement::Kind::PartitionExists) return "partition-size:" + requirement.name;
    if (requirement.name == "board") return "product";
    return requirement.name;
}

VariableAnswer ParseVariableAnswer(const std::string& output, const std::string& variable, const Error& runError) {
    VariableAnswer answer;
    const std::string prefix = variable + ":";
    for (std::string_view raw : platform::FileLines(output)) {
        const std::string line = platform::TrimSpace(raw);
        const std::size_t failed = line.find("FAILED (remote: ");
        if (failed != std::string::npos) {
            std::string words = line.substr(failed + 16);
            if (!words.empty() && words.back() == ')') words.pop_back();
            answer.kind = VariableAnswer::Kind::Refused;
            answer.text = words;
            return answer;
        }
        if (platform::HasPrefix(line, prefix)) {
            answer.kind = VariableAnswer::Kind::Value;
            answer.text = platform::TrimSpace(line.substr(prefix.size()));
            return answer;
        }
    }
    answer.kind = VariableAnswer::Kind::Failed;
    answer.text = runError ? *runError : "no " + prefix + " line in the reply";
    return answer;
}

namespace {

// Whether the value is one of the values: equal byte for byte, or beginning with a value's text before its final
// "*".
bool valueMatches(const std::vector<std::string>& values, const std::string& value) {
    for (const std::string& v : values) {
        if (!v.empty() && v.back() == '*') {
            if (platform::HasPrefix(value, std::string_view(v).substr(0, v.size() - 1))) return true;
        } else if (v == value) {
            return true;
        }
    }
    return false;
}

}  // namespace

RequirementVerdict JudgeRequirement(const Requirement& requirement, const VariableAnswer& answer) {
    RequirementVerdict verdict;
    const std::string what =
        (requirement.kind == Requirement::Kind::Reject ? "rejects " : "requires ") + shown(requirement) + ", ";
    const std::string variable = RequirementVariable(requirement);
    switch (answer.kind) {
        case VariableAnswer::Kind::Failed:
            verdict.answered = false;
            verdict.why = what + "getvar " + variable + " failed: " + answer.text;
            return verdict;
        case VariableAnswer::Kind::Refused:
            verdict.why = what + "the device refused getvar " + variable + " (" + answer.text + ")";
            return verdict;
        case VariableAnswer::Kind::Value:
            break;
    }
    const std::string says = "the device says " + (answer.text.empty() ? std::string("nothing") : answer.text);
    switch (requirement.kind) {
        case Requirement::Kind::PartitionExists:
            verdict.met = true;
            break;
        case Requirement::Kind::Require:
            verdict.met = valueMatches(requirement.values, answer.text);
            break;
        case Requirement::Kind::Reject:
            verdict.met = !valueMatches(requirement.values, answer.text);
            break;
    }
    if (!verdict.met) verdict.why = what + says;
    return verdict;
}

}  // namespace action
