#include "flow_support.h"

#include <algorithm>
#include <filesystem>

namespace e2e {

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

std::vector<std::string> DeviceChanges(const Sandbox& box) {
    std::vector<std::string> changes;
    for (const std::vector<std::string>& args : box.FastbootRuns()) {
        if (args.empty()) continue;
        const std::string& verb = args[0];
        bool changing = verb == "flash" || verb == "erase" || verb == "set_active" || verb == "reboot" ||
                        (verb == "oem" && !(args.size() > 1 && args[1] == "partition"));
        if (!changing) continue;
        std::string joined;
        for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
        changes.push_back(joined);
    }
    return changes;
}

std::map<std::string, std::string> ReadNV(const Sandbox& box, const std::string& serial) {
    std::map<std::string, std::string> nv;
    for (const char* name :
         {"efs", "efsbk", "dramtrain", "env", "boot_info", "ap_nv", "ap_nv_bk", "a_ap_nv", "b_ap_nv"}) {
        std::string path = box.PartitionPath(serial, name);
        if (Exists(path)) nv[name] = ReadFile(path);
    }
    return nv;
}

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

std::vector<std::string> UnrestoredFolders(const Sandbox& box) {
    namespace fs = std::filesystem;
    std::vector<std::string> folders;
    const std::string root = box.work() + "/nv_unrestored";
    if (!fs::is_directory(root)) return folders;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.is_directory()) folders.push_back(entry.path().string());
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

bool ElapsedLineBeforePrompt(const RunResult& run) {
    std::vector<std::string> lines = run.Lines();
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind("elapsed time: ", 0) == 0) return lines[i + 1] == "Press 'Enter' | 'CTRL + C' to EXIT ";
    }
    return false;
}

bool GlobMatch(const std::string& pattern, const std::string& text) {
    std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::string Show(const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& s : list) text += "  " + s + "\n";
    return text;
}

}  // namespace e2e
