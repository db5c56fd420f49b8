// Entry of the tool stand-ins: one source, built four times; the compile definition picks the tool, so a copied or
// renamed executable keeps behaving as the tool it was built as.
#include "host_io.h"
#include "tools.h"

#if defined(VDEV_TOOL_FASTBOOT)
#define VDEV_TOOL_NAME "fastboot"
#elif defined(VDEV_TOOL_QDUMP64)
#define VDEV_TOOL_NAME "qdump64"
#elif defined(VDEV_TOOL_ADB)
#define VDEV_TOOL_NAME "adb"
#elif defined(VDEV_TOOL_MKE2FS)
#define VDEV_TOOL_NAME "mke2fs"
#else
#error "define one of VDEV_TOOL_FASTBOOT, VDEV_TOOL_QDUMP64, VDEV_TOOL_ADB, VDEV_TOOL_MKE2FS"
#endif

int vdev::ProgramMain(const std::vector<std::string>& args) { return vdev::RunTool(VDEV_TOOL_NAME, args); }
