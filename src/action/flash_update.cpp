#include "action/flash_update.h"

#include "action/flash_image.h"
#include "action/flash_nv.h"
#include "common/utils.h"
#include "platform/system.h"

namespace action {

using platform::IgnoreResult;

bool isOTAUpdate() { return IsOTAUpdateFor(Major, Minor, common::FlashType); }

void SetActivePartitionAfterUpdate() {
    if (!isOTAUpdate()) return;
    FlashPartitionName = "a";
    common::FastbootOutput run = common::ExecFastboot({"getvar", "current-slot"});
    if (!run.error) {
        common::PrintLog(run.output);
        FlashPartitionName = SlotFromCurrentSlotReply(run.output);
    }
    common::PrintLogf("After upgrade, it will switch to slot: %s", FlashPartitionName.c_str());
}

std::vector<std::string> UpdateImages(bool hasNVUpdatePartition) {
    std::vector<std::string> paths = StageImagePaths(common::ImagesDir);
    if (hasNVUpdatePartition) {
        std::vector<std::string> nvUpdate = CommandImagePaths(applyNVUpdateCommands, common::ImagesDir);
        paths.insert(paths.end(), nvUpdate.begin(), nvUpdate.end());
    }
    return paths;
}

namespace {

// The finish of an update that may not switch slots: wipe the user data and boot_info, reboot. Best effort.
void wipeAndReboot() {
    const char* const why = "best effort: some devices lack these partitions, and the NV data is already back";
    for (const std::string& command : FormatUserDataCommand) {
        IgnoreResult(common::ExecuteFastboot(platform::Split(command, " ")), why);
    }
    IgnoreResult(common::ExecuteFastboot({"erase", "boot_info"}), why);
    IgnoreResult(ProcessCommand("reboot"), why);
}

bool updateRelease() {
    // The RAM dump tool takes no device serial: with other devices on the host it could read another device's RAM
    // and save it as this one's NV data. An unattended run has no such guarantee, so it leaves old bootloaders alone.
    if (common::Unattended && UsesRamWindowReadBack()) {
        common::PrintLog("old bootloader: update it on its own");
        return false;
    }
    if (!ReleaseImagesPresent(UpdateImages(verifyPartition("ap_nv_update")))) return false;
    NVSaveReport saved = SaveNVPartitions();
    if (!saved.complete()) {
        // Flashing now would reset NV data that exists nowhere else.
        common::PrintLogf("NV partitions not saved: %s", platform::Join(saved.unsaved, ", ").c_str());
        common::PrintLog("nothing was written to the device: the update stops to keep its NV data");
        return false;
    }
    if (ProcessCommands(FlashStage1Images, true)) return false;
    if (ProcessCommands(FlashStage2Images, true)) return false;
    NVRestoreReport restored = RestoreNVPartitions(saved);
    if (!restored.complete) {
        // A restart now would boot the new release over NV data that is not on the device; in fastboot mode the
        // kept copy can still be written back.
        common::PrintLogf(
            "the NV data was not all written back: the device stays in fastboot mode; write it back "
            "from %s before the device is restarted",
            restored.keptFolder.empty() ? "the NV image files in the working folder" : restored.keptFolder.c_str());
        return false;
    }

    if (!isOTAUpdate()) {
        wipeAndReboot();
        return true;
    }
    if (Error err = common::ExecuteFastboot({"set_active", FlashPartitionName})) {
        common::PrintLogf("err: %s", err->c_str());
        return false;
    }
    IgnoreResult(ProcessCommand("reboot"),
                 "the release and its NV data are on the device; a failed reboot changes neither");
    return true;
}

}  // namespace

bool FlashOTAUpdate() {
    if (!SetAsideEarlierNVFiles()) return false;
    std::chrono::nanoseconds start = platform::MonotonicNow();
    IgnoreResult(LoadVersion(),
                 "an unreadable version counts as 0.4: no slot switch, read-back through the RAM window");
    SetActivePartitionAfterUpdate();
    bool done = updateRelease();
    LogElapsedTime(start);
    return done;
}

}  // namespace action
