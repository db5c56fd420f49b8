// File system access on the wide-character API; every path is UTF-8 text.
#pragma once

#include <cstdint>
#include <string>

#include "error.h"

namespace platform {

struct FileStatus {
    enum class State { Present, NotExist, Failed };
    State state = State::NotExist;
    bool isDir = false;
    bool isRegular = false;  // present, not a folder, not a device
    bool isReparse = false;  // a symbolic link or junction (never followed by the query)
    std::uint64_t size = 0;
    std::string error;  // for Failed: why the query failed

    bool exists() const { return state != State::NotExist; }  // "status query does not report not-existing"
};

// Status of a path. NotExist covers a missing file, a missing folder on the way and an unreachable network path;
// any other failure (access denied, say) is Failed.
FileStatus Stat(const std::string& path);

Error RemoveFile(const std::string& path);

// Removes a folder and everything in it. A symbolic link or junction inside (or the path itself) is removed as a
// link; what it points to is never entered.
Error RemoveTree(const std::string& path);

// Creates a folder and any missing parents; an existing folder is not an error.
Error MakeDirs(const std::string& path);

// Renames, replacing an existing target file.
Error Rename(const std::string& from, const std::string& to);

// Reads a whole file. A file larger than maxBytes is an error and nothing is kept.
Error ReadWholeFile(const std::string& path, std::uint64_t maxBytes, std::string* out);

// A file opened for reading in pieces; size is its size when it was opened. Close it on every path.
struct ReadHandle {
    void* handle = nullptr;
    std::uint64_t size = 0;
};
Error OpenForReading(const std::string& path, ReadHandle* file);
// Reads up to capacity bytes; *got is 0 at the end of the file.
Error ReadSome(ReadHandle& file, char* buffer, std::size_t capacity, std::size_t* got);
Error CloseReading(ReadHandle& file);

// A file opened for appending with write-through, created when missing. Plain handle value; Close it on every path.
struct AppendFile {
    void* handle = nullptr;
};
Error OpenAppendWriteThrough(const std::string& path, AppendFile* file);
// Writes all bytes; *written receives how many were accepted.
Error WriteAll(AppendFile& file, const char* data, std::size_t size, std::size_t* written);
Error FlushFile(AppendFile& file);
Error CloseFile(AppendFile& file);

// The current folder, absolute, or an error.
Error CurrentDir(std::string* out);

// GetFullPathNameW of the path, then PathClean.
Error AbsPath(const std::string& path, std::string* out);

}  // namespace platform
