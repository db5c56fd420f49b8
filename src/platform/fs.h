// File system access on the wide-character API; every path is UTF-8 text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "datetime.h"
#include "error.h"

namespace platform {

struct FileStatus {
    enum class State { Present, NotExist, Failed };
    State state = State::NotExist;
    bool isDir = false;
    bool isRegular = false;  // present, not a folder, not a device
    bool isReparse = false;  // a symbolic link or junction (never followed by the query)
    std::uint64_t size = 0;
    DateTime modified;  // last write, local time
    std::string error;  // for Failed: why the query failed

    bool exists() const { return state != State::NotExist; }  // "status query does not report not-existing"
};

// Status of a path. NotExist covers a missing file, a missing folder on the way and an unreachable network path;
// any other failure (access denied, say) is Failed.
[[nodiscard]] FileStatus Stat(const std::string& path);

[[nodiscard]] Error RemoveFile(const std::string& path);
// Removes a file if something of that name exists; an error only when it exists and cannot be removed.
[[nodiscard]] Error RemoveIfExists(const std::string& path);

// Removes a folder and everything in it. A symbolic link or junction inside (or the path itself) is removed as a
// link; what it points to is never entered.
[[nodiscard]] Error RemoveTree(const std::string& path);

// Creates a folder and any missing parents; an existing folder is not an error.
[[nodiscard]] Error MakeDirs(const std::string& path);
// The same for a folder that every user of the computer writes to (one shared by the runs of all users): each folder
// it creates grants modify to the built-in Users group, inherited by everything made inside it.
[[nodiscard]] Error MakeDirsForEveryUser(const std::string& path);

// The entries of a folder ("." and ".." left out), in the order the system lists them. Links are not followed.
struct DirEntry {
    std::string name;
    bool isDir = false;
    bool isReparse = false;
    bool isRegular = false;
};
[[nodiscard]] Error ListDir(const std::string& path, std::vector<DirEntry>* entries);

// Creates one folder that must not exist yet; *existed tells a name already taken from other failures.
[[nodiscard]] Error MakeNewDir(const std::string& path, bool* existed);

// Renames, replacing an existing target file.
[[nodiscard]] Error Rename(const std::string& from, const std::string& to);
// Renames to a name that must not exist yet.
[[nodiscard]] Error RenameNoReplace(const std::string& from, const std::string& to);

// Copies a file to a name that must not exist yet, and flushes the copy to the disk before returning.
[[nodiscard]] Error CopyNewFile(const std::string& from, const std::string& to);

// Writes a whole file (replacing one of that name) with write-through, flushed before returning.
[[nodiscard]] Error WriteWholeFileDurable(const std::string& path, const std::string& bytes);

// What opening an image for reading found: links are followed, and a file is only Readable when it is a regular
// file with at least one byte that could be read.
enum class Readability { Readable, Missing, NotAFile, Empty, Unreadable };
[[nodiscard]] Readability CheckReadable(const std::string& path);

// Takes an exclusive lock on the file (created when missing) for the rest of the process: the system releases it
// when the process ends, however it ends. *busy tells a lock held by another process from other failures.
[[nodiscard]] Error HoldExclusiveLock(const std::string& path, bool* busy);
// Whether another process holds the lock that HoldExclusiveLock takes on the file, told without taking it: a missing
// file is free (the holder's file goes with its process), and a file that can be opened while it exists has no
// holder. The file is opened only for that instant, and only when it is there.
[[nodiscard]] Error LockHeldElsewhere(const std::string& path, bool* held);

// Reads a whole file. A file larger than maxBytes is an error and nothing is kept.
[[nodiscard]] Error ReadWholeFile(const std::string& path, std::uint64_t maxBytes, std::string* out);
// Reads a whole file that may be absent: *present is false (and no error) when there is none; a name that cannot be
// looked at or is a folder is an error ("PATH: why"), as is anything ReadWholeFile refuses.
[[nodiscard]] Error ReadFileIfPresent(const std::string& path, std::uint64_t maxBytes, std::string* out, bool* present);

// A file opened for reading in pieces; size is its size when it was opened. Close it on every path.
struct ReadHandle {
    void* handle = nullptr;
    std::uint64_t size = 0;
};
[[nodiscard]] Error OpenForReading(const std::string& path, ReadHandle* file);
// Reads up to capacity bytes; *got is 0 at the end of the file.
[[nodiscard]] Error ReadSome(ReadHandle& file, char* buffer, std::size_t capacity, std::size_t* got);
[[nodiscard]] Error CloseReading(ReadHandle& file);

// Reads a text file a piece at a time and gives each line to onLine, as FileLines splits a text (a leading UTF-8 byte
// order mark dropped, lines end at LF, a CR before it dropped, a last line without a line end counts), so that a file
// of any size is read in little memory. A line longer than maxLineBytes is passed over whole.
[[nodiscard]] Error ReadFileLines(const std::string& path, std::size_t maxLineBytes,
                                  const std::function<void(std::string_view line)>& onLine);

// Compares two files byte for byte; *equal is false when their sizes or any byte differ. An error when either
// cannot be read.
[[nodiscard]] Error CompareFiles(const std::string& a, const std::string& b, bool* equal);

// A file opened for appending with write-through, created when missing. Plain handle value; Close it on every path.
struct AppendFile {
    void* handle = nullptr;
};
[[nodiscard]] Error OpenAppendWriteThrough(const std::string& path, AppendFile* file);
// Writes all bytes; *written receives how many were accepted.
[[nodiscard]] Error WriteAll(AppendFile& file, const char* data, std::size_t size, std::size_t* written);
[[nodiscard]] Error FlushFile(AppendFile& file);
[[nodiscard]] Error CloseFile(AppendFile& file);

// The bytes free on the disk that holds the folder, as far as this process may use them (a user's disk quota
// counts).
[[nodiscard]] Error FreeDiskSpace(const std::string& folder, std::uint64_t* freeBytes);

// The current folder, absolute, or an error.
[[nodiscard]] Error CurrentDir(std::string* out);

// GetFullPathNameW of the path, then PathClean.
[[nodiscard]] Error AbsPath(const std::string& path, std::string* out);

}  // namespace platform
