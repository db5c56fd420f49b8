// The four device-side tool stand-ins. Each run reserves a run number, applies the fault rules, does its command
// against the addressed device folder and appends one journal line.
#pragma once

#include <string>
#include <vector>

namespace vdev {

// `tool` is "fastboot", "qdump64", "adb" or "mke2fs"; `args` are the arguments after the program name.
int RunTool(const std::string& tool, const std::vector<std::string>& args);

}  // namespace vdev
