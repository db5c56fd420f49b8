/*
 * Turns the flow word and the program's file name into a flow, and words what the operator is told
 * about that choice. Two predicates decide, and the functions that choose or explain a flow ask
 * them, so the messages cannot drift from the choice. Both predicates can hold at once, so the
 * full flow is tested first. Passing an empty program name asks what the word selects by itself,
 * which is how a choice made by the word is told from one made by the name.
 */
#include "common/flow_choice.h"

#include "platform/text.h"

namespace common {

const char* const FullFlowWord = "all";
const char* const UpdateWord = "update";
const char* const UpdateInSlotAWord = "NonOTAUpdate";
const char* const FullFlowProgram = "zq_all_downloader.exe";
const char* const UpdateProgram = "zq_update_downloader.exe";

bool SelectsFullFlow(const std::string& flowWord, const std::string& prog) {
    return flowWord == FullFlowWord || prog == FullFlowProgram;
}

bool SelectsUpdateFlow(const std::string& flowWord, const std::string& prog) {
    // The word is looked for inside the joined list, so "date", "OTA" and "Update" match, while
    // "updates" does not.
    return platform::Contains(std::string(UpdateWord) + "," + UpdateInSlotAWord, flowWord) || prog == UpdateProgram;
}

std::string SelectedFlowWord(const std::string& flowWord, const std::string& prog) {
    // zq_all_downloader.exe with the word "update" satisfies both predicates; this order makes it
    // the full flow.
    if (SelectsFullFlow(flowWord, prog)) return FullFlowWord;
    // An inexact match such as "OTA", or an unknown word under the update program's name, comes
    // out as plain "update".
    if (SelectsUpdateFlow(flowWord, prog)) return flowWord == UpdateInSlotAWord ? UpdateInSlotAWord : UpdateWord;
    return std::string();
}

std::string NotAFlowWordLine(const std::string& flowWord) {
    return flowWord + " is not a flow word: nothing will be written; supported: " + FullFlowWord + ", " + UpdateWord +
           ", " + UpdateInSlotAWord;
}

namespace {

// How the word was given, for the line that says what chose the flow.
std::string givenWord(const std::string& flowWord) {
    return flowWord.empty() ? std::string("no word was given") : "'" + flowWord + "' was given";
}

// A path as one argument of a command line to type: quoted when it has a blank.
std::string commandArgument(const std::string& path) {
    return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
}

}  // namespace

std::string FolderAsFlowWordLine(const std::string& flowWord, const std::string& prog, bool folderGiven,
                                 const std::string& currentDir, const std::string& programFile) {
    // Asked without the program's name: a folder that happens to be called "update" is a proper
    // flow word and needs no warning.
    const bool wordSelects = SelectsFullFlow(flowWord, std::string()) || SelectsUpdateFlow(flowWord, std::string());
    const std::string flow = SelectedFlowWord(flowWord, prog);
    // An empty flow means that the name selects nothing either, so there is no command line to
    // suggest.
    if (!folderGiven || wordSelects || flow.empty()) return std::string();
    return flowWord + " was read as the flow word; the release is the current folder " + currentDir + ": give it as " +
           programFile + " " + flow + " " + commandArgument(flowWord);
}

std::vector<std::string> FlowChoiceLines(const std::string& flowWord, const std::string& prog,
                                         const std::string& serial, const std::string& imagesDir) {
    std::vector<std::string> lines;
    const std::string device = "device " + serial + ": ";
    if (SelectsFullFlow(flowWord, prog)) {
        // A word other than "all" can only get here through the program's name, so the operator is
        // told what made the choice.
        if (flowWord != FullFlowWord) {
            lines.push_back(std::string("this copy is named ") + FullFlowProgram +
                            ": it runs the full flash whatever the word; " + givenWord(flowWord));
        }
        lines.push_back(device + "FULL FLASH from " + imagesDir +
                        ": every partition rewritten, NV data reset to the factory images, user data erased");
        return lines;
    }
    // An empty word never gets here, since it counts as the update.
    if (!SelectsUpdateFlow(flowWord, prog)) {
        lines.push_back(device + "nothing will be written: '" + flowWord + "' selects no flow");
        return lines;
    }
    // Only the exact word NonOTAUpdate keeps the update in slot a.
    const bool slotSwitch = flowWord != UpdateInSlotAWord;
    // False when the program's name alone selects the update, as with the word "foo"; an inexact
    // word that matches by itself is explained in the other branch.
    const bool byWord = SelectsUpdateFlow(flowWord, std::string());
    if (!byWord) {
        lines.push_back(std::string("this copy is named ") + UpdateProgram +
                        ": it runs the update unless the word is 'all'; " + givenWord(flowWord));
    } else if (flowWord != UpdateWord && flowWord != UpdateInSlotAWord) {
        lines.push_back(
            (flowWord.empty() ? std::string("no flow word was given: that") : "the word '" + flowWord + "'") +
            " selects the update with slot switch");
    }
    lines.push_back(device + "update from " + imagesDir +
                    (slotSwitch ? " (NV data saved and written back; on bootloader 0.9 and later the other slot is "
                                  "written and made active)"
                                : " (NV data saved and written back; slot a written, user data erased)"));
    return lines;
}

}  // namespace common
