// What a run learns about its device, as one value: the pinned serial, and what the device's answers decided (the
// bootloader version, the slot to write, the largest transfer). The queries fill it (LoadVersion,
// SetActivePartitionAfterUpdate, QueryDownloadLimit); the command builders, the NV save, the write-back and its
// verification read it. The NV layout is not kept here: each NV step asks the device afresh (getExistNVPartitions),
// since a release can change the layout between the save and the write-back. Pure: no I/O.
#pragma once

#include <cstdint>
#include <string>

#include "action/flash_rules.h"

namespace action {

struct DeviceFacts {
    // The device every tool run of this run is pinned to.
    std::string serial;
    // The bootloader version. Each field keeps its value until the version query parses a number for it, so a device
    // whose version cannot be read counts as 0.4.
    std::int64_t major = 0;
    std::int64_t minor = 4;
    // The version query gave a version line with both fields (whether or not each of them parsed).
    bool versionRead = false;
    // The slot letter given to A/B partitions: "a" unless the update chooses the slot the device does not run from.
    std::string slot = "a";
    // The largest piece the device accepts per transfer when that is less than the lists' -S size; 0: the lists run
    // as written.
    std::int64_t downloadLimit = 0;

    // Whether NV partitions are read through the RAM window rather than fetched.
    bool UsesRamWindowReadBack() const { return UsesRamWindowReadBackFor(major, minor); }
};

}  // namespace action
