#include "action/flash_all.h"

#include "action/flash_image.h"
#include "action/flash_nv.h"
#include "action/release_fit.h"
#include "common/events.h"
#include "common/outcome.h"
#include "common/utils.h"
#include "platform/system.h"

namespace action {

using platform::IgnoreResult;

namespace {

// Steps that decide whether the device received the release; the closing list is best effort.
bool flashRelease(DeviceFacts* device) {
    if (!ReleaseImagesPresent(FullFlashImages(getExistNVPartitions(), common::ImagesDir))) return false;
    if (!ReleaseFitsDevice(device->serial)) return false;
    if (!QueryDownloadLimit(device)) return false;
    if (ProcessCommands(*device, FlashStage1Images, true)) return false;
    if (ProcessCommands(*device, FlashStage2Images, true)) return false;
    if (Error err = common::ExecuteFastboot({"erase", "b_bl2"})) {
        common::Report(common::CommandError, common::CommandError.text + *err, common::OutcomeFields::Error(*err));
        return false;
    }
    if (ProcessCommands(*device, getNVFlashCommands(), true)) return false;
    IgnoreResult(ProcessCommands(*device, eraseNVCommands, false),
                 "devices without one of these partitions still count as flashed");
    return true;
}

}  // namespace

bool FlashAll(const std::string& serial) {
    // NV image files of an earlier update must never be written by a full flash, which resets NV data; they are
    // moved out of the way (and kept), and a flash that cannot do so does not start.
    if (!SetAsideEarlierNVFiles()) return false;
    std::chrono::nanoseconds start = platform::MonotonicNow();
    // Every A/B partition of the full flash is written in slot a, the facts' first slot.
    DeviceFacts device;
    device.serial = serial;
    bool done = flashRelease(&device);
    LogElapsedTime(start);
    return done;
}

}  // namespace action
