/*
 * Checks the two integer parsers against fixed tables and then against independent reference
 * parsers on random text. ParseDecimalInt64 takes plain decimal with an optional sign, while
 * ParseIntLiteral also takes base prefixes, a leading zero for octal, and single underscores. Both
 * return an empty optional for refused text, so zero stays an ordinary result. The tables fix the
 * limits and the grammar by example, and the random test searches for inputs the tables do not
 * list. The references build on std::from_chars and add only the sign and prefix rules it lacks.
 */
#include "platform/numparse.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace {

using platform::ParseDecimalInt64;
using platform::ParseIntLiteral;
using Result = std::optional<std::int64_t>;

// The two limits are not symmetric: kMin has a magnitude one above kMax. A parser that reads the
// digits as a positive number first and negates afterwards needs special care for kMin, which is
// why both tables test it.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
const Result kNone = std::nullopt;

struct Row {
    std::string input;
    Result want;
};

// Unlike the literal parser, this one reads "007" as 7 and refuses underscores and prefixes. The
// whole text must be the number, so a blank or newline at either end is refused instead of
// trimmed.
TEST(NumParse, DecimalInt64) {
    const Row rows[] = {
        {"0", 0},
        {"-0", 0},
        {"+7", 7},
        {"123", 123},
        {"007", 7},
        {"9223372036854775807", kMax},
        {"-9223372036854775808", kMin},
        {"+9223372036854775807", kMax},
        {"9223372036854775808", kNone},
        {"-9223372036854775809", kNone},
        {"18446744073709551617", kNone},  // 2^64 + 1: must not wrap around to 1
        {"99999999999999999999999", kNone},
        {"", kNone},
        {"+", kNone},
        {"-", kNone},
        {"++1", kNone},
        {"+-1", kNone},
        {" 1", kNone},
        {"1 ", kNone},
        {"1\n", kNone},
        {"1_000", kNone},
        {"0x10", kNone},
        {"1e3", kNone},
        {"12a", kNone},
        {"\xEF\xBC\x91", kNone},  // FULLWIDTH DIGIT ONE
    };
    for (const Row& row : rows) {
        // The comparison alone would print only the two results. The trace adds the input, without
        // which a failing row could not be told from its neighbours.
        SCOPED_TRACE("ParseDecimalInt64(\"" + row.input + "\")");
        EXPECT_EQ(ParseDecimalInt64(row.input), row.want);
    }
}

// An underscore may follow a base prefix or stand between digits, but may not lead, trail or be
// doubled. The bare octal zero counts as a digit here: "0_17" is 15, while "0_" is refused. In
// "0_x1" the underscore splits the prefix, so x is no longer part of one.
TEST(NumParse, IntLiteral) {
    const Row rows[] = {
        // Decimal.
        {"0", 0},
        {"-0", 0},
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"1_000", 1000},
        {"1_2_3", 123},
        {"9223372036854775807", kMax},
        {"-9223372036854775808", kMin},
        {"9223372036854775808", kNone},
        {"18446744073709551617", kNone},
        {"12a", kNone},
        // Hexadecimal.
        {"0x1f", 31},
        {"0X1F", 31},
        {"0xFf", 255},
        {"-0x10", -16},
        {"+0x10", 16},
        {"0x_1f", 31},
        {"0xdead_beef", 0xdeadbeef},
        {"0x7fffffffffffffff", kMax},
        {"0x8000000000000000", kNone},
        {"-0x8000000000000000", kMin},
        {"-0x8000000000000001", kNone},
        {"0xffffffffffffffff", kNone},
        {"0x1_0000_0000_0000_0001", kNone},  // 2^64 + 1: must not wrap around to 1
        {"0x", kNone},
        {"0x_", kNone},
        {"0xg", kNone},
        {"0x-1", kNone},
        {"0x1__f", kNone},
        {"0x1f_", kNone},
        // Binary.
        {"0b101", 5},
        {"0B1_1", 3},
        {"-0b1", -1},
        {"0b_1", 1},
        {"0b" + std::string(63, '1'), kMax},
        {"0b1" + std::string(63, '0'), kNone},
        {"0b", kNone},
        {"0b2", kNone},
        // Octal, with "0o" or a bare leading zero.
        {"0o17", 15},
        {"0O17", 15},
        {"0o_7", 7},
        {"017", 15},
        {"-017", -15},
        {"0_17", 15},
        {"00", 0},
        {"0_0", 0},
        {"0777777777777777777777", kMax},
        {"01000000000000000000000", kNone},
        {"-01000000000000000000000", kMin},
        {"0o", kNone},
        {"0o8", kNone},
        {"08", kNone},
        {"09", kNone},
        {"0_8", kNone},
        // Underscores.
        {"_12", kNone},
        {"-_12", kNone},
        {"12_", kNone},
        {"1__2", kNone},
        {"0_", kNone},
        {"_", kNone},
        {"0_x1", kNone},
        // Signs and blanks.
        {"", kNone},
        {"+", kNone},
        {"-", kNone},
        {"--1", kNone},
        {"+-1", kNone},
        {" 1", kNone},
        {"1 ", kNone},
        {"0x 1", kNone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("ParseIntLiteral(\"" + row.input + "\")");
        EXPECT_EQ(ParseIntLiteral(row.input), row.want);
    }
}

// Reference for ParseDecimalInt64 built on std::from_chars, which takes a '-' but no '+'.
Result ReferenceDecimal(std::string_view s) {
    // After the plus is dropped, a minus would look like the number's own sign: "+-1" would become
    // "-1" and parse. The second sign is therefore refused before from_chars sees it.
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
        if (s.empty() || s[0] == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
    // from_chars succeeds on a leading number and stops there, so "12a" gives 12 with end at the
    // "a". Only the test of end refuses it. Empty text and values out of range come back through
    // ec.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Reference for ParseIntLiteral on text without underscores: pick the base from the prefix, then from_chars the
// digits with the sign in front.
Result ReferenceLiteralNoUnderscores(std::string_view s) {
    // The sign travels with the digits so that the lowest value parses in one go:
    // "-0x8000000000000000" becomes "-8000000000000000" in base 16, which is kMin. The magnitude
    // alone would be out of range.
    std::string signed_digits;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        if (s[0] == '-') signed_digits = "-";
        s.remove_prefix(1);
    }
    int base = 10;
    // A lone "0" is too short for this branch and stays decimal. With "017" no prefix letter
    // matches, so the base becomes 8 and the zero is left in place, where it does not change the
    // value 15.
    if (s.size() >= 2 && s[0] == '0') {
        const char p = s[1];
        if (p == 'x' || p == 'X') base = 16;
        if (p == 'b' || p == 'B') base = 2;
        if (p == 'o' || p == 'O') base = 8;
        if (base != 10) {
            s.remove_prefix(2);
        } else {
            base = 8;
        }
    }
    // A sign after the prefix must be caught here: "0x-1" is "-1" by now, which from_chars would
    // accept in base 16.
    if (s.empty() || s[0] == '-' || s[0] == '+') return std::nullopt;
    signed_digits.append(s);
    std::int64_t value = 0;
    const char* first = signed_digits.data();
    const char* last = first + signed_digits.size();
    const auto [end, ec] = std::from_chars(first, last, value, base);
    if (ec != std::errc() || end != last) return std::nullopt;
    return value;
}

// Shows bytes outside printable ASCII as hex, so a newline becomes \x0a in the trace. The loop
// variable is unsigned because a negative char would make the shift below index in front of the
// digit table.
std::string Printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Random short strings, mostly from the characters that matter to the grammar, now and then any byte. Both parsers
// must never crash (the sanitizers watch) and must agree with the references above.
TEST(NumParse, RandomTextAgreesWithReferences) {
    // Repeated characters are weights: the pick is uniform over positions, so "0" comes up four
    // times as often as "7".
    static const char kAlphabet[] = "0000111789aAfFxXbBoO__+- ";
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> length(0, 24);
    // sizeof counts the terminating null, so the last usable index is two less than it.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof(kAlphabet)) - 2);
    std::uniform_int_distribution<int> any_byte(0, 255);
    std::uniform_int_distribution<int> percent(0, 99);

    int decimal_parsed = 0;
    int literal_parsed = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string s;
        const int n = length(rng);
        // Mixed text seldom forms a long valid decimal. This share of digit strings, up to 24
        // characters, reaches both ordinary values and values beyond the 19 digits of kMax.
        const bool digits_only = percent(rng) < 30;
        for (int k = 0; k < n; ++k) {
            if (digits_only) {
                s += static_cast<char>('0' + any_byte(rng) % 10);
                if (k == 0 && percent(rng) < 30) s.back() = "+-"[any_byte(rng) % 2];
            } else if (percent(rng) < 5) {
                s += static_cast<char>(any_byte(rng));
            } else {
                s += kAlphabet[pick(rng)];
            }
        }
        SCOPED_TRACE("input \"" + Printable(s) + "\"");

        const Result decimal = ParseDecimalInt64(s);
        ASSERT_EQ(decimal, ReferenceDecimal(s));
        if (decimal) ++decimal_parsed;

        const Result literal = ParseIntLiteral(s);
        if (literal) ++literal_parsed;
        // The reference knows no underscores and would refuse "1_000", so such inputs are checked
        // by their properties instead.
        if (s.find('_') == std::string::npos) {
            ASSERT_EQ(literal, ReferenceLiteralNoUnderscores(s));
        } else if (literal) {
            // Underscores only separate digits: without them the same value comes out, and never a doubled or
            // trailing one was accepted.
            std::string plain;
            for (char c : s) {
                if (c != '_') plain += c;
            }
            ASSERT_EQ(ParseIntLiteral(plain), literal);
            ASSERT_EQ(s.find("__"), std::string::npos);
            ASSERT_NE(s.back(), '_');
        }
        // A decimal number without a leading zero is the same literal.
        const std::size_t first_digit = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
        // A parsed decimal has at least one digit, so the index is in range. Leading zeros are
        // left out because the parsers differ there: "017" is 17 as a decimal and 15 as a literal.
        if (decimal && s[first_digit] != '0') {
            ASSERT_EQ(literal, decimal);
        }
    }
    // The generator must reach the interesting region, or the agreement above says little.
    EXPECT_GT(decimal_parsed, 1000);
    EXPECT_GT(literal_parsed, 1000);
}

}  // namespace
