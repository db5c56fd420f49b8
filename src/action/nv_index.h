// This computer's index of kept NV data: a folder of small records, one per kept folder (nv_index_rules.h), shared
// by every run of every user on the computer: by default ProgramData\zq_downloader\kept-nv, created writable for
// every user, or the folder named by ZQ_KEPT_NV_INDEX. A record is written aside and renamed over the old one, so it
// is never torn; each kept folder has its own record, and only a run that holds the lock of the folder's working
// folder writes it, so two runs never write one file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "action/nv_kept_rules.h"
#include "platform/error.h"

namespace action {

using platform::Error;

// The environment variable that names the index folder (a full path) in place of the default.
extern const char* const KeptNVIndexVariable;

// The index folder, absolute.
[[nodiscard]] Error KeptNVIndexDir(std::string* dir);

// Records a kept folder (relative to the working folder, or absolute) in the index, unsettled or settled, with the
// serial its origin record names (or its name, without one). A failure is logged ("... is not in this computer's
// index ...: a run in another folder does not see it"): the folder itself is kept all the same.
void RegisterKeptFolder(const std::string& folder, bool settled);
// The same, returning the failure.
[[nodiscard]] Error WriteIndexRecord(const std::string& folder, bool settled);

// Looks the device (by each of its serials) up in the index before a run writes anything: a copy of its NV data that
// waits in another working folder of this computer is named with its restore-nv command, and the run must stop; so
// must it when kept data the index names cannot be read, or the index itself cannot be read or written. Records of
// data that waited in folders that are gone are reported. The working folder's own kept folders are left to its own
// rules, and their records are brought in line with them first (a folder kept before it had a record, or whose record
// could not be written). workDir: the working folder, absolute; empty for the current folder. Returns the line that
// stops the run.
// restoring: the folder that restore-nv writes back (then only copies that wait to go back before it stop it).
[[nodiscard]] Error CheckKeptElsewhere(const std::vector<std::string>& serials, const std::string& workDir,
                                       const std::optional<KeptFolder>& restoring = std::nullopt);

}  // namespace action
