#include "common/tools_dir.h"

#include <gtest/gtest.h>

#include <set>

namespace common {
namespace {

TEST(ToolsDir, FirstCompleteCandidateAndWhetherPathListsIt) {
    struct Row {
        std::string name;
        std::set<std::string> complete;  // candidate folders holding all three tools
        std::vector<std::string> path;
        std::string dir;
        bool onPath;
    } rows[] = {
        {"tools_fastboot_first", {"C:\\app\\tools\\fastboot", "C:\\app\\tools"}, {}, "C:\\app\\tools\\fastboot", false},
        {"falls_back_to_tools", {"C:\\app\\tools"}, {}, "C:\\app\\tools", false},
        {"none_gives_external", {}, {}, "C:\\app\\external", false},
        {"already_on_path",
         {"C:\\app\\tools\\fastboot"},
         {"C:\\windows", "C:\\app\\tools\\fastboot"},
         "C:\\app\\tools\\fastboot",
         true},
        // Spelled differently on PATH: not equal, so it goes in front once more.
        {"other_case_on_path", {"C:\\app\\tools"}, {"c:\\app\\tools"}, "C:\\app\\tools", false},
        {"trailing_backslash_on_path", {"C:\\app\\tools"}, {"C:\\app\\tools\\"}, "C:\\app\\tools", false},
        // A later candidate on PATH does not stop an earlier complete one from going in front.
        {"later_candidate_on_path",
         {"C:\\app\\tools\\fastboot", "C:\\app\\tools"},
         {"C:\\app\\tools"},
         "C:\\app\\tools\\fastboot",
         false},
        {"external_on_path_but_incomplete", {}, {"C:\\app\\external"}, "C:\\app\\external", false},
    };
    for (const Row& row : rows) {
        std::vector<std::string> asked;
        ToolsDirChoice choice = ChooseToolsDir("C:\\app", row.path, [&](const std::string& dir) {
            asked.push_back(dir);
            return row.complete.count(dir) > 0;
        });
        EXPECT_EQ(choice.dir, row.dir) << row.name;
        EXPECT_EQ(choice.onPath, row.onPath) << row.name;
        // Candidates are asked in order, each once, up to the chosen one.
        EXPECT_EQ(asked.back(), row.dir) << row.name;
        EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()).size(), asked.size()) << row.name;
    }
}

}  // namespace
}  // namespace common
