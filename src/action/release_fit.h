// Whether the release is meant for the device on the bench: the requirements of the release's android-info.txt
// checked against the device's getvar answers before anything is written to it.
#pragma once

#include <string>

#include "action/android_info.h"

namespace action {

// Reads the release folder's android-info.txt. *present is false when there is none (not an error).
[[nodiscard]] Error ReadAndroidInfo(const std::string& imagesDir, AndroidInfo* info, bool* present);

// The requirements step of both flows, after the release check and before the NV save or any command that changes
// the device of that serial. Asks the device each variable the file names (once each) and logs one line per unmet
// requirement
// ("the release does not fit device S: requires board ZQ100|ZQ101, the device says ZQ200"; a query that failed
// reads "the release cannot be checked against device S: ..."), then that nothing was written to the device. A
// file that cannot be read, or has a line that is not understood, stops the flow the same way. Without the file the
// log says that the release is not checked against the device. True when the flow may go on.
[[nodiscard]] bool ReleaseFitsDevice(const std::string& serial);

}  // namespace action
