// The full flash flow: both stage lists into slot a, NV partitions reset, user data wiped, reboot.
#pragma once

#include <string>
#include <vector>

#include "action/flash_nv.h"

namespace action {

// Every image the full flow writes: both stage lists and the factory NV images of the device's NV set.
std::vector<std::string> FullFlashImages(const NVPartitionSet& nvPartitions);

// Flashes the device of that serial (the one the run is pinned to). True when the release was written and the NV
// partitions reset (the closing best-effort commands do not count).
[[nodiscard]] bool FlashAll(const std::string& serial);

}  // namespace action
