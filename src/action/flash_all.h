// The full flash flow: both stage lists into slot a, NV partitions reset, user data wiped, reboot.
#pragma once

namespace action {

// True when the release was written and the NV partitions reset (the closing best-effort commands do not count).
[[nodiscard]] bool FlashAll();

}  // namespace action
