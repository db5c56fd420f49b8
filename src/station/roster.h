// The station's devices and what each one may do next: the bookkeeping of device lists, runs and re-plugs, and the
// choice of the runs to start. Pure code: builds and is tested on any host.
//
// A device that appears is queued for a run. While its run is under way (or a run that the station did not start
// holds its folder: it is busy) a device may be missing from the device list (the host lists no device that another
// process holds): that changes nothing. After its run has ended, a device
// has left only when it is missing from DeparturePolls lists in a row. When a device that failed comes back after
// leaving (the operator re-plugged it to retry), it gets another run; a device that comes back more than MaxComebacks
// times while the station runs needs attention and is not flashed again. A device whose run passed is not flashed
// again when it comes back: a device that restarts into fastboot mode after its update looks like a re-plug. A
// device whose run found that the release is not meant for it is not flashed again when it comes back while the
// release is the same one (a retry would fail the same way); once the release has changed, it is.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace station {

// How often a device may come back for another run.
constexpr int MaxComebacks = 2;
// Device lists in a row that must miss a device whose run has ended before it counts as gone: a busy or briefly held
// device misses one list, unplugging and re-plugging by hand takes seconds.
constexpr int DeparturePolls = 3;

enum class DeviceStatus {
    Queued,     // waits for its turn
    Left,       // was queued and left the device list before its turn
    Running,    // its run is under way
    Busy,       // a run that this station did not start holds its folder: followed until it ends, counted as running
    Ended,      // its run ended; waits for a re-plug
    Attention,  // came back more than MaxComebacks times: not flashed again
    NotUnique,  // its serial does not name one board (a placeholder, or reported by another board too): not flashed
};

struct Device {
    std::string serial;
    DeviceStatus status = DeviceStatus::Queued;
    bool listed = false;           // in the latest device list
    bool listedTwice = false;      // listed more than once: a run could not be pinned to it
    bool leftSinceRun = false;     // gone (DeparturePolls lists in a row) since its latest run ended
    int missedPolls = 0;           // device lists in a row without it since its latest run ended
    bool lastPassed = false;       // its latest run passed
    bool backAfterPass = false;    // came back after its run passed: not flashed again
    bool misfit = false;           // its latest run found that the release is not meant for it
    std::string misfitRelease;     // the release as it was then (Roster::release)
    bool backAfterMisfit = false;  // came back since, with the same release: not flashed again
    int runs = 0;                  // runs started
    int comebacks = 0;             // returns to the device list after a failed run
    long queuedAt = 0;             // place in the queue: lower goes first
    bool serialShared = false;     // seen reported by a second board while its run was under way
    int timesListed = 0;           // how often the latest device list named it
    int boards = 0;                // the most boards seen answering to the serial at once
};

struct Roster {
    std::vector<Device> devices;  // in order of first appearance
    long queueCounter = 0;
    // What the release that the runs flash is now, in a form that changes whenever the release's requirements or
    // manifest change; kept up to date by the caller while a device is a misfit.
    std::string release;
};

// Reads one device list (serials in list order; empty serials are left out, no run can be pinned to them). A
// placeholder serial, or one listed twice, does not name one board: such a device is never flashed, and one whose
// run is under way is marked so when the run ends (a run pinned to a serial may reach either board). `unread` are
// serials whose runs held their devices as the list began and ended while it was taken: on a host that lists no held
// device, a list without such a serial says nothing of it.
void ObserveDeviceList(Roster& roster, const std::vector<std::string>& serials,
                       const std::set<std::string>& unread = {});

// The serial was listed by a poll during which its run held its device the whole time, on a host that lists no held
// device (an earlier poll left it out while held): another board reports it.
void NoteListedWhileHeld(Roster& roster, const std::string& serial);

// The serials whose runs start now, in queue order: queued, listed once, and no more than `jobs` runs at once
// (0: no limit).
std::vector<std::string> RunsToStart(const Roster& roster, int jobs);

// A run was started for the serial, and a run of the serial ended (passed or not).
void MarkStarted(Roster& roster, const std::string& serial);
// A run that this station did not start was found holding the serial's folder when its run was to start: the device
// is written by that run, and its result, once it ends, is the device's (MarkEnded).
void MarkBusy(Roster& roster, const std::string& serial);
void MarkEnded(Roster& roster, const std::string& serial, bool passed);
// The run that ended found that the release (as Roster::release says it now) is not meant for the device.
void MarkMisfit(Roster& roster, const std::string& serial);
// Whether a device's latest run found the release not meant for it.
bool AnyMisfit(const Roster& roster);

// The device of that serial, or nullptr.
const Device* FindDevice(const Roster& roster, const std::string& serial);

// The devices whose runs are under way: started by this station, or found busy.
int RunningCount(const Roster& roster);

}  // namespace station
