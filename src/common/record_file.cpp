/*
 * Keeps the run record on disk under one header. OpenRecordFile compares the start of an existing
 * file with RecordHeader, moves a file that differs out of the way and hands back the append
 * handle that AppendRecord needs for its line. FillHostAndRelease sets the host and release fields
 * of a record before its line is built, taking the digest from ReleaseDigest.
 */
#include "common/record_file.h"

#include "platform/hash.h"
#include "platform/system.h"
#include "platform/winpath.h"

namespace common {

using platform::Error;

const char* const RecordFileName = "runs.csv";

namespace {

// Up to size bytes from the start of the file.
Error firstBytes(const std::string& path, std::size_t size, std::string* out) {
    platform::ReadHandle file;
    if (Error err = platform::OpenForReading(path, &file)) return err;
    out->assign(size, '\0');
    std::size_t have = 0;
    Error err;
    // One read may return fewer bytes than asked for, so reading goes on until size bytes are in,
    // a read fails or a read gives none at the end of the file.
    while (have < size) {
        std::size_t got = 0;
        err = platform::ReadSome(file, &(*out)[have], size - have, &got);
        if (err || got == 0) break;
        have += got;
    }
    // Cuts off the zero padding, so a file shorter than the header cannot compare equal to it.
    out->resize(have);
    platform::IgnoreResult(platform::CloseReading(file), "a read handle: nothing was written through it");
    return err;
}

// The release's checksum file, whose digest names the release in every record.
const char* const releaseSums = "SHA256SUMS";

}  // namespace

Error OpenRecordFile(const std::string& path, platform::AppendFile* file, std::string* aside) {
    aside->clear();
    const std::string header = RecordHeader();
    platform::FileStatus status = platform::Stat(path);
    if (status.state == platform::FileStatus::State::Failed) return "the run record " + path + ": " + status.error;
    if (status.exists() && status.size > 0) {
        std::string head;
        if (Error err = firstBytes(path, header.size(), &head)) return "the run record " + path + ": " + *err;
        if (head != header) {
            const std::string target =
                platform::PathJoin(platform::PathDir(path), AsideRecordName(platform::LocalDateTime()));
            if (Error err = platform::RenameNoReplace(path, target)) {
                return "the run record " + path + " has other columns and cannot be renamed aside: " + *err;
            }
            *aside = target;
            // The old status describes the file just renamed; with it, fresh would be false and
            // the new file would get no header.
            status = platform::Stat(path);
        }
    }
    const bool fresh = !status.exists() || status.size == 0;
    if (Error err = platform::OpenAppendWriteThrough(path, file)) return err;
    if (!fresh) return std::nullopt;
    std::size_t written = 0;
    if (Error err = platform::WriteAll(*file, header.data(), header.size(), &written)) return err;
    return platform::FlushFile(*file);
}

Error AppendRecord(platform::AppendFile& file, const RunRecord& record) {
    const std::string line = RecordLine(record);
    std::size_t written = 0;
    if (Error err = platform::WriteAll(file, line.data(), line.size(), &written)) return err;
    return platform::FlushFile(file);
}

std::string ReleaseDigest(const std::string& imagesDir) {
    const std::string sums = platform::PathJoin(imagesDir, releaseSums);
    std::string digest;
    // A missing file and a failed hash both give an empty string, so a caller cannot tell them
    // apart.
    if (!platform::Stat(sums).exists() || platform::Sha256File(sums, &digest)) return std::string();
    return digest;
}

void FillHostAndRelease(RunRecord* record, const std::string& imagesDir) {
    record->host = platform::ComputerName();
    record->releaseDigest = ReleaseDigest(imagesDir);
}

}  // namespace common
