// Text and file helpers of the virtual device: parsing and trimming of the small text its files hold, the journal's
// field escape, plain names, small files whose I/O errors throw, and big files streamed with a fixed buffer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace vdev {

namespace fs = std::filesystem;

constexpr std::size_t kCopyBuffer = 1024 * 1024;

// ---- text ----

// Escapes backslash, tab, newline and carriage return as \\ \t \n \r (the journal field form).
std::string EscapeField(const std::string& text);
// Strict decimal / hexadecimal parsing of a whole string into 64 bits; nothing on any other character or overflow.
std::optional<std::uint64_t> ParseDecimal(const std::string& text);
std::optional<std::uint64_t> ParseHex(const std::string& text);
// Strict decimal with an optional leading '-' or '+', within 64 bits signed.
std::optional<std::int64_t> ParseSigned(const std::string& text);
// Bytes per second: decimal, optionally followed by K (1000) or M (1000000), either case; empty text is 0 (off).
std::optional<std::uint64_t> ParseTransferRate(const std::string& text);
std::string Trim(const std::string& text);
std::vector<std::string> SplitLines(const std::string& text);

// Serials and partition names are plain file names inside their folder; a name that could leave that folder (empty,
// "." or "..", a path separator or a drive colon) names nothing.
bool IsPlainName(const std::string& name);

// ---- small files ----

// Every function here that throws throws std::runtime_error naming the file and the host's reason; a tool run turns
// it into "TOOL: error: REASON" and exit code 1, so that an I/O error of the device folder is never taken for a
// missing file, an empty one or the old state.

// What the path names: file_type::not_found when it is absent (or a folder on its way is, or the host cannot form
// the name). Throws when the host cannot tell, such as for a folder that cannot be read.
fs::file_type TypeOf(const fs::path& path);
bool Exists(const fs::path& path);
// The size of a regular file; nothing when the path is absent or names something else. Throws when it cannot be had.
std::optional<std::uint64_t> RegularFileSize(const fs::path& path);
// The content of a file that may be absent: nothing when it is. Throws when it is there and cannot be read.
std::optional<std::string> ReadOptionalFile(const fs::path& path);
// False on any error; errno tells why.
bool WriteWholeFile(const fs::path& path, const std::string& bytes);
// WriteWholeFile for a file the device's state depends on: throws when it cannot be written, so that the tool run
// fails with the reason instead of going on with the old state.
void WriteStateFile(const fs::path& path, const std::string& bytes);
// Removes the file when it is there (absent: nothing to do). Throws when it is there and cannot be removed.
void RemoveIfPresent(const fs::path& path);
// A decimal counter file; a missing file counts as 0. Throws when it is there and cannot be read or holds no decimal
// number: a counter read as 0 would repeat run numbers and polls.
std::uint64_t ReadCounter(const fs::path& path);
// Throws "cannot VERB PATH: REASON", the reason from the errno value `error` (left out when it is 0).
[[noreturn]] void ThrowCannot(const std::string& verb, const fs::path& path, int error);

// ---- big files, streamed with a buffer of kCopyBuffer bytes ----

// Copies `size` bytes from `in` (from its current position) to `out`. False on any error or short input.
bool CopyBytes(std::istream& in, std::ostream& out, std::uint64_t size);
bool WriteZeros(std::ostream& out, std::uint64_t size);
// Whether the file holds prefix's bytes followed only by zero bytes (an empty prefix path: zero bytes only), and
// whether two files hold the same bytes. The reason of a mismatch goes to `why`.
bool HoldsPrefixThenZeros(const fs::path& file, const fs::path& prefix, std::string& why);
bool SameBytes(const fs::path& a, const fs::path& b, std::string& why);

}  // namespace vdev
