#include "action/flash_update.h"

#include "action/flash_image.h"
#include "action/flash_nv.h"
#include "common/utils.h"
#include "platform/system.h"

namespace action {

bool isOTAUpdate() { return Minor >= 9 && Major == 0 && common::FlashType != "NonOTAUpdate"; }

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

namespace {

// Every image the update writes from the image folder: both stage lists, and the NV update image on devices that
// have that partition.
std::vector<std::string> updateImages() {
    std::vector<std::string> paths = StageImagePaths(common::ImagesDir);
    if (verifyPartition("ap_nv_update")) {
        std::vector<std::string> nvUpdate = CommandImagePaths(applyNVUpdateCommands, common::ImagesDir);
        paths.insert(paths.end(), nvUpdate.begin(), nvUpdate.end());
    }
    return paths;
}

// The finish of an update that may not switch slots: wipe the user data and boot_info, reboot. Best effort.
void wipeAndReboot() {
    for (const std::string& command : FormatUserDataCommand) common::ExecuteFastboot(platform::Split(command, " "));
    common::ExecuteFastboot({"erase", "boot_info"});
    ProcessCommand("reboot");
}

bool updateRelease() {
    if (!ReleaseImagesPresent(updateImages())) return false;
    NVSaveReport saved = SaveNVPartitions();
    if (!saved.complete()) {
        // Flashing now would reset NV data that exists nowhere else.
        common::PrintLogf("NV partitions not saved: %s", platform::Join(saved.unsaved, ", ").c_str());
        common::PrintLog("nothing was written to the device: the update stops to keep its NV data");
        return false;
    }
    if (ProcessCommands(FlashStage1Images, true)) return false;
    if (ProcessCommands(FlashStage2Images, true)) return false;
    bool restored = RestoreNVPartitions();

    if (!isOTAUpdate()) {
        wipeAndReboot();
        return restored;
    }
    if (Error err = common::ExecuteFastboot({"set_active", FlashPartitionName})) {
        common::PrintLogf("err: %s", err->c_str());
        return false;
    }
    ProcessCommand("reboot");
    return restored;
}

}  // namespace

bool FlashOTAUpdate() {
    clearNVFiles();
    std::chrono::nanoseconds start = platform::MonotonicNow();
    LoadVersion();
    SetActivePartitionAfterUpdate();
    bool done = updateRelease();
    LogElapsedTime(start);
    return done;
}

}  // namespace action
