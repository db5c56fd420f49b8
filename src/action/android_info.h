// The release's requirements file android-info.txt: which devices the release is meant for, as the release engineer
// states it, and how a device's getvar answers are judged against it. Pure code: no file is read and no tool runs
// here, so every rule is unit-tested on any host.
//
//   # comment
//   require board=ZQ100|ZQ101           getvar product must give one of the values
//   require version-bootloader=0.9*     a value ending in "*" matches every value that begins with the rest
//   reject NAME=V1|V2                   the device must not give one of the values
//   require partition-exists=modem_b    getvar partition-size:modem_b must not be refused
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace action {

using platform::Error;

// The file's name, in the release folder beside images/.
extern const char* const AndroidInfoFile;

struct Requirement {
    enum class Kind { Require, Reject, PartitionExists };
    Kind kind = Kind::Require;
    std::string name;                 // as written ("board", "version-bootloader"); the partition for PartitionExists
    std::vector<std::string> values;  // accepted (Require) or refused (Reject) values, trimmed; empty otherwise
    int line = 0;                     // its line in the file, from 1
};

struct AndroidInfo {
    std::vector<Requirement> requirements;  // in file order
    std::vector<std::string> errors;        // "android-info.txt line N: ...", one per line that is not understood
};

// Reads the file's text. Lines end in LF or CR LF; blank lines and lines whose first non-blank character is "#" are
// skipped; a UTF-8 byte order mark at the start is not part of the first line. Every other line must be
// "require NAME=V1|V2|...", "reject NAME=V1|V2|..." or "require partition-exists=P". A line holding a control
// character other than TAB (a CR that does not end the line, a NUL), comment or not, is an error of the file.
AndroidInfo ParseAndroidInfo(std::string_view text);

// The getvar variable that answers a requirement: "product" for board (as the host tool asks it),
// "partition-size:P" for partition-exists, the name itself otherwise.
std::string RequirementVariable(const Requirement& requirement);

// What a device said to "getvar VARIABLE".
struct VariableAnswer {
    enum class Kind {
        Value,    // a line "VARIABLE: VALUE"; text is the value, trimmed
        Refused,  // the device refused the query; text is its words ("'GetVar Variable Not found'")
        Failed,   // the tool run failed or gave no reply for the variable; text says how
    };
    Kind kind = Kind::Failed;
    std::string text;
};
// Reads the tool's output of "getvar VARIABLE" (lines before the reply, such as the host tool's waiting line, are
// passed over). runError: the run's error, absent when it exited 0. A refusal in the output is the device's answer
// whatever the exit code.
VariableAnswer ParseVariableAnswer(const std::string& output, const std::string& variable, const Error& runError);

// How a device stands against one requirement.
struct RequirementVerdict {
    bool met = false;
    bool answered = true;  // false: the query failed, so the device's fit is not known
    std::string why;       // when not met: "requires board ZQ100|ZQ101, the device says ZQ200"
};
RequirementVerdict JudgeRequirement(const Requirement& requirement, const VariableAnswer& answer);

}  // namespace action
