#include "platform/numparse.h"

#include <limits>

namespace platform {

namespace {

constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr std::uint64_t kMaxNegative = kMaxPositive + 1;  // magnitude of INT64_MIN

// Value of c as a digit in any base up to 16, or 16 when it is no digit at all.
unsigned DigitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return 16;
}

// Appends one digit to the magnitude; false when the result would exceed limit.
bool Accumulate(std::uint64_t& magnitude, unsigned base, unsigned digit, std::uint64_t limit) {
    if (magnitude > (limit - digit) / base) return false;
    magnitude = magnitude * base + digit;
    return true;
}

std::int64_t Signed(std::uint64_t magnitude, bool negative) {
    if (!negative) return static_cast<std::int64_t>(magnitude);
    if (magnitude == kMaxNegative) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
}

// An optional leading '+' or '-': steps over it and tells whether it was '-'.
bool ReadSign(std::string_view s, std::size_t& i) {
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) return s[i++] == '-';
    return false;
}

}  // namespace

std::optional<std::int64_t> ParseDecimalInt64(std::string_view s) {
    std::size_t i = 0;
    const bool negative = ReadSign(s, i);
    if (i == s.size()) return std::nullopt;
    const std::uint64_t limit = negative ? kMaxNegative : kMaxPositive;
    std::uint64_t magnitude = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') return std::nullopt;
        if (!Accumulate(magnitude, 10, static_cast<unsigned>(c - '0'), limit)) return std::nullopt;
    }
    return Signed(magnitude, negative);
}

std::optional<std::int64_t> ParseIntLiteral(std::string_view s) {
    std::size_t i = 0;
    const bool negative = ReadSign(s, i);
    if (i == s.size()) return std::nullopt;

    unsigned base = 10;
    // A base prefix counts as a digit for the underscore rule ("0x_1f" is fine), but not for the digit count
    // ("0x" alone is no number).
    bool after_digit = false;
    if (s[i] == '0') {
        const char next = i + 1 < s.size() ? s[i + 1] : '\0';
        if (next == 'x' || next == 'X') {
            base = 16;
        } else if (next == 'b' || next == 'B') {
            base = 2;
        } else if (next == 'o' || next == 'O') {
            base = 8;
        }
        if (base != 10) {
            i += 2;
            after_digit = true;
        } else {
            // A bare leading zero makes the literal octal; the zero itself is the first digit.
            base = 8;
        }
    }

    const std::uint64_t limit = negative ? kMaxNegative : kMaxPositive;
    std::uint64_t magnitude = 0;
    bool any_digit = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '_') {
            if (!after_digit) return std::nullopt;  // leading or doubled underscore
            after_digit = false;
            continue;
        }
        const unsigned digit = DigitValue(c);
        if (digit >= base) return std::nullopt;
        if (!Accumulate(magnitude, base, digit, limit)) return std::nullopt;
        after_digit = true;
        any_digit = true;
    }
    if (!any_digit || !after_digit) return std::nullopt;  // no digits, or a trailing underscore
    return Signed(magnitude, negative);
}

}  // namespace platform
