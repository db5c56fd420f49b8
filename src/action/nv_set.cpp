/*
 * Three constant tables hold the NV partitions: one common to both layouts and one AP-NV pair for
 * each layout. A layout's set is the common table merged with one pair, and the completeness test
 * checks against those sets, while the file name lookup walks the names of all three tables. A
 * partition added to the common table is thus required of every complete save.
 */
#include "action/nv_set.h"

#include <algorithm>

namespace action {

namespace {

// ---- NV partition sets: partition -> what to do when no saved copy exists ----

const NVPartitionSet flashBasicNVPartitions = {
    {"efs", "${CWD}/images/boot/efs.img"},
    {"efsbk", "${CWD}/images/boot/efs.img"},
    {"dramtrain", "${CWD}/images/boot/dummy_dram.img"},
    {"env", "erase"},
    {"boot_info", "erase"},
};

// Devices that have a partition a_ap_nv.
const NVPartitionSet flashOldApNvPartitions = {
    {"a_ap_nv", "erase"},
    {"b_ap_nv", "erase"},
};

// All other devices.
const NVPartitionSet flashNewApNvPartitions = {
    {"ap_nv", "${CWD}/images/nv/init-ap-nv.img"},
    {"ap_nv_bk", "${CWD}/images/nv/init-ap-nv.img"},
};

const char* const imageSuffix = ".img";

}  // namespace

NVPartitionSet NVPartitionsOfLayout(bool oldApNvLayout) {
    NVPartitionSet set = flashBasicNVPartitions;
    // insert never overwrites, so a name in both tables would keep its basic action; today they
    // share none, giving 5 + 2 = 7 entries.
    for (const auto& entry : oldApNvLayout ? flashOldApNvPartitions : flashNewApNvPartitions) set.insert(entry);
    return set;
}

std::vector<std::string> getAllNVPartitions() {
    std::vector<std::string> names;
    for (const NVPartitionSet* set : {&flashBasicNVPartitions, &flashOldApNvPartitions, &flashNewApNvPartitions}) {
        for (const auto& entry : *set) names.push_back(entry.first);
    }
    return names;
}

std::string NVImageFile(const std::string& partition) { return partition + imageSuffix; }

std::optional<std::string> NVPartitionOfFile(const std::string& file) {
    // Whole names are compared, so "efs.img.partial" and "efs.verify.img" match no partition.
    for (const std::string& partition : getAllNVPartitions()) {
        if (NVImageFile(partition) == file) return partition;
    }
    return std::nullopt;
}

bool CoversAnNVLayout(const std::vector<std::string>& partitions) {
    for (bool oldLayout : {true, false}) {
        const NVPartitionSet layout = NVPartitionsOfLayout(oldLayout);
        // Extra names do no harm, but pairs cannot mix: the five basic partitions with ap_nv and
        // b_ap_nv cover neither layout.
        if (std::all_of(layout.begin(), layout.end(), [&](const auto& entry) {
                return std::find(partitions.begin(), partitions.end(), entry.first) != partitions.end();
            })) {
            return true;
        }
    }
    return false;
}

}  // namespace action
