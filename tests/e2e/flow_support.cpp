/*
 * Builds the command lists the end-to-end tests expect and reads back what a sandbox run left
 * behind: its journal, printed lines, partition files and kept NV folders. Recorded commands are
 * reduced to space-joined text, so they compare with expected ones as plain strings. One rule
 * decides whether a fastboot run changes the device, and both the flat list of changes and the
 * split of a flow into phases rest on it. State lives in the sandbox's folders, so a helper that
 * prepares a kept folder has to be called before the run that should find it.
 */
#include "flow_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace e2e {

// The release path must already be in Windows form, since it is joined with backslashes and
// compared as text. With slot "a" the names become a_bl2 and so on, while pit and fwbl1 take no
// slot and no erase. The first twelve entries, up to the bootloader flash, are stage one and the
// other twelve stage two; SplitFlow counts on those sizes.
std::vector<std::string> StageCommands(const std::string& release, const std::string& slot) {
    const std::string boot = release + "\\images\\boot\\";
    const std::string linux = release + "\\images\\linux\\";
    const std::string s = slot + "_";
    return {
        "flash pit " + boot + "gpt.img",
        "flash fwbl1 " + boot + "nbl1.img",
        "erase " + s + "el3_mon",
        "flash " + s + "el3_mon " + boot + "el3_mon.img",
        "erase " + s + "epbl",
        "flash " + s + "epbl " + boot + "epbl.img",
        "erase " + s + "ldfw",
        "flash " + s + "ldfw " + boot + "ldfw.img",
        "erase " + s + "bl2",
        "flash " + s + "bl2 " + boot + "bl2.img",
        "erase " + s + "bootloader",
        "flash " + s + "bootloader " + boot + "bootloader.img",
        "erase " + s + "hyp",
        "flash " + s + "hyp " + release + "\\images\\hyp\\xen.img",
        "erase " + s + "modem",
        "flash " + s + "modem " + release + "\\images\\modem\\modem.img",
        "erase " + s + "kernel_sys",
        "flash " + s + "kernel_sys " + linux + "boot.img",
        "erase " + s + "dtb_sys",
        "flash " + s + "dtb_sys " + linux + "ap-dtb.img",
        "erase " + s + "dtb_modem",
        "flash " + s + "dtb_modem " + linux + "cp-dtb.img",
        "erase " + s + "system_sys",
        "flash " + s + "system_sys -S 128M " + linux + "ramdisk.img",
    };
}

// "oem partition ..." only reads, so it is the one oem form left out; a bare "oem" counts as a
// change. Queries such as getvar and fetch give false.
bool IsDeviceChange(const std::vector<std::string>& args) {
    if (args.empty()) return false;
    const std::string& verb = args[0];
    return verb == "flash" || verb == "erase" || verb == "set_active" || verb == "reboot" ||
           (verb == "oem" && !(args.size() > 1 && args[1] == "partition"));
}

namespace {

// No quoting is added, so an argument that holds a space reads the same as two arguments.
std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
    return text;
}

}  // namespace

// Exit status is not looked at here: a change that was tried and failed is listed too.
std::vector<std::string> DeviceChanges(const Sandbox& box) {
    std::vector<std::string> changes;
    for (const std::vector<std::string>& args : box.FastbootRuns()) {
        if (IsDeviceChange(args)) changes.push_back(joined(args));
    }
    return changes;
}

// Sorts a flow's runs with a small state machine driven by their order, text and exit status. The
// index from counts entries of the unfiltered journal, which lets a test skip what an earlier run
// in the same sandbox recorded.
FlowParts SplitFlow(const Sandbox& box, Flow flow, std::size_t from) {
    std::vector<vdev::JournalEntry> runs;
    const std::vector<vdev::JournalEntry> journal = box.Journal();
    for (std::size_t i = from; i < journal.size(); ++i) {
        const vdev::JournalEntry& e = journal[i];
        // Plain "devices" listings are dropped because they belong to no phase of the flow.
        if ((e.tool == "fastboot" && !(e.args.size() == 1 && e.args[0] == "devices")) || e.tool == "qdump64") {
            runs.push_back(e);
        }
    }
    enum class Phase { Queries, Save, Stage1, Stage2, AfterStages, Finish, Broken };
    Phase phase = Phase::Queries;
    FlowParts parts;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const vdev::JournalEntry& e = runs[i];
        const std::string text = (e.tool == "qdump64" ? "qdump64 " : "") + joined(e.args);
        const bool change = e.tool == "fastboot" && IsDeviceChange(e.args);
        if (phase == Phase::Queries || phase == Phase::Save) {
            // Until the first change, each run is sorted by its own text, so an unrelated query
            // between two saves still lands in queries.
            if (!change) {
                // A size query belongs to the save when the next run reads that partition.
                const std::string sizeOf = "getvar partition-size:";
                bool saveQuery = false;
                if (text.rfind(sizeOf, 0) == 0 && i + 1 < runs.size()) {
                    const std::string name = text.substr(sizeOf.size());
                    const std::string next = joined(runs[i + 1].args);
                    // The space after the name keeps partitions with a common prefix apart: a size
                    // query for efs followed by "fetch efsbk ..." is not taken as part of saving
                    // efs.
                    saveQuery =
                        next.rfind("fetch " + name + " ", 0) == 0 || next.rfind("oem partition " + name + " ", 0) == 0;
                }
                const bool saving = e.tool == "qdump64" || text.rfind("fetch ", 0) == 0 ||
                                    text.rfind("oem partition ", 0) == 0 || saveQuery;
                if (saving) phase = Phase::Save;
                (saving ? parts.save : parts.queries).push_back(text);
                continue;
            }
            // The first change ends the query part and falls through, so that it is itself stored
            // as the first command of stage one.
            phase = Phase::Stage1;
        }
        // Reads made after the first change are set aside here, so they neither count towards a
        // stage's length nor move the phase on.
        if (!change) {
            parts.laterQueries.push_back(text);
            continue;
        }
        switch (phase) {
            case Phase::Stage1:
            case Phase::Stage2: {
                std::vector<std::string>& stage = phase == Phase::Stage1 ? parts.stage1 : parts.stage2;
                stage.push_back(text);
                // Failure is tested before the length, so a failed twelfth command stays in its
                // stage but does not open the next one. Later changes then go to finish, where a
                // test can see what still ran after the break.
                if (e.exit != 0) {
                    phase = Phase::Broken;
                } else if (stage.size() == 12) {
                    phase = phase == Phase::Stage1 ? Phase::Stage2 : Phase::AfterStages;
                }
                break;
            }
            case Phase::AfterStages:
                // Only the first change after the stages can be taken as the slot b command; the
                // same text later on counts as NV work.
                if (flow == Flow::Full && parts.slotB.empty() && parts.nv.empty() && text == "erase b_bl2") {
                    parts.slotB.push_back(text);
                    break;
                }
                // The commands that end the NV part differ by flow: set_active closes it only in
                // an update, "erase ap_nv_update" only in a full flash. Once finish is reached,
                // later changes stay there whatever their text.
                if ((flow == Flow::Update &&
                     (e.args[0] == "set_active" || text == "erase userdata" || text == "reboot")) ||
                    (flow == Flow::Full &&
                     (text == "erase ap_nv_update" || text == "erase userdata" || text == "reboot"))) {
                    phase = Phase::Finish;
                    parts.finish.push_back(text);
                } else {
                    parts.nv.push_back(text);
                }
                break;
            case Phase::Finish:
            case Phase::Broken:
                parts.finish.push_back(text);
                break;
            default:
                break;
        }
    }
    return parts;
}

// A partition without a file gets no entry, which keeps it distinct from one whose file is empty.
std::map<std::string, std::string> ReadNV(const Sandbox& box, const std::string& serial) {
    std::map<std::string, std::string> nv;
    for (const char* name :
         {"efs", "efsbk", "dramtrain", "env", "boot_info", "ap_nv", "ap_nv_bk", "a_ap_nv", "b_ap_nv"}) {
        std::string path = box.PartitionPath(serial, name);
        if (Exists(path)) nv[name] = ReadFile(path);
    }
    return nv;
}

// Searches the working folder at any depth. Both the exact file name and the bytes must match, so
// a stale efs.img does not hide a good copy in another folder.
bool KeptInWork(const Sandbox& box, const std::string& name, const std::string& bytes) {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::recursive_directory_iterator(box.work())) {
        if (entry.is_regular_file() && entry.path().filename() == name + ".img" &&
            ReadFile(entry.path().string()) == bytes) {
            return true;
        }
    }
    return false;
}

// Keys of nv are bare partition names; ".img" is added here. The origin file marks the copy as
// complete, unlike the one MakeKeptFolder writes.
std::string WriteKeptFolder(const Sandbox& box, const std::string& name, const std::string& saved,
                            const std::map<std::string, std::string>& nv) {
    const std::string folder = box.work() + "/nv_unrestored/" + name;
    std::filesystem::create_directories(folder);
    for (const auto& [partition, bytes] : nv) WriteFile(folder + "/" + partition + ".img", bytes);
    WriteFile(folder + "/nv_origin.txt", std::string("serial: ") + kSerial + "\nsaved: " + saved + "\ncomplete: yes\n");
    return folder;
}

std::vector<std::string> UnrestoredFolders(const Sandbox& box) {
    namespace fs = std::filesystem;
    std::vector<std::string> folders;
    const std::string root = box.work() + "/nv_unrestored";
    if (!fs::is_directory(root)) return folders;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.is_directory()) folders.push_back(entry.path().string());
    }
    // Directory iteration has no defined order, so sorting makes the result comparable between
    // runs.
    std::sort(folders.begin(), folders.end());
    return folders;
}

RunResult Update(const Sandbox& box) { return box.Run({{"update", Dos(box.release())}}); }

void MoveNVOnPitFlash(const Sandbox& box) { WriteFile(box.device() + "/devices/ZQ0001/pit-moves-nv", ""); }

// Takes the folder from the first line that holds both the difference message and the restore
// command. The path ends at the next comma, or at the end of the line if there is none; an empty
// string means no such line was printed.
std::string FolderNamedForRestore(const RunResult& run) {
    const std::string marker = "write the kept copy back with: zq_downloader.exe restore-nv ";
    for (const std::string& line : run.Lines()) {
        if (line.find(" differs from the copy kept from its unfinished update in ") == std::string::npos) continue;
        const std::size_t at = line.find(marker);
        if (at == std::string::npos) continue;
        const std::size_t from = at + marker.size();
        return line.substr(from, line.find(',', from) - from);
    }
    return std::string();
}

RunResult RestoreNV(const Sandbox& box, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"restore-nv"};
    all.insert(all.end(), args.begin(), args.end());
    return box.Run({all});
}

// Keys of files are whole file names, so a test can add files other than images. An empty serial
// leaves out nv_origin.txt, giving a folder with no recorded origin.
std::string MakeKeptFolder(const Sandbox& box, const std::string& name, const std::string& serial,
                           const std::map<std::string, std::string>& files) {
    const std::string dir = box.work() + "/nv_unrestored/" + name;
    std::filesystem::create_directories(dir);
    if (!serial.empty())
        WriteFile(dir + "/nv_origin.txt", "serial: " + serial + "\nsaved: 2026-12-16T14:05:09+00:00\n");
    for (const auto& [file, bytes] : files) WriteFile(dir + "/" + file, bytes);
    return dir;
}

// The first elapsed line decides: the result line must follow directly, then the exact prompt with
// its trailing space. Later elapsed lines are not tried.
bool ElapsedLineBeforePrompt(const RunResult& run) {
    std::vector<std::string> lines = run.Lines();
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind("elapsed time: ", 0) != 0) continue;
        return i + 2 < lines.size() && lines[i + 1].rfind("RESULT: ", 0) == 0 &&
               lines[i + 2] == "Press 'Enter' | 'CTRL + C' to EXIT ";
    }
    return false;
}

bool ElapsedLineBeforeResult(const RunResult& run) {
    std::vector<std::string> lines = run.Lines();
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind("elapsed time: ", 0) == 0) return lines[i + 1].rfind("RESULT: ", 0) == 0;
    }
    return false;
}

// Matches without recursion by remembering the latest star and returning to it on a mismatch. For
// "a*bc" against "abbc", the star first takes nothing, 'c' fails on the second 'b', the star then
// takes one 'b' and the rest matches.
bool GlobMatch(const std::string& pattern, const std::string& text) {
    std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star starts out matching nothing; mark holds the text position to resume from if
            // that proves too short.
            star = p++;
            mark = t;
        } else if (star != std::string::npos) {
            // The latest star takes one more character and the pattern after it is tried again
            // from there.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // With the text used up, only trailing stars may remain, as they can match nothing.
    return p == pattern.size();
}

std::vector<std::string> Concat(const std::vector<std::vector<std::string>>& parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::string Show(const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& s : list) text += "  " + s + "\n";
    return text;
}

// Other lines may stand between the expected ones. The lookup has no start position, so listing
// the same line twice fails on the second.
void ExpectLinesInOrder(const RunResult& run, const std::vector<std::string>& lines) {
    int at = -1;
    for (const std::string& line : lines) {
        const int next = run.IndexOf(line);
        EXPECT_GT(next, at) << line << "\n" << run.out;
        // Moves on even after a failed check, so each line is compared with the one listed just
        // before it.
        at = next;
    }
}

}  // namespace e2e
