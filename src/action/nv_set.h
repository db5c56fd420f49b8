// The NV partitions and their NV image files: the partition sets of both NV layouts, and which file belongs to which
// partition. Pure code: builds on any host; the save, the write-back and the kept NV data all read it from here.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace action {

// Partition name -> action: "erase", or an image path template written from the release.
using NVPartitionSet = std::map<std::string, std::string>;

// The NV set of a device with the old AP-NV layout (a_ap_nv, b_ap_nv) or the new one (ap_nv, ap_nv_bk).
NVPartitionSet NVPartitionsOfLayout(bool oldApNvLayout);
// The names of all nine NV partitions of both layouts.
std::vector<std::string> getAllNVPartitions();

// The NV image file of a partition: "NAME.img".
std::string NVImageFile(const std::string& partition);
// The NV partition whose NV image file has that name; nothing for any other file name.
std::optional<std::string> NVPartitionOfFile(const std::string& file);

// Whether the partitions are every partition of one NV layout (old or new), so that a save that holds them is a
// complete copy of some device's NV data.
bool CoversAnNVLayout(const std::vector<std::string>& partitions);

}  // namespace action
