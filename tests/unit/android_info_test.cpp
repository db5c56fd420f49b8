// The requirements file android-info.txt: reading it, and judging a device's getvar answers against it.
#include "action/android_info.h"

#include <gtest/gtest.h>

namespace action {
namespace {

using Kind = Requirement::Kind;

TEST(AndroidInfo, ReadsRequirementsAndNamesEveryBadLine) {
    // The text opens with a UTF-8 byte order mark. It has to be dropped before the first line is
    // judged, or the "#" would no longer lead that line and the comment would be reported as an
    // error.
    const AndroidInfo info = ParseAndroidInfo(
        "\xEF\xBB\xBF# variants ZQ100 and ZQ101\r\n"
        "require board=ZQ100|ZQ101\r\n"
        "\r\n"
        "   # indented comment\n"
        "  require   version-bootloader = 0.9* | 1.0 \n"
        "reject version-baseband=M1.0\n"
        "require partition-exists=modem_b\n"
        "board=ZQ100\n"                        // 8: no word
        "require board\n"                      // 9: no "="
        "require =ZQ100\n"                     // 10: no name
        "require board=ZQ100||ZQ101\n"         // 11: an empty value
        "reject partition-exists=modem_b\n"    // 12
        "require partition-exists=a|b\n"       // 13
        "require-for-product:ZQ100 board=x");  // 14, without a final line end
    // This has to stop the test on a wrong count: the loop below runs over the parsed requirements
    // and indexes the four wanted rows with the same counter, so a fifth one would read past the
    // array.
    ASSERT_EQ(info.requirements.size(), 4u);
    struct Row {
        Kind kind;
        std::string name;
        // A trailing star stays part of the value, and blanks around "=" and "|" are gone: " 0.9*
        // | 1.0 " gives "0.9*" and "1.0". A partition-exists line keeps its partition in the name
        // and has no values.
        std::vector<std::string> values;
        int line;
    } want[] = {
        {Kind::Require, "board", {"ZQ100", "ZQ101"}, 2},
        {Kind::Require, "version-bootloader", {"0.9*", "1.0"}, 5},
        {Kind::Reject, "version-baseband", {"M1.0"}, 6},
        {Kind::PartitionExists, "modem_b", {}, 7},
    };
    for (std::size_t i = 0; i < info.requirements.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(info.requirements[i].kind, want[i].kind);
        EXPECT_EQ(info.requirements[i].name, want[i].name);
        EXPECT_EQ(info.requirements[i].values, want[i].values);
        EXPECT_EQ(info.requirements[i].line, want[i].line);
    }
    // The whole list is compared, so the errors must come in file order, one for each bad line.
    // The last shows two things: a line without a line end is still read, and
    // "require-for-product:ZQ100" does not pass as the word "require".
    EXPECT_EQ(info.errors,
              (std::vector<std::string>{
                  "android-info.txt line 8: not a require or reject line: board=ZQ100",
                  "android-info.txt line 9: require needs NAME=VALUE: require board",
                  "android-info.txt line 10: require needs a variable name without blanks: require =ZQ100",
                  "android-info.txt line 11: an empty value for board: require board=ZQ100||ZQ101",
                  "android-info.txt line 12: partition-exists is only required, never rejected: reject "
                  "partition-exists=modem_b",
                  "android-info.txt line 13: partition-exists takes one partition name: require partition-exists=a|b",
                  "android-info.txt line 14: not a require or reject line: require-for-product:ZQ100 board=x",
              }));
    // Empty text and text of comments alone are both valid: they ask nothing of the device and are
    // no error.
    EXPECT_TRUE(ParseAndroidInfo("").requirements.empty());
    EXPECT_TRUE(ParseAndroidInfo("# nothing required\n\n").errors.empty());
}

// A control character other than TAB is an error of its line, comment or not, and the line is named without it: a lone
// CR would otherwise join two lines into one reject line whose value never matches, and a NUL would cut the log line.
TEST(AndroidInfo, AControlCharacterIsAnErrorOfTheFile) {
    const std::string plain = ": the file must be plain text";
    struct Row {
        // The text is a std::string because one row holds a NUL; passed as a plain C string it
        // would end there, and the "x" after it would never reach the parser.
        std::string name, text;
        std::vector<std::string> errors;
        // Counts what is still read from the other lines. In the NUL row the first line gives one
        // requirement and the bad second line none; in the comment row the bad line comes first
        // and the requirement after it still counts.
        std::size_t requirements;
    } rows[] = {
        {"lone CR",
         "reject board=ZQ200\rrequire board=ZQ100\n",
         {"android-info.txt line 1: a control character (0x0D) in the line" + plain},
         0},
        {"NUL",
         std::string("require board=ZQ100\nreject board=ZQ200") + '\0' + "x\n",
         {"android-info.txt line 2: a control character (0x00) in the line" + plain},
         1},
        {"in a comment, first of two",
         "# old\x1B[0m \x7F\nrequire board=ZQ100\n",
         {"android-info.txt line 1: a control character (0x1B) in the line" + plain},
         1},
        {"DEL",
         "require board=ZQ100\x7F\n",
         {"android-info.txt line 1: a control character (0x7F) in the line" + plain},
         0},
        {"form feed at the end",
         "require board=ZQ100\f\n",
         {"android-info.txt line 1: a control character (0x0C) in the line" + plain},
         0},
        {"CR before CR LF",
         "require board=ZQ100\r\r\n",
         {"android-info.txt line 1: a control character (0x0D) in the line" + plain},
         0},
        {"TAB and line ends are plain text", "require\tboard=ZQ100\r\nreject board=ZQ200\r", {}, 2},
    };
    // The rows set the edges of the rule. A CR directly before LF, or at the very end of the text,
    // belongs to the line end, so "\r\r\n" leaves one stray CR. A form feed counts as white space
    // in C, so the check must come before any trimming that would remove it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const AndroidInfo info = ParseAndroidInfo(row.text);
        // One error per line, for its first control character: the row with 0x1B and 0x7F reports
        // 0x1B alone.
        EXPECT_EQ(info.errors, row.errors);
        EXPECT_EQ(info.requirements.size(), row.requirements);
    }
}

TEST(AndroidInfo, AsksTheVariableTheHostToolAsks) {
    EXPECT_EQ(RequirementVariable({Kind::Require, "board", {"x"}, 1}), "product");
    EXPECT_EQ(RequirementVariable({Kind::Reject, "board", {"x"}, 1}), "product");
    EXPECT_EQ(RequirementVariable({Kind::Require, "version-bootloader", {"x"}, 1}), "version-bootloader");
    EXPECT_EQ(RequirementVariable({Kind::Require, "product", {"x"}, 1}), "product");
    EXPECT_EQ(RequirementVariable({Kind::PartitionExists, "modem_b", {}, 1}), "partition-size:modem_b");
}

// The variable's name must start its line, after blanks at most, and be followed directly by a
// colon, so "product-name: x" does not answer "product". The name may hold a colon itself, as in
// "partition-size:modem_b", so cutting the line at its first colon would not do.
TEST(AndroidInfo, ReadsTheAnswerWhereverTheToolPutsIt) {
    using A = VariableAnswer::Kind;
    struct Row {
        std::string name, output, variable;
        // std::nullopt stands for a run of the tool that succeeded, otherwise this is the error of
        // the run.
        Error runError;
        A kind;
        // What the text holds depends on the kind: the value without its outer blanks ("ZQ 100"
        // keeps the inner one), the device's refusal with its quotes, or the reason no answer was
        // found.
        std::string text;
    } rows[] = {
        {"value", "product: ZQ100\r\nFinished. Total time: 0.001s\r\n", "product", std::nullopt, A::Value, "ZQ100"},
        {"after the waiting line", "< waiting for ZQ1>\r\n  product:  ZQ 100 \r\n", "product", std::nullopt, A::Value,
         "ZQ 100"},
        {"empty value", "product:\r\n", "product", std::nullopt, A::Value, ""},
        {"a longer name is another variable", "product-name: x\r\n", "product", std::nullopt, A::Failed,
         "no product: line in the reply"},
        {"partition size", "partition-size:modem_b: 0x0000000000002000\r\n", "partition-size:modem_b", std::nullopt,
         A::Value, "0x0000000000002000"},
        {"refused, exit 0",
         "getvar:product                                     FAILED (remote: 'GetVar Variable Not found')\r\n"
         "Finished. Total time: 0.001s\r\n",
         "product", std::nullopt, A::Refused, "'GetVar Variable Not found'"},
        {"refused, exit 1", "getvar:x FAILED (remote: 'unknown')\r\nfastboot: error: Command failed\r\n", "x",
         Error("exit status 1"), A::Refused, "'unknown'"},
        {"run failed", "fastboot: error: no device\r\n", "product", Error("exit status 1"), A::Failed, "exit status 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The device's refusal goes before the exit status: it is found after exit 0 and after
        // exit 1 alike, and the run's error becomes the text only when the output holds no
        // refusal. An empty value is still a value, not a failure.
        const VariableAnswer answer = ParseVariableAnswer(row.output, row.variable, row.runError);
        EXPECT_EQ(answer.kind, row.kind);
        EXPECT_EQ(answer.text, row.text);
    }
}

TEST(AndroidInfo, JudgesEachKindOfLine) {
    using A = VariableAnswer::Kind;
    const Requirement board{Kind::Require, "board", {"ZQ100", "ZQ101"}, 1};
    // The star makes a text prefix, not a version comparison: "0.9*" takes "0.9" and "0.9.3" but
    // not "0.10".
    const Requirement bootloader{Kind::Require, "version-bootloader", {"0.9*"}, 2};
    // One match is enough to reject: ZQ101 falls under "ZQ1*", ZQ200 equals the second value, and
    // ZQ300 matches neither, so it meets the line.
    const Requirement rejected{Kind::Reject, "board", {"ZQ1*", "ZQ200"}, 3};
    const Requirement partition{Kind::PartitionExists, "modem_b", {}, 4};
    struct Row {
        std::string name;
        const Requirement& requirement;
        VariableAnswer answer;
        // A refusal counts as answered but never as met, even for a reject line, since a device
        // that withholds the value has not shown that it is a permitted one. A failed query is the
        // one case here with answered false.
        bool met, answered;
        // Empty when the line is met. Otherwise it names the requirement as the file does and the
        // query as the device was asked, hence "board" beside "getvar product".
        std::string why;
    } rows[] = {
        {"one of the values", board, {A::Value, "ZQ101"}, true, true, ""},
        {"none of the values",
         board,
         {A::Value, "ZQ200"},
         false,
         true,
         "requires board ZQ100|ZQ101, the device says ZQ200"},
        {"no prefix match without a star",
         board,
         {A::Value, "ZQ1000"},
         false,
         true,
         "requires board ZQ100|ZQ101, the device says ZQ1000"},
        {"byte for byte: letter case counts",
         board,
         {A::Value, "zq100"},
         false,
         true,
         "requires board ZQ100|ZQ101, the device says zq100"},
        {"empty value", board, {A::Value, ""}, false, true, "requires board ZQ100|ZQ101, the device says nothing"},
        {"prefix match", bootloader, {A::Value, "0.9.3"}, true, true, ""},
        {"prefix match, equal", bootloader, {A::Value, "0.9"}, true, true, ""},
        {"prefix mismatch",
         bootloader,
         {A::Value, "0.10"},
         false,
         true,
         "requires version-bootloader 0.9*, the device says 0.10"},
        {"reject, other value", rejected, {A::Value, "ZQ300"}, true, true, ""},
        {"reject by prefix",
         rejected,
         {A::Value, "ZQ101"},
         false,
         true,
         "rejects board ZQ1*|ZQ200, the device says ZQ101"},
        {"reject exact", rejected, {A::Value, "ZQ200"}, false, true, "rejects board ZQ1*|ZQ200, the device says ZQ200"},
        {"partition there", partition, {A::Value, "0x2000"}, true, true, ""},
        {"partition refused",
         partition,
         {A::Refused, "'Partition is not existed'"},
         false,
         true,
         "requires partition modem_b, the device refused getvar partition-size:modem_b ('Partition is not existed')"},
        {"refused query",
         board,
         {A::Refused, "'unknown variable'"},
         false,
         true,
         "requires board ZQ100|ZQ101, the device refused getvar product ('unknown variable')"},
        {"refused query of a reject",
         rejected,
         {A::Refused, "'x'"},
         false,
         true,
         "rejects board ZQ1*|ZQ200, the device refused getvar product ('x')"},
        {"failed query",
         board,
         {A::Failed, "exit status 1"},
         false,
         false,
         "requires board ZQ100|ZQ101, getvar product failed: exit status 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The verdict comes from the requirement and a ready answer alone, so no device or host
        // tool is needed here.
        const RequirementVerdict verdict = JudgeRequirement(row.requirement, row.answer);
        EXPECT_EQ(verdict.met, row.met);
        EXPECT_EQ(verdict.answered, row.answered);
        EXPECT_EQ(verdict.why, row.why);
    }
}

}  // namespace
}  // namespace action
