/*
 * Follows devices by serial through list polls and run results, and picks the runs that may start.
 * ObserveDeviceList queues new and returning devices; RunsToStart only reads the queue, so a start
 * must be recorded with MarkStarted or MarkBusy before the next pick, or the same serial is
 * offered again. MarkEnded clears the misfit mark, so MarkMisfit has to come after it. Devices
 * that leave stay in the roster, because their history decides what a return means.
 */
#include "station/roster.h"

#include <algorithm>

#include "common/device_list.h"

namespace station {

namespace {

Device* findDevice(Roster& roster, const std::string& serial) {
    for (Device& d : roster.devices) {
        if (d.serial == serial) return &d;
    }
    return nullptr;
}

void enqueue(Roster& roster, Device& d) {
    d.status = DeviceStatus::Queued;
    // Numbers only grow, so a device queued again goes behind those already waiting.
    d.queuedAt = ++roster.queueCounter;
}

}  // namespace

void ObserveDeviceList(Roster& roster, const std::vector<std::string>& serials, const std::set<std::string>& unread) {
    for (const std::string& serial : serials) {
        // The lookup also covers repeats within one list: the second "A" finds the entry that the
        // first one added.
        if (serial.empty() || findDevice(roster, serial)) continue;
        Device d;
        d.serial = serial;
        roster.devices.push_back(d);
        enqueue(roster, roster.devices.back());
        if (common::IsPlaceholderSerial(serial)) roster.devices.back().status = DeviceStatus::NotUnique;
    }
    for (Device& d : roster.devices) {
        const long times = std::count(serials.begin(), serials.end(), d.serial);
        // A serial missing from the list but named in unread is no proof of departure, so its
        // state stays as it was.
        if (times == 0 && unread.count(d.serial)) continue;
        d.listed = times > 0;
        d.listedTwice = times > 1;
        d.timesListed = static_cast<int>(times);
        d.boards = std::max(d.boards, d.timesListed);
        if (d.listedTwice) {
            // Two boards report this serial: a run pinned to it could reach either one.
            if (d.status == DeviceStatus::Running || d.status == DeviceStatus::Busy) {
                // The status must stay while the run holds the device; MarkEnded reads this flag
                // and then sets NotUnique.
                d.serialShared = true;
            } else {
                d.status = DeviceStatus::NotUnique;
            }
        }
        switch (d.status) {
            case DeviceStatus::Queued:
                if (!d.listed) d.status = DeviceStatus::Left;
                break;
            case DeviceStatus::Left:
                if (d.listed) enqueue(roster, d);  // nothing ran since it left: not a comeback
                break;
            case DeviceStatus::Running:
            case DeviceStatus::Busy:
                break;  // a run holds its device: missing from lists during the run is normal
            case DeviceStatus::Ended:
                if (!d.listed) {
                    // Only polls missed in a row add up, since a listing resets the count. If
                    // DeparturePolls were 3, two misses and a return would count as never having
                    // left.
                    if (++d.missedPolls >= DeparturePolls) d.leftSinceRun = true;
                    break;
                }
                d.missedPolls = 0;
                // A device that stayed attached after its run is not run again.
                if (!d.leftSinceRun) break;
                // Cleared so that one return is handled once, not again on every later poll.
                d.leftSinceRun = false;
                if (d.lastPassed) {
                    d.backAfterPass = true;
                } else if (d.misfit && d.misfitRelease == roster.release) {
                    d.backAfterMisfit = true;  // the same release would fail it the same way
                } else if (++d.comebacks > MaxComebacks) {
                    // The count rises before the comparison, so the first MaxComebacks returns are
                    // queued again and the next one lands here.
                    d.status = DeviceStatus::Attention;
                } else {
                    enqueue(roster, d);
                }
                break;
            // No poll leads out of these two states, so the device is not queued again by being
            // replugged.
            case DeviceStatus::Attention:
            case DeviceStatus::NotUnique:
                break;
        }
    }
}

void NoteListedWhileHeld(Roster& roster, const std::string& serial) {
    if (Device* d = findDevice(roster, serial)) {
        if (d->status == DeviceStatus::Running || d->status == DeviceStatus::Busy) {
            // timesListed comes from the latest ObserveDeviceList: one listed board plus the held
            // one makes 2.
            d->serialShared = true;
            // The board its run holds is not in the list: the boards listed answer beside it.
            d->boards = std::max(d->boards, d->timesListed + 1);
        }
    }
}

std::vector<std::string> RunsToStart(const Roster& roster, int jobs) {
    std::vector<const Device*> ready;
    for (const Device& d : roster.devices) {
        if (d.status == DeviceStatus::Queued && d.listed && !d.listedTwice) ready.push_back(&d);
    }
    std::sort(ready.begin(), ready.end(), [](const Device* a, const Device* b) { return a->queuedAt < b->queuedAt; });
    std::size_t room = ready.size();
    // A limit of 0 or less means no limit. With jobs = 4 and 3 held devices there is room for 1;
    // the max keeps a negative difference from becoming a huge unsigned number.
    if (jobs > 0) room = static_cast<std::size_t>(std::max(0, jobs - RunningCount(roster)));
    std::vector<std::string> serials;
    for (std::size_t i = 0; i < ready.size() && i < room; ++i) serials.push_back(ready[i]->serial);
    return serials;
}

void MarkStarted(Roster& roster, const std::string& serial) {
    if (Device* d = findDevice(roster, serial)) {
        d->status = DeviceStatus::Running;
        d->leftSinceRun = false;
        d->missedPolls = 0;
        d->backAfterPass = false;
        d->backAfterMisfit = false;
        ++d->runs;
    }
}

// Resets the same marks as MarkStarted but does not count a run. The device still takes a job
// slot, as RunningCount includes Busy.
void MarkBusy(Roster& roster, const std::string& serial) {
    if (Device* d = findDevice(roster, serial)) {
        d->status = DeviceStatus::Busy;
        d->leftSinceRun = false;
        d->missedPolls = 0;
        d->backAfterPass = false;
        d->backAfterMisfit = false;
    }
}

void MarkEnded(Roster& roster, const std::string& serial, bool passed) {
    if (Device* d = findDevice(roster, serial)) {
        d->status = d->serialShared ? DeviceStatus::NotUnique : DeviceStatus::Ended;
        // Lists taken while the run held its device may have left it out: it counts as attached until a list taken
        // since says otherwise.
        d->listed = true;
        d->lastPassed = passed;
        d->missedPolls = 0;
        d->leftSinceRun = false;
        d->misfit = false;
    }
}

void MarkMisfit(Roster& roster, const std::string& serial) {
    if (Device* d = findDevice(roster, serial)) {
        d->misfit = true;
        // The release is kept with the mark so that a device returning under a different release
        // can be queued again.
        d->misfitRelease = roster.release;
    }
}

// A new start does not clear the mark, so a device counts here until MarkEnded.
bool AnyMisfit(const Roster& roster) {
    return std::any_of(roster.devices.begin(), roster.devices.end(), [](const Device& d) { return d.misfit; });
}

const Device* FindDevice(const Roster& roster, const std::string& serial) {
    for (const Device& d : roster.devices) {
        if (d.serial == serial) return &d;
    }
    return nullptr;
}

int RunningCount(const Roster& roster) {
    return static_cast<int>(std::count_if(roster.devices.begin(), roster.devices.end(), [](const Device& d) {
        return d.status == DeviceStatus::Running || d.status == DeviceStatus::Busy;
    }));
}

}  // namespace station
