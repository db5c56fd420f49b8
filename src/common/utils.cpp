/*
 * Holds the run's shared settings; both predicates read FlashType at each call, so it must be set
 * first.
 */
#include "common/utils.h"

#include "common/flow_choice.h"

namespace common {

std::string FlashType;
std::string ImagesDir;
bool Unattended = false;

bool IsFlashAll(const std::string& prog) { return SelectsFullFlow(FlashType, prog); }

bool IsFlashUpdate(const std::string& prog) { return SelectsUpdateFlow(FlashType, prog); }

}  // namespace common
