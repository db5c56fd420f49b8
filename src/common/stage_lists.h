// The two stage lists of a release, in the design's words: what every flow flashes, and what the station counts a
// run's progress by. Pure data: builds on any host.
#pragma once

#include <string>
#include <vector>

namespace common {

// Stage 1 (partition table and boot chain) and stage 2 (hypervisor, modem, kernel, device trees, system image), one
// command string a line; image paths are templates under "${CWD}".
extern const std::vector<std::string> FlashStage1Images;
extern const std::vector<std::string> FlashStage2Images;

}  // namespace common
