// Shared expectations of the flow tests: the stage command lists as fastboot receives them, the device-changing
// commands of a run, and the NV partitions of a device.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

// The 24 stage commands as fastboot receives them, for a release folder (DOS form) and a slot letter.
std::vector<std::string> StageCommands(const std::string& release, const std::string& slot);

// The fastboot runs that change the device (flash, erase, set_active, reboot, oem other than the read-back's
// oem partition), each joined by single blanks, in order.
std::vector<std::string> DeviceChanges(const Sandbox& box);

// The NV partitions (of both layouts, and ap_nv_update excluded) that the device has, with their bytes.
std::map<std::string, std::string> ReadNV(const Sandbox& box, const std::string& serial);

// Whether a file named NAME.img under the working folder (at any depth: nv_unrestored, nv_backup) holds exactly
// these bytes.
bool KeptInWork(const Sandbox& box, const std::string& name, const std::string& bytes);
// The folders under work/nv_unrestored, sorted by name (their names sort by save time).
std::vector<std::string> UnrestoredFolders(const Sandbox& box);

// The log's "elapsed time: " line comes right before the final prompt.
bool ElapsedLineBeforePrompt(const RunResult& run);

// * and ? glob over a whole text.
bool GlobMatch(const std::string& pattern, const std::string& text);

// A list for failure messages, one element a line.
std::string Show(const std::vector<std::string>& list);

}  // namespace e2e
