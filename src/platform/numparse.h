// Integer parsing in the two forms the device replies use. Pure code.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// An optional '+' or '-', then one or more decimal digits and nothing else, within the signed 64-bit range.
std::optional<std::int64_t> ParseDecimalInt64(std::string_view s);

// An integer literal with an optional sign: "0x"/"0X" hexadecimal, "0b"/"0B" binary, "0o"/"0O" or a bare leading
// 0 octal, otherwise decimal. A prefix needs a digit after it; single underscores may stand between digits and
// right after a prefix (never leading, trailing or doubled). Values outside the signed 64-bit range do not parse.
std::optional<std::int64_t> ParseIntLiteral(std::string_view s);

}  // namespace platform
