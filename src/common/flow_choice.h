// Which flow a command line selects, in one place: the flow words, the two program names that pick a flow, the
// predicates, the flow a run carries out, and what the operator is told before confirming a single-device run (which
// device, which flow and what it does, from which release, and, when the program's name or an inexact flow word made
// the choice, how it was made). Pure code: builds and is tested on any host.
#pragma once

#include <string>
#include <vector>

namespace common {

// The flow words of the command line.
extern const char* const FullFlowWord;       // "all"
extern const char* const UpdateWord;         // "update"
extern const char* const UpdateInSlotAWord;  // "NonOTAUpdate": the update without slot switch
// The program names that pick a flow whatever the word (the first with any word, the second unless the word is "all").
extern const char* const FullFlowProgram;  // "zq_all_downloader.exe"
extern const char* const UpdateProgram;    // "zq_update_downloader.exe"

// The flow predicates, given the flow word and the file-name part of the program path. SelectsFullFlow: the word is
// exactly "all", or the program is "zq_all_downloader.exe". SelectsUpdateFlow: the word occurs in
// "update,NonOTAUpdate" (a substring test, so an empty word selects the update), or the program is
// "zq_update_downloader.exe". The full flow wins where both hold.
bool SelectsFullFlow(const std::string& flowWord, const std::string& prog);
bool SelectsUpdateFlow(const std::string& flowWord, const std::string& prog);

// The flow a command line selects, as the word a pinned run and the run record give it: "all", "update" or
// "NonOTAUpdate" (only for exactly that word); empty when it selects none.
std::string SelectedFlowWord(const std::string& flowWord, const std::string& prog);

// What an attended run says before its device wait when the flow word selects no flow, so that a typo is seen before
// the operator attaches a device: "WORD is not a flow word: nothing will be written; supported: all, update,
// NonOTAUpdate".
std::string NotAFlowWordLine(const std::string& flowWord);

// The lines shown before "Press 'Enter' to continue...", for the flow word, the file-name part of the program path,
// the confirmed device's serial and the image folder. They follow the flow predicates exactly.
std::vector<std::string> FlowChoiceLines(const std::string& flowWord, const std::string& prog,
                                         const std::string& serial, const std::string& imagesDir);

// The line that says how the arguments were read when the first one names an existing folder (folderGiven), selects
// no flow as a word and the program's name selects one all the same: the folder was taken as the flow word and the
// release is the current folder (currentDir). It names the command line that flashes that folder, under the
// program's real file name (programFile). Empty when the arguments read otherwise.
// "D:\rel was read as the flow word; the release is the current folder C:\x: give it as
// zq_update_downloader.exe update D:\rel"
std::string FolderAsFlowWordLine(const std::string& flowWord, const std::string& prog, bool folderGiven,
                                 const std::string& currentDir, const std::string& programFile);

}  // namespace common
