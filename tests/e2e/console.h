// A console window as the operator sees it, for the screens of the console tests: a tmux server of the test's own
// with one session that runs a shell script in a window of a chosen size. The server, and so the program in it, is
// ended when the Console goes out of scope, also when an assertion ends the test early.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

// Whether tmux can be run; the console tests skip without it.
bool HaveTmux();

// The opening lines of a console script: into the sandbox's working folder, Wine quiet, and the sandbox's virtual
// devices for the tools.
std::string ConsoleScriptStart(const Sandbox& box);
// The command that starts the sandbox's program under Wine with the arguments, each quoted for the shell.
std::string WineCommand(const Sandbox& box, const std::vector<std::string>& args);
// A whole script for one run of the program: the opening lines, the run, then "run-ended STATUS" on the screen, and
// the window kept for a minute so that the test can read it.
std::string ConsoleRunScript(const Sandbox& box, const std::vector<std::string>& args);

// The lines of a screen (as Console::Screen() gives it).
std::vector<std::string> ScreenLines(const std::string& screen);
// The lines of the station's table on a screen, picked by their form: its header ("  # SERIAL  STATE ..."), its
// numbered device rows ("  7 ZQ0007  writing modem ..."), its summary ("PASS 3  FAIL 1 ..."), the line of the rows
// not shown right under it ("+7 FAIL not shown: ...") and the status line that follows them. Every other line is
// passed over: the station's log lines above the table, the shell's, and any line another program printed onto the
// console (Wine's loader does at times), so that a test judges only what the station drew.
std::vector<std::string> TableLinesOnScreen(const std::string& screen);
// Whether those lines hold a table drawn whole: the status line under the summary, and the numbered rows rising from
// top to bottom. A capture taken while the console stalled in mid-redraw holds parts of two frames, a row twice.
bool TableDrawnWhole(const std::vector<std::string>& lines);
// Keeps a screen that a console test saw for a person (a closing note, a review) as NAME.txt in the folder that
// ZQ_E2E_SCREENS names; nothing without it.
void KeepScreen(const std::string& name, const std::string& screen);
// The columns a screen line takes: its characters ("…" of a shortened serial is one).
std::size_t ScreenColumns(const std::string& line);
// Those lines joined by line ends, for a test that looks for a text in the table.
std::string TableOnScreen(const std::string& screen);

class Console {
  public:
    // Writes the script to a file in the sandbox (a file keeps the DOS paths clear of the shells between tmux and
    // Wine) and starts it with sh in a session of columns x rows, on a tmux server named after this process.
    Console(const Sandbox& box, const std::string& script, int columns, int rows);
    // Ends the server unless End() did.
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Whether tmux started the session.
    bool started() const { return started_; }
    // The screen as text.
    std::string Screen() const;
    // The screen if it held still for a fifth of a second (two captures that far apart agree, the station's rate
    // aside), else empty: a screen being redrawn is not judged.
    std::string StillScreen() const;
    // The screen with its colours as terminal escape sequences.
    std::string ScreenWithColours() const;
    // The screen once it shows the text, or after the seconds have passed.
    std::string WaitFor(const std::string& text, int seconds) const;
    // The screen once done holds for it, or after the seconds have passed; done sees every screen taken meanwhile.
    std::string WaitUntil(const std::function<bool(const std::string&)>& done, int seconds) const;
    // Sends a key as tmux names it ("Enter", "C-c", "x").
    void Press(const std::string& key) const;
    // Ends the server now: its session and the program started in it.
    void End();

  private:
    std::string tmux_;  // the command prefix that names the server ("tmux -L NAME ")
    bool started_ = false;
    bool ended_ = false;
};

}  // namespace e2e
