#include "common/tools_dir.h"
#include "common/flow_choice.h"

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

TEST(FlowSelection, WordAndProgramName) {
    struct Row {
        std::string word, prog;
        bool all, update;  // the word and name select the full flow; the update
    } rows[] = {
        // word, program name, all, update
        {"all", "zq_downloader.exe", true, false},
        {"update", "zq_downloader.exe", false, true},
        {"NonOTAUpdate", "zq_downloader.exe", false, true},
        {"", "zq_downloader.exe", false, true},  // the empty word occurs in every text
        {"NonOTA", "zq_downloader.exe", false, true},
        {"e,N", "zq_downloader.exe", false, true},
        {"Update", "zq_downloader.exe", false, true},  // inside NonOTAUpdate
        {"UPDATE", "zq_downloader.exe", false, false},
        {"All", "zq_downloader.exe", false, false},
        {"update", "zq_all_downloader.exe", true, true},  // the full flow is asked first
        {"x", "zq_update_downloader.exe", false, true},
        {"all", "zq_update_downloader.exe", true, true},
        {"", "zq_all_downloader", false, true},  // without .exe the name matches nothing
        {"", "ZQ_ALL_DOWNLOADER.EXE", false, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(SelectsFullFlow(row.word, row.prog), row.all) << row.word << " " << row.prog;
        EXPECT_EQ(SelectsUpdateFlow(row.word, row.prog), row.update) << row.word << " " << row.prog;
    }
}

}  // namespace
}  // namespace common
