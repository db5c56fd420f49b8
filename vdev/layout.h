// This product's partition layout and release tree, as the control tool lays them out and checks them.
#pragma once

#include <cstdint>

namespace vdev {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;

// Boot chain and system partitions that exist once per slot, as a_X and b_X.
constexpr const char* kSlotStages[] = {"el3_mon", "epbl",       "ldfw",    "bl2",       "bootloader", "hyp",
                                       "modem",   "kernel_sys", "dtb_sys", "dtb_modem", "system_sys"};
// Stage partitions without a slot.
constexpr const char* kSingleStages[] = {"pit", "fwbl1"};

// NV partitions: calibration and device data that exists nowhere else, preserved across a release.
// The first five exist in both layouts; ap_nv/ap_nv_bk in the new one, a_ap_nv/b_ap_nv in the old one.
constexpr const char* kCommonNv[] = {"efs", "efsbk", "dramtrain", "env", "boot_info"};
constexpr const char* kNewLayoutNv[] = {"ap_nv", "ap_nv_bk"};
constexpr const char* kOldLayoutNv[] = {"a_ap_nv", "b_ap_nv"};
constexpr const char* kAllNv[] = {"efs",   "efsbk",    "dramtrain", "env",    "boot_info",
                                  "ap_nv", "ap_nv_bk", "a_ap_nv",   "b_ap_nv"};
// Written from the release's update image by an update; snapshotted but judged apart from the NV set.
constexpr const char* kApNvUpdate = "ap_nv_update";

// Which release image each stage partition receives (X for a slot stage, without the slot prefix).
struct StageImage {
    const char* partition;
    const char* image;  // relative to the release root
};
constexpr StageImage kStageImages[] = {
    {"pit", "images/boot/gpt.img"},
    {"fwbl1", "images/boot/nbl1.img"},
    {"el3_mon", "images/boot/el3_mon.img"},
    {"epbl", "images/boot/epbl.img"},
    {"ldfw", "images/boot/ldfw.img"},
    {"bl2", "images/boot/bl2.img"},
    {"bootloader", "images/boot/bootloader.img"},
    {"hyp", "images/hyp/xen.img"},
    {"modem", "images/modem/modem.img"},
    {"kernel_sys", "images/linux/boot.img"},
    {"dtb_sys", "images/linux/ap-dtb.img"},
    {"dtb_modem", "images/linux/cp-dtb.img"},
    {"system_sys", "images/linux/ramdisk.img"},
};

// Every file of the sample release tree.
constexpr const char* kReleaseFiles[] = {
    "images/boot/gpt.img",        "images/boot/nbl1.img",    "images/boot/el3_mon.img",    "images/boot/epbl.img",
    "images/boot/ldfw.img",       "images/boot/bl2.img",     "images/boot/bootloader.img", "images/boot/efs.img",
    "images/boot/dummy_dram.img", "images/hyp/xen.img",      "images/modem/modem.img",     "images/linux/boot.img",
    "images/linux/ap-dtb.img",    "images/linux/cp-dtb.img", "images/linux/ramdisk.img",   "images/nv/init-ap-nv.img",
    "images/nv/update-ap-nv.img",
};
constexpr const char* kUpdateApNvImage = "images/nv/update-ap-nv.img";

}  // namespace vdev
