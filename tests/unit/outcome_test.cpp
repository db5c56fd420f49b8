// The outcome table: every row is the one found for a line that carries its text, and is known by its name.
#include "common/outcome.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace common {
namespace {

// A line of the row's own text as a writer words it: words after a prefix, words around a text it contains. A row
// that an earlier row takes the line from is never found.
std::string lineOf(const Outcome& row) {
    switch (row.match) {
        case OutcomeMatch::Whole:
            return row.text;
        case OutcomeMatch::Prefix:
            return std::string(row.text) + "Z:\\w\\ZQ0001 (42)";
        case OutcomeMatch::Contains:
            return std::string("device ZQ0001") + row.text + "Z:\\w\\ZQ0001 (42)";
    }
    return std::string();
}

TEST(Outcome, EveryRowIsFoundByItsLineAndItsName) {
    std::set<std::string> names;
    for (const Outcome* row : AllOutcomes()) {
        SCOPED_TRACE(row->name);
        const std::string line = lineOf(*row);
        const Outcome* found = FindOutcome(line);
        EXPECT_EQ(found, row) << line << " is taken by " << (found ? found->name : "no row");
        EXPECT_TRUE(names.insert(row->name).second) << "a second row of this name";
        EXPECT_EQ(OutcomeNamed(row->name), row);
    }
    for (const char* name : {"", "NoSuchRow", "flashbreak", "FlashBreak "}) {
        EXPECT_EQ(OutcomeNamed(name), nullptr) << name;
    }
    // A line of no row, and the text of a whole-line row with more after it.
    for (const char* line : {"", "Device connected", "elapsed time: 9.5790422s",
                             "nothing was flashed: the release is incomplete; see above"}) {
        EXPECT_EQ(FindOutcome(line), nullptr) << line;
    }
}

// A row that is no failure reason is there only to mark NV data at risk.
TEST(Outcome, RowsOfNoReasonMarkNVAtRisk) {
    for (const Outcome* row : AllOutcomes()) {
        if (row->rank == 0) {
            EXPECT_TRUE(row->nvAtRisk) << row->name;
        }
    }
}

TEST(Outcome, NextStepTextsAreEmptyForNoneOnly) {
    for (NextStep next : {NextStep::None, NextStep::Replug, NextStep::FlashAlone, NextStep::CheckUsb, NextStep::Hold,
                          NextStep::OtherRelease, NextStep::RestoreOrUpdate, NextStep::UpdateAgain,
                          NextStep::AttachAgain, NextStep::FlashEachAlone, NextStep::SeeLog, NextStep::FreshRelease,
                          NextStep::FreeDisk, NextStep::OtherPort, NextStep::LocalRelease}) {
        SCOPED_TRACE(static_cast<int>(next));
        EXPECT_EQ(NextStepText(next).empty(), next == NextStep::None);
        EXPECT_EQ(NextStepHeadline(next).empty(), next == NextStep::None);
    }
}

// The host tool's faults are found in its words, also after its error prefix; a fault inside another fault's words
// is the more precise one; the device's words and other host errors are none.
TEST(Outcome, ToolFaultsAreFoundInTheToolsWords) {
    struct Row {
        const char* words;
        const Outcome* fault;
    } rows[] = {
        {"Write to device failed (Too many links)", &UsbLinkFailed},
        {"Status read failed (Too many links)", &UsbLinkFailed},
        {"fastboot: error: Write to device failed (no link)", &UsbTimedOut},
        {"Error reading sparse file", &ImageUnreadable},
        {"Write to device failed (Unknown error)", &UsbWriteFailed},
        {"remote: 'Write to device failed'", nullptr},
        {"fastboot: error: cannot load 'x.img'", nullptr},
        {"", nullptr},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FindToolFault(row.words), row.fault) << row.words;
        if (row.fault) {
            EXPECT_FALSE(FaultMeaning(*row.fault).empty()) << row.words;
        }
    }
    EXPECT_EQ(ToolFaultWords(UsbTimedOut, "fastboot: error: Write to device failed (no link)"),
              "the device did not take the data within fastboot's time (Windows error 121); fastboot said: Write to "
              "device failed (no link)");
    EXPECT_EQ(FaultMeaning(FlashBreak), "");
}

}  // namespace
}  // namespace common
