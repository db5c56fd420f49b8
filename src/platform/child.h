// Programs that run beside this one rather than under it: started detached with their own working folder and their
// output in a file, watched without blocking and waited for together with the operator's input, and the full path of
// this program's own file to start a copy of it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "error.h"
#include "process.h"

namespace platform {

// A program started by StartDetached. Plain handle values; CloseChild it on every path.
struct Child {
    void* process = nullptr;
    unsigned long id = 0;
};

// The full path of this program's file, as the system loaded it (GetModuleFileNameW).
[[nodiscard]] Error OwnProgramPath(std::string* path);

// Starts the program at an absolute path with the arguments (argv[0] included; quoted by the Windows rules) in the
// folder, standard input on the null device and standard output and standard error appended to logFile, which must
// not exist yet (it is created for the run, begins with logHeader, and may be read while the run writes it). The
// program is detached from this one: in a process group of its own with a console of its own that has no window, so
// that Ctrl+C here, or closing this program's console window, never reaches it or the tools it starts; and out of this
// program's job where the system allows that, so that the job ending with this program does not end it.
[[nodiscard]] Error StartDetached(const std::string& programPath, const std::vector<std::string>& argv,
                                  const std::string& folder, const std::string& logFile, const std::string& logHeader,
                                  Child* child);

// Whether the child has ended; *exitCode receives its exit code when it has. Does not wait.
bool ChildEnded(const Child& child, unsigned long* exitCode);

// Waits until one of the children ends, the background run ends (when it is active), the operator presses a key,
// ends standard input or asks to stop (once WatchForStop watches), or the time has passed; all at once, so that
// whichever comes first ends the wait. The system waits on at most 64 objects: children beyond those are seen when
// the caller asks ChildEnded after a wait.
void WaitForChildrenOrInput(const std::vector<const Child*>& children, const BackgroundRun& background,
                            std::chrono::milliseconds timeout);

// Ends the child at once with the exit code. Only for a child that has not started its work: whatever the child
// started itself goes on.
[[nodiscard]] Error EndChild(const Child& child, unsigned long exitCode);

void CloseChild(Child& child);

}  // namespace platform
