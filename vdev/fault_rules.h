// Fault rules: the device folder's file `faults`, one rule per line, that makes chosen tool runs fail, lie or do
// something more (see vdev/README.md, Fault rules).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "device_folder.h"

namespace vdev {

struct FaultRule {
    enum class Action { Replace, Run, Delete, Unplug, Kill };
    // Nothing: "-", the run ends with the command's own exit code (only with Run or Delete).
    std::optional<std::int64_t> exitCode;
    std::string output;  // decoded
    // Replace: OUTPUT and EXIT stand in for the command. Run: the command, then OUTPUT. Delete: deleteName is removed
    // from the current folder, then OUTPUT, then the command. Unplug: the run's device is unplugged for good (its
    // device file "unplugged"), then OUTPUT, then the command, which finds no device. Kill: the command, then the
    // program that started the run is ended at once (a killed window), then OUTPUT.
    Action action = Action::Replace;
    std::string deleteName;
};

// The first fault rule matching this run, if any. A malformed faults file sets `error` and returns nothing; one that
// cannot be read throws std::runtime_error.
std::optional<FaultRule> FindFault(const DeviceFolder& folder, int run, const std::string& commandText,
                                   std::string& error);

}  // namespace vdev
