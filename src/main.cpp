// Entry point: start-up, tool check, command line, the wait for exactly one device, the flow, the final prompt.
#include <string>
#include <vector>

#include "action/flash_all.h"
#include "action/flash_image.h"
#include "action/flash_update.h"
#include "common/utils.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "platform/winpath.h"

namespace {

using common::PrintLog;
using common::PrintLogf;

// Exit statuses: the run did its job; fastboot or adb cannot be found; the run did not do its job.
enum ExitStatus { exitDone = 0, exitToolsMissing = 1, exitNotDone = 2 };

// Held for the whole run; the system removes it when the process ends.
const char* const lockFile = "zq_downloader.lock";

using platform::Error;

// Runs before everything else: program names, tools folder and PATH, then the partition table sort.
void startupHook() {
    common::InitEnvironment();
    action::SortNonABPartitionImages();
}

std::string imagesDirFromCommandLine() {
    std::string dir;
    const std::vector<std::string>& args = common::CommandLine;
    if (args.size() > 2 && !args[2].empty()) {
        if (platform::AbsPath(args[2], &dir)) return std::string();
        return dir;
    }
    if (platform::CurrentDir(&dir)) return std::string();
    return platform::PathClean(dir);
}

// The file-name part of the first command-line element exactly as received.
std::string programName() {
    const std::string& argv0 = common::CommandLine.empty() ? std::string() : common::CommandLine[0];
    std::size_t cut = argv0.find_last_of("\\/:");
    return cut == std::string::npos ? argv0 : argv0.substr(cut + 1);
}

// Confirmation and flow dispatch; true when a flow ran and did its job.
bool handleDeviceConnected() {
    PrintLog("Device connected");
    PrintLog("Press 'Enter' to continue...");
    platform::ReadLine();

    std::string progName = programName();
    if (common::IsFlashAll(progName)) return action::FlashAll();
    if (common::IsFlashUpdate(progName)) return action::FlashOTAUpdate();

    PrintLogf("unsupported command: %s", platform::Join(common::CommandLine, " ").c_str());
    PrintLog("supported commands:");
    PrintLog("PROG all <IMAGE DIR>");
    PrintLog("PROG update <IMAGE DIR>");
    PrintLog("PROG NonOTAUpdate <IMAGE DIR>");
    return false;
}

// Pins every later tool run to the device seen here, so that a device attached while the operator confirms can
// never receive part of the release. The host tool reads FASTBOOT_DEVICE first and ANDROID_SERIAL second, so both
// are set. Without a serial there is nothing to pin to, and an unpinned run could address any device.
Error pinDevice(const std::string& serial) {
    if (serial.empty()) return std::string("the attached device is listed without a serial, so the run cannot be pinned to it");
    for (const char* variable : {"FASTBOOT_DEVICE", "ANDROID_SERIAL"}) {
        if (Error err = platform::SetEnv(variable, serial)) {
            return "cannot pin the run to device " + serial + ": " + *err;
        }
    }
    common::DeviceSerial = serial;
    return std::nullopt;
}

// The device wait loop and the final prompt; true when a flow ran and did its job.
bool startDeviceMonitor() {
    bool done = false;
    PrintLog("start to scan device...");
    int prevDeviceNumber = 0;
    bool isFirstShow = true;
    for (;;) {
        common::FastbootOutput devices = common::ExecFastboot({"devices"});
        if (devices.error) {
            common::HandleFastbootError(devices.error);
            break;
        }
        int deviceNumber = common::GetActiveDevice(devices.output);
        if (deviceNumber != prevDeviceNumber || isFirstShow) {
            PrintLogf("%d device connected...", deviceNumber);
            if (deviceNumber > 1) PrintLog("only support 1 device to connected...");
            prevDeviceNumber = deviceNumber;
            isFirstShow = false;
        }
        if (deviceNumber == 1) {
            if (Error err = pinDevice(common::ActiveDeviceSerial(devices.output))) {
                PrintLog(*err + "; nothing was written to the device");
            } else {
                done = handleDeviceConnected();
            }
            break;
        }
        platform::SleepOneSecond();
    }
    std::string helpString = "CTRL + C";
    PrintLogf("Press 'Enter' | '%s' to EXIT ", helpString.c_str());
    platform::ReadLine();
    return done;
}

}  // namespace

int main() {
    startupHook();
    if (!common::CheckFlashToolInstalled()) {
        platform::WriteStdout(
            platform::Format("ERROR\xEF\xBC\x9A"
                             "add fastboot to directory:%s\n",
                             common::ToolsDir.c_str()));
        return exitToolsMissing;
    }
    // One run per working folder: a second window started here would move or overwrite the NV files of this one.
    bool busy = false;
    if (Error err = platform::HoldExclusiveLock(lockFile, &busy)) {
        std::string cwd;
        if (platform::CurrentDir(&cwd)) cwd = ".";
        PrintLog(busy ? "another run is using this folder: " + cwd : "cannot lock the working folder: " + *err);
        return exitNotDone;
    }
    common::FlashType = common::CommandLine.size() > 1 ? common::CommandLine[1] : std::string();
    common::ImagesDir = imagesDirFromCommandLine();
    return startDeviceMonitor() ? exitDone : exitNotDone;
}
