#include "console.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace e2e {

namespace {

const char* const kSession = "console";

}  // namespace

bool HaveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

std::string ConsoleScriptStart(const Sandbox& box) {
    return "cd '" + box.work() + "'\nexport WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ZQ_VDEV_DIR='" +
           Dos(box.device()) + "' ZQ_KEPT_NV_INDEX='" + Dos(box.index()) + "'\n";
}

std::string WineCommand(const Sandbox& box, const std::vector<std::string>& args) {
    std::string command = "/usr/lib/wine/wine64 '" + Dos(box.program()) + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    return command;
}

std::string ConsoleRunScript(const Sandbox& box, const std::vector<std::string>& args) {
    return ConsoleScriptStart(box) + WineCommand(box, args) + "\necho \"run-ended $?\"\nsleep 60\n";
}

Console::Console(const Sandbox& box, const std::string& script, int columns, int rows)
    : tmux_("tmux -L zq-e2e-console-" + std::to_string(getpid()) + " ") {
    const std::string file = box.root() + "/console.sh";
    WriteFile(file, script);
    started_ = std::system((tmux_ + "new-session -d -s " + kSession + " -x " + std::to_string(columns) + " -y " +
                            std::to_string(rows) + " 'sh " + file + "'")
                               .c_str()) == 0;
}

Console::~Console() { End(); }

void Console::End() {
    if (ended_) return;
    ended_ = true;
    std::system((tmux_ + "kill-server 2>/dev/null").c_str());
}

std::string Console::Screen() const { return Capture(tmux_ + "capture-pane -p -t " + kSession); }

std::string Console::ScreenWithColours() const { return Capture(tmux_ + "capture-pane -p -e -t " + kSession); }

std::string Console::WaitFor(const std::string& text, int seconds) const {
    return WaitUntil([&text](const std::string& s) { return s.find(text) != std::string::npos; }, seconds);
}

std::string Console::WaitUntil(const std::function<bool(const std::string&)>& done, int seconds) const {
    std::string s;
    for (int i = 0; i < seconds * 5; ++i) {
        s = Screen();
        if (done(s)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return s;
}

void Console::Press(const std::string& key) const {
    std::system((tmux_ + "send-keys -t " + kSession + " " + key).c_str());
}

}  // namespace e2e
