/*
 * Tries fixed subfolders of the program's folder in order and settles on one through the caller's
 * check.
 */
#include "common/tools_dir.h"

#include "platform/text.h"
#include "platform/winpath.h"

namespace common {

const char* const toolsCollectDir[5] = {
    "tools/fastboot", "tools", "fastboot", "android-tools", "external",
};

ToolsDirChoice ChooseToolsDir(const std::string& progDir, const std::vector<std::string>& pathElements,
                              const std::function<bool(const std::string&)>& hasTools) {
    ToolsDirChoice choice;
    for (const char* candidate : toolsCollectDir) {
        choice.dir = platform::PathClean(platform::PathJoin(progDir, candidate));
        if (!hasTools(choice.dir)) continue;
        for (const std::string& element : pathElements) choice.onPath = choice.onPath || element == choice.dir;
        return choice;
    }
    // Here dir still holds the last candidate, external, and onPath is false even if PATH lists
    // that folder.
    return choice;
}

}  // namespace common
