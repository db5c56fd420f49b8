// The update flow: NV partitions saved, the release flashed (into the other slot where the bootloader allows),
// NV partitions written back, then a slot switch or a user-data wipe, and a reboot.
#pragma once

#include <string>

#include "action/device_facts.h"

namespace action {

// True when an update switching slots is allowed on this device: bootloader 0.9 or later within major 0, flow not
// NonOTAUpdate.
bool isOTAUpdate(const DeviceFacts& device);
// Chooses the slot to flash from the device's current slot, when isOTAUpdate holds: the one the device does not run
// from, into the facts' slot. False, with the reason logged, when the reply names no slot (failed or refused query,
// no or another slot): writing the slot the device runs from would leave no bootable slot if the update broke off.
[[nodiscard]] bool SetActivePartitionAfterUpdate(DeviceFacts* device);

// Updates the device of that serial (the one the run is pinned to). True when the release was written, the NV data
// written back and the device finished (slot switch or wipe).
[[nodiscard]] bool FlashOTAUpdate(const std::string& serial);

}  // namespace action
