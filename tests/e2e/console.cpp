/*
 * Drives a tmux window for the console tests and judges what shows in it. A script text built from
 * a sandbox is handed to a Console, whose constructor starts it detached; the captures, waits and
 * key presses then address that session through the same command prefix until End() kills the
 * server. The captured text goes to free functions that split it into lines and pick out the table
 * by regular expressions.
 */
#include "console.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

namespace e2e {

namespace {

const char* const kSession = "console";

}  // namespace

std::vector<std::string> ScreenLines(const std::string& screen) {
    std::vector<std::string> lines;
    // A final line break adds no empty line, while one in the middle does: "a\n\nb\n" gives "a",
    // "" and "b".
    for (std::size_t start = 0, end; start < screen.size(); start = end + 1) {
        end = screen.find('\n', start);
        // Left at npos, end + 1 would wrap to 0 and the loop would start over without end.
        if (end == std::string::npos) end = screen.size();
        lines.push_back(screen.substr(start, end - start));
    }
    return lines;
}

std::vector<std::string> TableLinesOnScreen(const std::string& screen) {
    // The header with its numbers column, a row with its place in 3 columns, a blank and a serial, the summary's
    // counts, the count of the rows not shown: as station::TableLines draws them on a console.
    static const std::regex header("^  # SERIAL +STATE +ELAPSED +DETAIL *$");
    static const std::regex row("^( {2}[1-9]| [1-9][0-9]|[1-9][0-9]{2}) [^ ].*$");
    static const std::regex summary("^PASS [0-9]+  FAIL [0-9]+.*$");
    static const std::regex notShown("^\\+[0-9]+ [^ ].* not shown.*$");
    const std::vector<std::string> lines = ScreenLines(screen);
    std::vector<std::string> table;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (std::regex_match(lines[i], header) || std::regex_match(lines[i], row)) table.push_back(lines[i]);
        if (!std::regex_match(lines[i], summary)) continue;
        table.push_back(lines[i]);
        // Stepping i here uses the line up, so the loop does not test it again as a header, row or
        // summary.
        if (i + 1 < lines.size() && std::regex_match(lines[i + 1], notShown)) table.push_back(lines[++i]);
        // The status line; a table still being drawn may not have it yet.
        if (i + 1 < lines.size() && !lines[i + 1].empty()) table.push_back(lines[++i]);
    }
    return table;
}

bool TableDrawnWhole(const std::vector<std::string>& lines) {
    // The status line is taken into the table whatever its words, so its opening is tested here.
    if (lines.size() < 3 || lines.back().rfind("running ", 0) != 0) return false;
    int last = 0;
    for (const std::string& line : lines) {
        int position = 0, number = 0;
        // Only numbered rows convert both numbers: "  9 ZQ0009" gives 9 and 9, the header none,
        // and "+2 FAIL" just the 2.
        if (std::sscanf(line.c_str(), "%d ZQ%d", &position, &number) != 2) continue;
        // Gaps are fine because a table may leave rows out: 6, 9, 17 passes, but 6, 9, 9 is a row
        // drawn twice.
        if (position <= last) return false;
        last = position;
    }
    return true;
}

void KeepScreen(const std::string& name, const std::string& screen) {
    const char* folder = std::getenv("ZQ_E2E_SCREENS");
    if (folder != nullptr && *folder != '\0') WriteFile(std::string(folder) + "/" + name + ".txt", screen);
}

std::size_t ScreenColumns(const std::string& line) {
    std::size_t columns = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the three bytes of "…"
    // add one.
    for (unsigned char c : line) columns += (c & 0xC0) != 0x80;
    return columns;
}

std::string TableOnScreen(const std::string& screen) {
    std::string text;
    for (const std::string& line : TableLinesOnScreen(screen)) text += line + "\n";
    return text;
}

bool HaveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

std::string ConsoleScriptStart(const Sandbox& box) {
    return "cd '" + box.work() + "'\nexport WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ZQ_VDEV_DIR='" +
           Dos(box.device()) + "' ZQ_KEPT_NV_INDEX='" + Dos(box.index()) + "'\n";
}

std::string WineCommand(const Sandbox& box, const std::vector<std::string>& args) {
    std::string command = "/usr/lib/wine/wine64 '" + Dos(box.program()) + "'";
    // Single quotes keep the backslashes of DOS paths literal; an argument must not hold a single
    // quote itself.
    for (const std::string& a : args) command += " '" + a + "'";
    return command;
}

std::string ConsoleRunScript(const Sandbox& box, const std::vector<std::string>& args) {
    // The echo must follow the run directly, since $? holds the status of the last command only.
    return ConsoleScriptStart(box) + WineCommand(box, args) + "\necho \"run-ended $?\"\nsleep 60\n";
}

Console::Console(const Sandbox& box, const std::string& script, int columns, int rows)
    : tmux_("tmux -L zq-e2e-console-" + std::to_string(getpid()) + " ") {
    const std::string file = box.root() + "/console.sh";
    WriteFile(file, script);
    // Success means that the session was created, not that the script has finished. The server
    // name depends on the process alone, so a second Console alive at the same time would fail
    // here on the duplicate session name.
    started_ = std::system((tmux_ + "new-session -d -s " + kSession + " -x " + std::to_string(columns) + " -y " +
                            std::to_string(rows) + " 'sh " + file + "'")
                               .c_str()) == 0;
}

Console::~Console() { End(); }

void Console::End() {
    // Without this guard the destructor could kill the server of a later Console, which has the
    // same name.
    if (ended_) return;
    ended_ = true;
    std::system((tmux_ + "kill-server 2>/dev/null").c_str());
}

std::string Console::Screen() const { return Capture(tmux_ + "capture-pane -p -t " + kSession); }

std::string Console::StillScreen() const {
    // The station's rate changes with every redraw of its table; the rest holds still between its clock's seconds.
    static const std::regex rate("[0-9.]+ devices/hour");
    const std::string first = Screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string second = Screen();
    return std::regex_replace(first, rate, "") == std::regex_replace(second, rate, "") ? second : std::string();
}

std::string Console::ScreenWithColours() const { return Capture(tmux_ + "capture-pane -p -e -t " + kSession); }

std::string Console::WaitFor(const std::string& text, int seconds) const {
    return WaitUntil([&text](const std::string& s) { return s.find(text) != std::string::npos; }, seconds);
}

std::string Console::WaitUntil(const std::function<bool(const std::string&)>& done, int seconds) const {
    std::string s;
    // Five captures a second: 20 seconds allow 100, plus the time the captures take. On a timeout
    // the last screen is returned, so the caller must check it again.
    for (int i = 0; i < seconds * 5; ++i) {
        s = Screen();
        if (done(s)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return s;
}

void Console::Press(const std::string& key) const {
    // The key reaches the shell unquoted, so it must be a plain word.
    std::system((tmux_ + "send-keys -t " + kSession + " " + key).c_str());
}

}  // namespace e2e
