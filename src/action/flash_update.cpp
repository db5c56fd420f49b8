#include "action/flash_update.h"

#include "action/flash_image.h"
#include "action/flash_nv.h"
#include "common/utils.h"
#include "platform/system.h"

namespace action {

using platform::IgnoreResult;

bool isOTAUpdate() { return IsOTAUpdateFor(Major, Minor, common::FlashType); }

bool SetActivePartitionAfterUpdate() {
    if (!isOTAUpdate()) return true;
    FlashPartitionName = "a";
    common::FastbootOutput run = common::ExecFastboot({"getvar", "current-slot"});
    if (!run.error || !run.output.empty()) common::PrintLog(run.output);
    CurrentSlotReply reply = ParseCurrentSlotReply(run.output);
    if (run.error || !reply.named) {
        std::string shown = OneLine(reply.piece.empty() ? run.output : reply.piece);
        if (run.error) shown += (shown.empty() ? "" : " ") + ("(" + *run.error + ")");
        common::PrintLogf("cannot tell which slot the device runs from: %s", shown.c_str());
        return false;
    }
    FlashPartitionName = reply.write;
    common::PrintLogf("After upgrade, it will switch to slot: %s", FlashPartitionName.c_str());
    return true;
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
    // A version line whose fields do not parse leaves the defaults (0.4); a version that cannot be read at all stops
    // the update, since it decides how the NV data is read and whether the running slot is left alone.
    VersionLoad version = LoadVersion();
    bool done = false;
    if (version.unreadable) {
        common::PrintLogf("cannot read the bootloader version: %s", version.reply.c_str());
    } else if (SetActivePartitionAfterUpdate()) {
        done = updateRelease();
    }
    LogElapsedTime(start);
    return done;
}

}  // namespace action
