// On a console window the log goes through the console's wide-character output, so the full-width colon of the
// missing-tools line shows as that character; through a pipe the same line arrives as raw UTF-8 bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console.h"
#include "harness.h"

namespace e2e {
namespace {

TEST(Console, FullWidthColonShowsOnAConsoleWindow) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    SandboxOptions options;
    options.toolsFolder = "";  // no tools: the run ends at once with the missing-tools line
    Sandbox box(options);

    Console console(box, ConsoleRunScript(box, {}), 200, 20);
    ASSERT_TRUE(console.started());
    // Alone in its console, the program keeps the window open until Enter.
    std::string screen = console.WaitFor("press Enter to close this window", 20);
    if (screen.find("press Enter to close this window") != std::string::npos) console.Press("Enter");
    screen = console.WaitFor("run-ended", 20);
    console.End();
    EXPECT_NE(screen.find("ERROR\xEF\xBC\x9A"
                          "add fastboot to directory:"),
              std::string::npos)
        << screen;

    RunResult piped = box.Run();
    EXPECT_EQ(piped.exitCode, 1);
    EXPECT_NE(piped.out.find("ERROR\xEF\xBC\x9A"
                             "add fastboot to directory:"),
              std::string::npos)
        << piped.out;
}

// The screen tests judge the station's table by its own lines only: a line that another program printed onto the
// console in the middle of the table (here the 80 columns of Wine's loader seen on a CI machine), the station's log
// lines above it and the shell's below it are not picked; the header, every numbered row, the summary, the line of
// the rows not shown and the status are, also a row whose serial is shortened.
TEST(ConsoleTable, OnlyTheTablesOwnLinesAreJudged) {
    const std::vector<std::string> table = {
        "  # SERIAL    STATE                   ELAPSED  DETAIL",
        "  6 ZQ0006    PASS                       0:14",
        "  9 ZQ0009    FAIL                       0:03  FLASH IT ALONE: old bootloader: ",
        " 17 ZQ0017    HOLD - DO NOT UNPLUG       0:41  RESTORE-NV OR UPDATE AGAIN: kept",
        " 30 ZQ1\u20267890  BUSY - DO NOT UNPLUG       0:12  run started earlier: 20261217-10",
        "100 ZQ0100    queued                     0:02",
        "PASS 28  FAIL 2 (HOLD 1)  not flashed 0  98.3 devices/hour",
        "+2 FAIL not shown: ZQ0003, ZQ0004; +10 PASS",
        "running 4 of at most 4; Enter or Ctrl+C stops new runs",
    };
    const std::string stray = "Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion `ns != LM_ID";
    ASSERT_EQ(stray.size(), 80u);
    const std::string screen =
        "[10:15:00]: station: update Z:\\rel, at most 4 runs at once\n"
        "[10:15:00]: Enter or Ctrl+C: no new runs; the runs under way finish, then the station "
        "ends\n" +
        table[0] + "\n" + table[1] + "\n" + table[2] + "\n" + stray + "\n" + table[3] + "\n" + table[4] + "\n" +
        table[5] + "\n" + table[6] + "\n" + table[7] + "\n" + table[8] + "\n" + "run-ended 2\n\n";
    EXPECT_EQ(TableLinesOnScreen(screen), table);
    EXPECT_EQ(TableOnScreen(screen).find("Inconsistency"), std::string::npos);
    for (const std::string& line : TableLinesOnScreen(screen)) EXPECT_LT(ScreenColumns(line), 80u) << line;
}

}  // namespace
}  // namespace e2e
