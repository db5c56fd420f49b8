// zq_launcher: starts a program with an exact command line, so that end-to-end tests control what the program sees
// as its first command-line element (a bare name, a name without .exe, a relative path) and its PATH. Under Wine a
// program started directly always receives its full path as the first element.
//
// Environment read (and removed before the program starts):
//   ZQL_PROGRAM      absolute path of the program file to start
//   ZQL_CMDLINE      the exact command line the program receives
//   ZQL_PATH         when set: PATH becomes exactly this value
//   ZQL_PATH_UNSET   when "1": PATH is removed
// Standard handles are passed on; the launcher exits with the program's exit code, or 255 when it cannot start it.
#include <cstdio>
#include <optional>
#include <string>

#include "platform/process.h"
#include "platform/system.h"

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "zq_launcher: %s\n", message.c_str());
    std::fflush(stderr);
    return 255;
}

}  // namespace

int main() {
    std::optional<std::string> program = platform::GetEnv("ZQL_PROGRAM");
    std::optional<std::string> commandLine = platform::GetEnv("ZQL_CMDLINE");
    std::optional<std::string> path = platform::GetEnv("ZQL_PATH");
    std::optional<std::string> pathUnset = platform::GetEnv("ZQL_PATH_UNSET");
    if (!program || program->empty()) return Fail("ZQL_PROGRAM is not set");
    if (!commandLine) return Fail("ZQL_CMDLINE is not set");

    for (const char* name : {"ZQL_PROGRAM", "ZQL_CMDLINE", "ZQL_PATH", "ZQL_PATH_UNSET"}) {
        if (platform::Error e = platform::UnsetEnv(name)) return Fail(*e);
    }
    if (pathUnset && *pathUnset == "1") {
        if (platform::Error e = platform::UnsetEnv("PATH")) return Fail(*e);
    } else if (path) {
        if (platform::Error e = platform::SetEnv("PATH", *path)) return Fail(*e);
    }

    unsigned long exitCode = 0;
    platform::Error e = platform::RunExactCommandLine(*program, *commandLine, &exitCode);
    if (e) return Fail("cannot start " + *program + ": " + *e);
    return static_cast<int>(exitCode);
}
