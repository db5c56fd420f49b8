#include "action/flash_update.h"

#include <algorithm>

#include "action/flash_image.h"
#include "action/flash_nv.h"
#include "action/nv_index.h"
#include "action/release_fit.h"
#include "common/disk_room.h"
#include "common/events.h"
#include "common/outcome.h"
#include "common/utils.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace action {

using platform::IgnoreResult;

bool isOTAUpdate(const DeviceFacts& device) { return IsOTAUpdateFor(device.major, device.minor, common::FlashType); }

bool SetActivePartitionAfterUpdate(DeviceFacts* device) {
    if (!isOTAUpdate(*device)) return true;
    device->slot = "a";
    common::FastbootOutput run = common::ExecFastboot({"getvar", "current-slot"});
    if (!run.error || !run.output.empty()) common::PrintLog(run.output);
    CurrentSlotReply reply = ParseCurrentSlotReply(run.output);
    if (run.error || !reply.named) {
        std::string shown = OneLine(reply.piece.empty() ? run.output : reply.piece);
        if (run.error) shown += (shown.empty() ? "" : " ") + ("(" + *run.error + ")");
        common::Report(common::NoSlot, common::NoSlot.text + shown);
        return false;
    }
    device->slot = reply.write;
    common::PrintLogf("After upgrade, it will switch to slot: %s", device->slot.c_str());
    common::EventSlot(device->slot, reply.current);
    return true;
}

namespace {

// The finish of an update that may not switch slots: wipe the user data and boot_info, reboot. Best effort.
void wipeAndReboot(const DeviceFacts& device) {
    const char* const why = "best effort: some devices lack these partitions, and the NV data is already back";
    for (const std::string& command : FormatUserDataCommand) {
        IgnoreResult(common::ExecuteFastboot(platform::Split(command, " ")), why);
    }
    IgnoreResult(common::ExecuteFastboot({"erase", "boot_info"}), why);
    IgnoreResult(ProcessCommand(device, "reboot"), why);
}

// A stop after the save and before anything is written: the device still holds exactly the bytes saved, so the
// fresh save is deleted. Kept by a later run it would be a copy of a device whose NV data may have been changed by an
// earlier run, and could pass for the kept copy of the originals. The record first: files that outlive a failed
// removal are then kept as an unknown device's, never as this one's.
void discardFreshSave(const NVSaveReport& saved) {
    IgnoreResult(platform::RemoveIfExists(NVOriginFile), "the files below are removed next");
    for (const std::string& partition : saved.saved) {
        if (Error err = platform::RemoveIfExists(NVImageFile(partition))) common::PrintLog(*err);
    }
}

// After the save: the kept copy of this device that counts (the oldest unsettled one that holds a complete save, else
// the oldest unsettled one) must equal what the device holds now. When it does not, an earlier run changed the
// device's NV data, and this save holds the changed data: nothing is written. Kept data that cannot be read stops
// the update too. False when the update must stop; the fresh save is then discarded.
bool keptCopyAgrees(const DeviceFacts& device, const NVSaveReport& saved) {
    const char* const serial = device.serial.c_str();
    KeptCheck kept = CheckAgainstKeptCopies(device.serial, saved.saved);
    if (!kept.cannotRead.empty()) {
        discardFreshSave(saved);
        common::Report(common::KeptDataUnreadable, kept.cannotRead + common::NothingWritten.text);
        return false;
    }
    if (!kept.found) return true;
    if (kept.comparison.equal()) {
        common::PrintLogf("the NV data kept in %s equals device %s: settled", kept.folder.c_str(), serial);
        LogSettledWithIt(kept.name, kept.settledToo);
        return true;
    }
    discardFreshSave(saved);
    common::PrintLogf("kept NV data of device %s from an unfinished update: %s", serial, kept.folder.c_str());
    common::PrintLogf("NV partitions that differ from the kept copy: %s",
                      platform::Join(kept.comparison.Reasons(), ", ").c_str());
    // A folder whose record and name name different devices counts for both: the line says so, since only a person
    // can tell which one it came from.
    const std::string disagreement = kept.disagreement.empty() ? "" : " (" + kept.disagreement + ")";
    common::Report(common::KeptCopyDiffers,
                   platform::Format("the NV data on device %s%s%s%s: an earlier run changed "
                                    "it; write the kept copy back with: %s, then run the update again (if the device's "
                                    "present NV data is the right one, move that folder out of %s first)",
                                    serial, common::KeptCopyDiffers.text, kept.folder.c_str(), disagreement.c_str(),
                                    RestoreNVCommand(kept.name).c_str(), UnrestoredDir),
                   common::OutcomeFields::Kept(kept.name));
    return false;
}

// An update that stops after its save without a complete write-back: its NV data goes where restore-nv finds it,
// and the operator is told what the device may hold and how to go on. fromDir is where the files are now ("" for the
// working folder); keptFolder is set when they are kept already.
void keepStoppedUpdate(const NVSaveReport& saved, const std::string& fromDir, std::string keptFolder) {
    if (keptFolder.empty()) {
        std::vector<std::string> files;
        for (const std::string& file : PresentNVImageFiles(fromDir)) {
            const std::optional<std::string> partition = NVPartitionOfFile(file);
            if (partition && std::find(saved.saved.begin(), saved.saved.end(), *partition) != saved.saved.end())
                files.push_back(file);
        }
        if (!files.empty()) {
            if (Error err = KeepNVFiles(fromDir, files, saved.origin, KeepMode::Move, &keptFolder)) {
                common::PrintLogf(
                    "the NV image files of this update cannot be moved into %s: %s; they stay in %s, "
                    "where the next run keeps them",
                    UnrestoredDir, err->c_str(), fromDir.empty() ? "the working folder" : fromDir.c_str());
            }
        }
    }
    std::string absolute = keptFolder;
    if (!keptFolder.empty()) {
        IgnoreResult(platform::AbsPath(keptFolder, &absolute), "the relative name still names the folder");
        common::Report(common::NVKeptIn, common::NVKeptIn.text + absolute,
                       common::OutcomeFields::Kept(platform::PathBase(keptFolder)));
    }
    common::Report(common::NVMayBeChanged, std::string(common::NVMayBeChanged.text) + ": do not restart the device");
    if (!keptFolder.empty()) {
        common::PrintLogf(
            "to go on: run the update again (it compares the device with the kept copy first), or write "
            "the kept copy back with: %s",
            RestoreNVCommand(platform::PathBase(keptFolder)).c_str());
    }
}

// Before the NV save: the working folder's disk must hold the save, a kept copy and the backup. A disk that fills
// during the save or the keeping would leave the device's NV data on the host in pieces, so the update stops while
// nothing is saved or written. Free space that cannot be told is said and does not stop the update.
bool roomForNVData() {
    std::string refusal;
    if (Error err = common::CheckRoomForNV(".", &refusal)) {
        common::PrintLog("the free disk space of the working folder cannot be told: " + *err);
        return true;
    }
    if (refusal.empty()) return true;
    common::Report(common::DiskShort, refusal);
    common::PrintLog("nothing was written to the device: the update stops before its NV save");
    return false;
}

bool updateRelease(DeviceFacts* device) {
    // The RAM dump tool takes no device serial: with other devices on the host it could read another device's RAM
    // and save it as this one's NV data. An unattended run has no such guarantee, so it leaves old bootloaders alone.
    if (common::Unattended && device->UsesRamWindowReadBack()) {
        common::Report(common::OldBootloader, common::OldBootloader.text);
        return false;
    }
    if (!ReleaseImagesPresent(UpdateImages(verifyPartition("ap_nv_update"), common::ImagesDir))) return false;
    if (!ReleaseFitsDevice(device->serial)) return false;
    // A copy of this device's NV data that waits in another working folder of this computer holds its originals: a
    // save now would take the device's present data for them.
    if (Error err = CheckKeptElsewhere({device->serial}, std::string())) {
        common::ReportLine(*err + common::NothingWritten.text);
        return false;
    }
    if (!roomForNVData()) return false;
    NVSaveReport saved = SaveNVPartitions(*device);
    if (!saved.complete()) {
        // Flashing now would reset NV data that exists nowhere else.
        common::Report(common::NVNotSaved, common::NVNotSaved.text + platform::Join(saved.unsaved, ", "));
        common::PrintLog("nothing was written to the device: the update stops to keep its NV data");
        return false;
    }
    if (!keptCopyAgrees(*device, saved)) return false;
    if (!QueryDownloadLimit(device)) {
        discardFreshSave(saved);
        return false;
    }
    NVDataAtRisk = true;
    if (ProcessCommands(*device, FlashStage1Images, true) || ProcessCommands(*device, FlashStage2Images, true)) {
        keepStoppedUpdate(saved, "", "");
        return false;
    }
    NVRestoreReport restored = RestoreNVPartitions(*device, saved);
    NVDataAtRisk = !restored.complete;
    if (!restored.complete) {
        // A restart now would boot the new release over NV data that is not on the device; in fastboot mode the
        // kept copy can still be written back.
        common::Report(
            common::NVNotWrittenBack,
            platform::Format(
                "%s: the device stays in fastboot mode; write it back from %s before the device is restarted",
                common::NVNotWrittenBack.text,
                restored.keptFolder.empty() ? "the NV image files in the working folder" : restored.keptFolder.c_str()),
            common::OutcomeFields::Kept(platform::PathBase(restored.keptFolder)));
        keepStoppedUpdate(saved, "", restored.keptFolder);
        return false;
    }

    if (!isOTAUpdate(*device)) {
        wipeAndReboot(*device);
        return true;
    }
    if (Error err = common::ExecuteFastboot({"set_active", device->slot})) {
        common::Report(common::CommandError, common::CommandError.text + *err, common::OutcomeFields::Error(*err));
        // The update did not finish: its NV data leaves the backup folder (which the next run replaces) for a kept
        // folder that the retry compares with the device.
        keepStoppedUpdate(saved, NVBackupDir(), "");
        return false;
    }
    IgnoreResult(ProcessCommand(*device, "reboot"),
                 "the release and its NV data are on the device; a failed reboot changes neither");
    return true;
}

}  // namespace

bool FlashOTAUpdate(const std::string& serial) {
    if (!SetAsideEarlierNVFiles()) return false;
    std::chrono::nanoseconds start = platform::MonotonicNow();
    // A version that cannot be read stops the update, since it decides how the NV data is read and whether the
    // running slot is left alone: no reply, no version line, or a line the query itself reports as an error (fewer
    // than two fields). Fields that parse in part keep the rule of the version query (the one that does not parse
    // keeps its value).
    DeviceFacts device;
    device.serial = serial;
    VersionLoad version = LoadVersion(&device);
    bool done = false;
    if (!device.versionRead) {
        common::Report(common::NoVersion, common::NoVersion.text + version.reply);
    } else if (SetActivePartitionAfterUpdate(&device)) {
        done = updateRelease(&device);
    }
    LogElapsedTime(start);
    return done;
}

}  // namespace action
