// Lexical rules of Windows paths on UTF-8 text: drive letters, UNC \\host\share roots, "." and "..", repeated and
// mixed separators. Both "\" and "/" are separators on input; results use "\". Pure code.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The volume part: "C:" for "C:\x", "\\host\share" for "\\host\share\x", empty otherwise.
std::string PathVolume(std::string_view path);

// Shortest equivalent path: repeated separators collapsed, "." removed, ".." resolved against the element before it
// (".." at a root is dropped; leading ".." of a relative path stays), "/" turned into "\", no trailing separator
// except at a root. An empty path cleans to ".".
std::string PathClean(std::string_view path);

// Joins the non-empty elements with "\" and cleans the result; empty when both are empty. After a bare drive ("C:")
// no separator is added ("C:" + "x" is "C:x"), and b's leading separators are dropped after a trailing one in a, so
// that "\" + "\host\share" stays a rooted path instead of becoming a UNC one.
std::string PathJoin(std::string_view a, std::string_view b);

// Everything up to the last separator, cleaned ("." when there is no separator; a root keeps its separator).
std::string PathDir(std::string_view path);

// The text after the last separator or after the drive colon (trailing separators removed first).
std::string PathBase(std::string_view path);

// True for "C:\x" or "C:/x" and for UNC paths; "C:x" and "\x" are not absolute.
bool PathIsAbs(std::string_view path);

}  // namespace platform
