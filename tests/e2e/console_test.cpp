// On a console window the log goes through the console's wide-character output, so the full-width colon of the
// missing-tools line shows as that character; through a pipe the same line arrives as raw UTF-8 bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "harness.h"

namespace e2e {
namespace {

TEST(Console, FullWidthColonShowsOnAConsoleWindow) {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    SandboxOptions options;
    options.toolsFolder = "";  // no tools: the run ends at once with the missing-tools line
    Sandbox box(options);

    const std::string socket = "zq-e2e-" + std::to_string(getpid());
    const std::string tmux = "tmux -L " + socket + " ";
    // A script file keeps the DOS path clear of the shells between tmux and Wine.
    const std::string script = box.root() + "/console.sh";
    WriteFile(script, "cd '" + box.work() +
                          "'\nexport WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='\n"
                          "/usr/lib/wine/wine64 '" +
                          Dos(box.program()) + "'\necho run-ended\nsleep 30\n");
    const TmuxServerGuard server{tmux};
    ASSERT_EQ(std::system((tmux + "new-session -d -s console -x 200 -y 20 'sh " + script + "'").c_str()), 0);
    std::string screen;
    bool held = false;
    for (int i = 0; i < 100 && screen.find("run-ended") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        screen = Capture(tmux + "capture-pane -p -t console");
        // Alone in its console, the program keeps the window open until Enter.
        if (!held && screen.find("press Enter to close this window") != std::string::npos) {
            held = true;
            std::system((tmux + "send-keys -t console Enter").c_str());
        }
    }
    std::system((tmux + "kill-server").c_str());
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
