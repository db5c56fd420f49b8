#include "station/station.h"

#include "common/utils.h"

namespace station {

int RunStation(const common::Invocation&, const std::string&) {
    common::PrintLog("station mode is not available in this build");
    return 2;
}

}  // namespace station
