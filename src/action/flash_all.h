// The full flash flow: both stage lists into slot a, NV partitions reset, user data wiped, reboot.
#pragma once

#include <string>

namespace action {

// Flashes the device of that serial (the one the run is pinned to). True when the release was written and the NV
// partitions reset (the closing best-effort commands do not count).
[[nodiscard]] bool FlashAll(const std::string& serial);

}  // namespace action
