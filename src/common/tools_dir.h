// The choice of the tools folder beside the program. Pure code: the file system is asked through a callback, so the
// rule is tested on any host.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace common {

// Candidate tools folders below the program's folder, in the order they are tried.
extern const char* const toolsCollectDir[5];

struct ToolsDirChoice {
    std::string dir;      // absolute, cleaned, with backslashes
    bool onPath = false;  // PATH already lists it exactly as computed: PATH stays as it is
};

// The first candidate below progDir for which hasTools holds; it is on PATH when an element of PATH equals it
// exactly. Without any, the last candidate (it still goes in front of PATH).
ToolsDirChoice ChooseToolsDir(const std::string& progDir, const std::vector<std::string>& pathElements,
                              const std::function<bool(const std::string&)>& hasTools);

}  // namespace common
