// Byte-string helpers used throughout the product. Pure code: builds and is tested on any host.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

#if defined(__GNUC__) || defined(__clang__)
#define ZQ_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define ZQ_PRINTF(fmt_index, first_arg)
#endif

namespace platform {

// printf-style formatting into a std::string.
std::string Format(const char* fmt, ...) ZQ_PRINTF(1, 2);
// The same with the arguments of a variadic caller.
std::string FormatV(const char* fmt, va_list args) ZQ_PRINTF(1, 0);

// Splits at every occurrence of sep (non-empty). An empty input gives one empty piece; consecutive separators
// give empty pieces; nothing is trimmed.
std::vector<std::string> Split(std::string_view s, std::string_view sep);

// The lines of a text file as release engineers write them, or of a tool's output: a leading UTF-8 byte order mark is
// dropped, lines end at LF, a CR before it is dropped, and a last line without a line end counts (an empty last piece
// after the final LF does not). Line N of a file is element N - 1.
std::vector<std::string_view> FileLines(std::string_view text);

// Removes ASCII white space (blank, \t, \n, \v, \f, \r) from both ends.
std::string TrimSpace(std::string_view s);

// Removes every leading and trailing character that occurs in cutset.
std::string Trim(std::string_view s, std::string_view cutset);

bool Contains(std::string_view s, std::string_view sub);
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);

// Replaces every non-overlapping occurrence of from (non-empty), left to right.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// The text with the ASCII letters A-Z in lower case, and whether two texts are equal but for the case of those
// letters: how Windows matches file names and paths, as far as the program relies on it.
std::string LowerAscii(std::string_view s);
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

// The first maxChars characters of UTF-8 text: a character of several bytes is kept whole or left out, never cut;
// a byte that belongs to no character counts as one.
std::string FirstCharacters(std::string_view s, std::size_t maxChars);

}  // namespace platform
