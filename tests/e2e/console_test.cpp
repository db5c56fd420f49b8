// On a console window the log goes through the console's wide-character output, so the full-width colon of the
// missing-tools line shows as that character; through a pipe the same line arrives as raw UTF-8 bytes.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace e2e
