/*
 * Fixes the order of the flashing commands; the run report advances only when a started command
 * matches the next entry's verb and partition.
 */
#include "common/stage_lists.h"

namespace common {

// Verb and partition must stay the first two space-separated words, without slot prefix: a run's
// "a_bl2" is compared as "bl2".
const std::vector<std::string> FlashStage1Images = {
    "flash pit ${CWD}/images/boot/gpt.img",
    "flash fwbl1 ${CWD}/images/boot/nbl1.img",
    "erase el3_mon",
    "flash el3_mon ${CWD}/images/boot/el3_mon.img",
    "erase epbl",
    "flash epbl ${CWD}/images/boot/epbl.img",
    "erase ldfw",
    "flash ldfw ${CWD}/images/boot/ldfw.img",
    "erase bl2",
    "flash bl2 ${CWD}/images/boot/bl2.img",
    "erase bootloader",
    "flash bootloader ${CWD}/images/boot/bootloader.img",
};

// Counting continues from stage 1: after its 12 entries, "erase hyp" is command 13, the first
// reported as Stage2. Options such as -S must follow the partition.
const std::vector<std::string> FlashStage2Images = {
    "erase hyp",        "flash hyp ${CWD}/images/hyp/xen.img",
    "erase modem",      "flash modem ${CWD}/images/modem/modem.img",
    "erase kernel_sys", "flash kernel_sys ${CWD}/images/linux/boot.img",
    "erase dtb_sys",    "flash dtb_sys ${CWD}/images/linux/ap-dtb.img",
    "erase dtb_modem",  "flash dtb_modem ${CWD}/images/linux/cp-dtb.img",
    "erase system_sys", "flash system_sys -S 128M ${CWD}/images/linux/ramdisk.img",
};

}  // namespace common
