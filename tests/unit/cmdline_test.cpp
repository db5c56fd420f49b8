#include "platform/cmdline.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using platform::BuildCommandLine;
using platform::QuoteArgument;
using Args = std::vector<std::string>;

TEST(CmdLine, QuoteArgument) {
    struct Row {
        std::string arg, want;
    };
    const Row rows[] = {
        {"flash", "flash"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\tb", "\"a\tb\""},
        {"a\nb", "\"a\nb\""},
        {"a\vb", "\"a\vb\""},
        {"&|<>^%", "&|<>^%"},  // no shell reads this line: nothing to protect
        {"\xC3\xA9", "\xC3\xA9"},
        // Backslashes are literal unless a quote follows.
        {"\\", "\\"},
        {"C:\\dir\\", "C:\\dir\\"},
        {"a\\\\b c", "\"a\\\\b c\""},
        {"C:\\my dir\\boot.img", "\"C:\\my dir\\boot.img\""},
        // A quote forces quoting; the backslashes before it are doubled and it is escaped.
        {"\"", "\"\\\"\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"\"\"", "\"\\\"\\\"\""},
        // Backslashes that end a quoted argument are doubled so the closing quote stays a closing quote.
        {"a b\\", "\"a b\\\\\""},
        {"a b\\\\", "\"a b\\\\\\\\\""},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"a\\b c\\d\\", "\"a\\b c\\d\\\\\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("QuoteArgument(<" + row.arg + ">)");
        EXPECT_EQ(QuoteArgument(row.arg), row.want);
    }
}

TEST(CmdLine, BuildCommandLine) {
    EXPECT_EQ(BuildCommandLine({}), "");
    EXPECT_EQ(BuildCommandLine({"fastboot.exe"}), "fastboot.exe");
    EXPECT_EQ(BuildCommandLine(
                  {"C:\\Program Files\\zq\\fastboot.exe", "-s", "SER 1", "flash", "boot", "C:\\img dir\\boot.img", ""}),
              "\"C:\\Program Files\\zq\\fastboot.exe\" -s \"SER 1\" flash boot \"C:\\img dir\\boot.img\" \"\"");
    EXPECT_EQ(BuildCommandLine({"p", "", ""}), "p \"\" \"\"");
}

// How a child started with this command line gets its arguments (the Windows command-line parsing rules).
// The program name is read first and by its own rule: up to the next quote when it starts with one, else up to
// white space; no escapes. The arguments after it follow the full rules.
Args SplitCommandLine(const std::string& line) {
    Args out;
    std::size_t i = 0;
    const std::size_t n = line.size();
    std::string program;
    if (i < n && line[i] == '"') {
        ++i;
        while (i < n && line[i] != '"') program += line[i++];
        if (i < n) ++i;
    } else {
        while (i < n && line[i] != ' ' && line[i] != '\t') program += line[i++];
    }
    out.push_back(program);

    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == n) break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            const char c = line[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                std::size_t count = 0;
                while (i < n && line[i] == '\\') {
                    ++count;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(count, '\\');
                }
            } else if (c == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';  // "" inside a quoted run is a literal quote, and the run goes on
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += c;
                ++i;
            }
        }
        out.push_back(arg);
    }
    return out;
}

TEST(CmdLine, ReferenceSplitterReadsKnownLines) {
    // The splitter is itself checked against hand-worked lines before it judges the quoting.
    EXPECT_EQ(SplitCommandLine("\"C:\\a b\\p.exe\" x \"y z\" a\\\\b \"c\\\"d\" \"e\\\\\" \"\" f"),
              (Args{"C:\\a b\\p.exe", "x", "y z", "a\\\\b", "c\"d", "e\\", "", "f"}));
    EXPECT_EQ(SplitCommandLine("p a\"b c\"d \\\\\\\"e \"q\"\"r\""), (Args{"p", "ab cd", "\\\"e", "q\"r"}));
}

std::string Describe(const Args& args) {
    std::string out;
    for (const std::string& a : args) out += "<" + a + ">";
    return out;
}

// Every argument vector survives the trip through the command line.
TEST(CmdLine, RandomArgumentsRoundTrip) {
    static const char* const kPieces[] = {"a", " ", "\t", "\"", "\\", "&", "\xC3\xA9"};
    constexpr int kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);
    const std::string programs[] = {"C:\\Program Files\\zq\\fastboot.exe", "fastboot.exe", "C:\\\xC3\xA9\\fb.exe"};
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> arg_count(0, 6);
    std::uniform_int_distribution<int> arg_length(0, 8);
    std::uniform_int_distribution<int> pick(0, kPieceCount - 1);
    std::uniform_int_distribution<int> pick_program(0, 2);
    for (int i = 0; i < 5000; ++i) {
        Args args{programs[pick_program(rng)]};
        for (int k = arg_count(rng); k > 0; --k) {
            std::string arg;
            for (int len = arg_length(rng); len > 0; --len) arg += kPieces[pick(rng)];
            args.push_back(arg);
        }
        const std::string line = BuildCommandLine(args);
        SCOPED_TRACE("arguments " + Describe(args) + " line <" + line + ">");
        ASSERT_EQ(SplitCommandLine(line), args);
    }
}

}  // namespace
