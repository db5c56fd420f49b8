// Fault rules: the device folder's file `faults`, one rule per line, that makes chosen tool runs fail, lie or do
// something more (see vdev/README.md, Fault rules).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "device_folder.h"

namespace vdev {

struct FaultRule {
    enum class Action { Replace, Repeat, Run, Delete, Unplug, Kill, Sleep };
    // Nothing: "-", the run ends with the command's own exit code (only with an action that carries the command out).
    std::optional<std::int64_t> exitCode;
    std::string output;  // decoded
    // Replace: OUTPUT and EXIT stand in for the command. Repeat: the same with OUTPUT written `times` times. Run: the
    // command, then OUTPUT. Delete: deleteName is removed from the current folder, then OUTPUT, then the command.
    // Unplug: the run's device is unplugged for good (its device file "unplugged"), then OUTPUT, then the command,
    // which finds no device. Kill: the command, then the program that started the run is ended at once (a killed
    // window), then OUTPUT. Sleep: OUTPUT, then a pause of sleepMs milliseconds (a tool that hangs), then the command.
    Action action = Action::Replace;
    std::string deleteName;
    std::uint64_t times = 1;
    std::uint64_t sleepMs = 0;
};

// Writes the rule's OUTPUT to standard error, `times` times for Repeat (in large pieces), once otherwise.
void WriteFaultOutput(const FaultRule& rule);

// The first fault rule matching this run, if any. A malformed faults file sets `error` and returns nothing; one that
// cannot be read throws std::runtime_error.
std::optional<FaultRule> FindFault(const DeviceFolder& folder, int run, const std::string& commandText,
                                   std::string& error);

}  // namespace vdev
