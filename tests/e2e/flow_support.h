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

// Whether a fastboot run changes the device: flash, erase, set_active, reboot, and oem other than the read-back's
// oem partition (which only copies into the RAM window).
bool IsDeviceChange(const std::vector<std::string>& fastbootArgs);

// The fastboot runs that change the device, each joined by single blanks, in order.
std::vector<std::string> DeviceChanges(const Sandbox& box);

// One run of a flow, split from the journal into its parts, so that a test states a part instead of an offset.
// Fastboot runs read "ARG1 ARG2 ...", RAM dumps "qdump64 ARG1 ...". The stage, NV and finishing parts hold only
// the commands that change the device; the queries made among them are in laterQueries.
struct FlowParts {
    std::vector<std::string> queries;         // before anything is saved or changed: version, slot, layout
    std::vector<std::string> save;            // NV save: size queries, fetches, RAM-window copies and dumps
    std::vector<std::string> stage1, stage2;  // at most 12 each; a failed command ends its stage and the flow
    std::vector<std::string> slotB;           // the full flow's erase b_bl2
    std::vector<std::string> nv;      // the update's NV write-back (and NV update image); the full flow's NV reset
    std::vector<std::string> finish;  // update: wipe or slot switch and reboot; full flow: the closing list
    std::vector<std::string> laterQueries;
};
enum class Flow { Update, Full };
// The parts of the flow run recorded in the journal from entry `from` on (`devices` polls left out).
FlowParts SplitFlow(const Sandbox& box, Flow flow, std::size_t from = 0);

// The NV partitions (of both layouts, and ap_nv_update excluded) that the device has, with their bytes.
std::map<std::string, std::string> ReadNV(const Sandbox& box, const std::string& serial);

// Whether a file named NAME.img under the working folder (at any depth: nv_unrestored, nv_backup) holds exactly
// these bytes.
bool KeptInWork(const Sandbox& box, const std::string& name, const std::string& bytes);
// The folders under work/nv_unrestored, sorted by name (their names sort by save time).
std::vector<std::string> UnrestoredFolders(const Sandbox& box);
// Writes a kept folder of this device under work/nv_unrestored: the given bytes for every NV partition, a record
// saved at the given ISO 8601 time and complete. Returns its path.
std::string WriteKeptFolder(const Sandbox& box, const std::string& name, const std::string& saved,
                            const std::map<std::string, std::string>& nv);

// An update of the sandbox's release (update RELEASE).
RunResult Update(const Sandbox& box);
// Makes the partition table flash of device ZQ0001 move its NV partitions: after `flash pit` they read as zeros.
void MoveNVOnPitFlash(const Sandbox& box);
// The folder that a retry's "differs from the copy kept" line tells restore-nv to write back, or empty.
std::string FolderNamedForRestore(const RunResult& run);

// A restore-nv run with the arguments after the word.
RunResult RestoreNV(const Sandbox& box, const std::vector<std::string>& args);
// A kept folder work/nv_unrestored/NAME as the downloader writes it: the files (name and bytes) and, unless serial is
// empty, the record of their device, saved 2026-12-16T14:05:09+00:00.
std::string MakeKeptFolder(const Sandbox& box, const std::string& name, const std::string& serial,
                           const std::map<std::string, std::string>& files);

// The log's "elapsed time: " line comes right before the RESULT line and the final prompt.
bool ElapsedLineBeforePrompt(const RunResult& run);
// The same for an unattended run, which has no final prompt: "elapsed time: " right before the RESULT line.
bool ElapsedLineBeforeResult(const RunResult& run);

// * and ? glob over a whole text.
bool GlobMatch(const std::string& pattern, const std::string& text);

// The lists one after another.
std::vector<std::string> Concat(const std::vector<std::vector<std::string>>& parts);

// A list for failure messages, one element a line.
std::string Show(const std::vector<std::string>& list);

// Expects each line in the run's output, each after the one before it.
void ExpectLinesInOrder(const RunResult& run, const std::vector<std::string>& lines);

}  // namespace e2e
