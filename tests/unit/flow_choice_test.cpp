#include "common/flow_choice.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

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

// The flow a command line selects, as a pinned run and the run record give it.
TEST(FlowSelection, SelectedFlowWord) {
    struct Row {
        std::string word, prog, flow;
    } rows[] = {
        {"all", "zq_downloader.exe", "all"},
        {"update", "zq_downloader.exe", "update"},
        {"NonOTAUpdate", "zq_downloader.exe", "NonOTAUpdate"},
        {"NonOTA", "zq_downloader.exe", "update"},  // only the exact word keeps slot a
        {"", "zq_downloader.exe", "update"},
        {"UPDATE", "zq_downloader.exe", ""},
        {"NonOTAUpdate", "zq_all_downloader.exe", "all"},
        {"x", "zq_update_downloader.exe", "update"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SelectedFlowWord(row.word, row.prog), row.flow) << row.word << " " << row.prog;
}

}  // namespace
}  // namespace common
