// The run record file: opened for appending under the current header (a file that begins with another header is
// renamed aside first, so that no line is ever appended under columns it does not have), and one line appended.
#pragma once

#include <string>

#include "common/run_record.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace common {

// The run record's file name: in a working folder for its runs, in the station's folder for the station's.
extern const char* const RecordFileName;

// Opens path for appending, writing the header into a new or empty file. A file whose first line is not the current
// header is renamed to AsideRecordName(now) beside it, and *aside receives that path (else it is cleared).
[[nodiscard]] platform::Error OpenRecordFile(const std::string& path, platform::AppendFile* file, std::string* aside);

// Appends the record's line and flushes it through.
[[nodiscard]] platform::Error AppendRecord(platform::AppendFile& file, const RunRecord& record);

// The SHA-256 of the release's SHA256SUMS, which names the release in the record and the events; empty without one.
std::string ReleaseDigest(const std::string& imagesDir);

// The fields every record of this host and release shares: the computer's name and the digest of the release's
// SHA256SUMS (empty without one).
void FillHostAndRelease(RunRecord* record, const std::string& imagesDir);

}  // namespace common
