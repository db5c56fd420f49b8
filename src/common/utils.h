// The process-wide settings of a run (the flow word, the image folder, whether it is attended) and
// the flow predicates that read them; and, for the code that needs all of them, the host tools, the log and the
// fastboot runners.
#pragma once

#include <string>
#include <vector>

#include "common/device_list.h"
#include "common/fastboot_run.h"
#include "common/log.h"
#include "common/outcome.h"
#include "common/tools.h"
#include "platform/error.h"

namespace common {

using platform::Error;

// The flow word (first argument) and the image folder that replaces "${CWD}" in image paths.
extern std::string FlashType;
extern std::string ImagesDir;
// Set for a run named by --serial: nobody confirms, and the run must not rely on tools that cannot be pinned.
extern bool Unattended;

// The flow predicates of the run: its flow word under the program's file name (flow_choice.h).
bool IsFlashAll(const std::string& prog);
bool IsFlashUpdate(const std::string& prog);

}  // namespace common
