/*
 * Checks the string helpers of platform against tables of inputs and the exact results wanted. The
 * tests share no state and can run in any order. In the table loops a failed EXPECT does not stop
 * the rows after it, so the trace text or the streamed message is what tells which row went wrong.
 * Strings with bytes above 0x7F check that the helpers leave UTF-8 text whole.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::Split;
using Pieces = std::vector<std::string>;

TEST(Text, SplitKeepsEveryPieceAndJoinRestoresIt) {
    struct Row {
        std::string s, sep;
        Pieces want;
    };
    // Matches are taken from the left and do not overlap: "aaa" cut at "aa" gives "" and "a".
    // Empty input still gives one empty piece, not an empty list.
    const Row rows[] = {
        {"a,b,c", ",", {"a", "b", "c"}},
        {"", ",", {""}},
        {",", ",", {"", ""}},
        {"a,,b,", ",", {"a", "", "b", ""}},
        {" a , b ", ",", {" a ", " b "}},
        {"abc", "x", {"abc"}},
        {"abc", "abc", {"", ""}},
        {"a--b----c", "--", {"a", "b", "", "c"}},
        {"aaa", "aa", {"", "a"}},
        {"line1\r\nline2\r\n", "\r\n", {"line1", "line2", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("Split(\"" + row.s + "\", \"" + row.sep + "\")");
        const Pieces got = Split(row.s, row.sep);
        EXPECT_EQ(got, row.want);
        // The round trip depends on the empty pieces: "a,,b," gives four, and losing either empty
        // one would lose a comma here.
        EXPECT_EQ(platform::Join(got, row.sep), row.s);
    }
}

TEST(Text, TrimSpaceAndTrim) {
    struct Row {
        std::string s, want;
    };
    // The last row passes its length, because building a string from a plain literal would stop at
    // the leading NUL and test an empty text instead.
    const Row space_rows[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {" \t x y \r\n", "x y"},
        {"x", "x"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // only ASCII white space counts
        {std::string("\0x", 2), std::string("\0x", 2)},
    };
    for (const Row& row : space_rows) {
        SCOPED_TRACE("TrimSpace(\"" + row.s + "\")");
        EXPECT_EQ(platform::TrimSpace(row.s), row.want);
    }

    struct CutRow {
        std::string s, cutset, want;
    };
    // The cutset is a set of characters, not a word: "xyxabcyx" loses x, y, x in front and y, x
    // behind. Characters of the set that lie further in would stay.
    const CutRow cut_rows[] = {
        {"\"quoted\"", "\"", "quoted"},
        {"xyxabcyx", "xy", "abc"},
        {"xyxy", "xy", ""},
        {"abc", "", "abc"},
        {"", "ab", ""},
        {"a-b-a", "a", "-b-"},
    };
    for (const CutRow& row : cut_rows) {
        SCOPED_TRACE("Trim(\"" + row.s + "\", \"" + row.cutset + "\")");
        EXPECT_EQ(platform::Trim(row.s, row.cutset), row.want);
    }
}

TEST(Text, ReplaceAllIsLeftToRightAndDoesNotRescan) {
    struct Row {
        std::string s, from, to, want;
    };
    // "aaaa" with "aa" to "a" has two matches and gives "aa"; scanning the output again would
    // shrink it to "a", and the row "x" to "xx" would grow without end.
    const Row rows[] = {
        {"a/b/c", "/", "\\", "a\\b\\c"},
        {"aaaa", "aa", "a", "aa"},
        {"aaa", "aa", "b", "ba"},
        {"abab", "ab", "ba", "baba"},
        {"abc", "b", "", "ac"},
        {"abc", "x", "y", "abc"},
        {"", "a", "b", ""},
        {"x", "x", "xx", "xx"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("ReplaceAll(\"" + row.s + "\", \"" + row.from + "\", \"" + row.to + "\")");
        EXPECT_EQ(platform::ReplaceAll(row.s, row.from, row.to), row.want);
    }
}

TEST(Text, PrefixSuffixContains) {
    EXPECT_TRUE(platform::HasPrefix("OKAY", "OK"));
    EXPECT_TRUE(platform::HasPrefix("OK", "OK"));
    EXPECT_TRUE(platform::HasPrefix("x", ""));
    // A text shorter than the prefix has to fail the test without being read past its end.
    EXPECT_FALSE(platform::HasPrefix("O", "OK"));
    EXPECT_FALSE(platform::HasPrefix("KOK", "OK"));

    EXPECT_TRUE(platform::HasSuffix("boot.img", ".img"));
    EXPECT_TRUE(platform::HasSuffix("", ""));
    EXPECT_FALSE(platform::HasSuffix("img", ".img"));
    EXPECT_FALSE(platform::HasSuffix("a.imgx", ".img"));

    EXPECT_TRUE(platform::Contains("FAILremote: denied", "remote"));
    EXPECT_TRUE(platform::Contains("abc", ""));
    EXPECT_FALSE(platform::Contains("ab", "abc"));
    EXPECT_FALSE(platform::Contains("", "a"));
}

TEST(Text, JoinAndFormat) {
    EXPECT_EQ(platform::Join({}, ", "), "");
    EXPECT_EQ(platform::Join({"a"}, ", "), "a");
    EXPECT_EQ(platform::Join({"a", "", "b"}, ", "), "a, , b");

    EXPECT_EQ(platform::Format("%s", ""), "");
    // %05.1f rounds to one decimal and fills with zeros to five characters, so 3.14159 becomes
    // 003.1.
    EXPECT_EQ(platform::Format("%s=%d (%05.1f%%)", "size", -42, 3.14159), "size=-42 (003.1%)");
    // Longer than any small fixed buffer an implementation might start with.
    const std::string long_text(5000, 'x');
    EXPECT_EQ(platform::Format("[%s]", long_text.c_str()), "[" + long_text + "]");
}

// A cut never splits a character of several bytes, so the text stays valid UTF-8 wherever it is written.
// Only A-Z change case, as Windows compares the names the program relies on; other bytes (UTF-8 included) stay.
TEST(Text, AsciiCaseOnly) {
    // The literals are broken before the b because a hex escape takes every hex digit that follows
    // it, and b is one.
    EXPECT_EQ(platform::LowerAscii("Z:\\Work\\NV_Unrestored\\\xC3\x84"
                                   "b"),
              "z:\\work\\nv_unrestored\\\xC3\x84"
              "b");
    EXPECT_TRUE(platform::EqualIgnoringAsciiCase("NV_UNRESTORED", "nv_unrestored"));
    // The second bytes, 0x84 and 0xA4, differ by 0x20 just as A and a do, so folding that bit in
    // every byte would wrongly match them.
    EXPECT_FALSE(platform::EqualIgnoringAsciiCase("\xC3\x84", "\xC3\xA4"));  // not the same letter to this rule
    EXPECT_FALSE(platform::EqualIgnoringAsciiCase("nv_unrestored", "nv_unrestored2"));
}

TEST(Text, FirstCharactersKeepsCharactersWhole) {
    struct Row {
        std::string text;
        // Counted in characters, not bytes: 3 keeps six bytes of the mixed row, one for a, two for
        // the accented letter and three for the CJK character.
        std::size_t max;
        std::string want;
    } rows[] = {
        {"fastboot", 4, "fast"},
        {"fastboot", 20, "fastboot"},
        {"", 3, ""},
        {"abc", 0, ""},
        {"a\xC3\xA9\xE5\x9B\xBAz", 3, "a\xC3\xA9\xE5\x9B\xBA"},  // a, e acute, a CJK character
        {"a\xC3\xA9\xE5\x9B\xBAz", 2, "a\xC3\xA9"},
        {std::string("\x80\x80") + "ab", 2, std::string("\x80\x80") + "a"},  // stray continuation bytes count as one
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.text) + " " + std::to_string(row.max));
        EXPECT_EQ(platform::FirstCharacters(row.text, row.max), row.want);
    }
}

TEST(Text, FileLinesAsReleaseEngineersWriteThem) {
    struct Row {
        std::string text;
        // A line feed ends a line rather than starting one, so "a\n" is one line and "\n" is one
        // empty line. Just one carriage return goes with it, which is why "a\r\r\n" keeps the
        // other.
        std::vector<std::string> lines;
    } rows[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"\xEF\xBB\xBF"
         "a\n\nb",
         {"a", "", "b"}},
        {"a\r\r\n", {"a\r"}},
        {"\n", {""}},
    };
    for (const Row& row : rows) {
        // A string_view owns no bytes, so the results are copied into strings for the comparison
        // while row.text is still alive.
        const std::vector<std::string_view> got = platform::FileLines(row.text);
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), row.lines) << ::testing::PrintToString(row.text);
    }
}

}  // namespace
