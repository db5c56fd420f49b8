#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/text.h"
#include "station/roster.h"

namespace station {
namespace {

const char* statusName(DeviceStatus s) {
    switch (s) {
        case DeviceStatus::Queued:
            return "queued";
        case DeviceStatus::Left:
            return "left";
        case DeviceStatus::Running:
            return "running";
        case DeviceStatus::Busy:
            return "busy";
        case DeviceStatus::Ended:
            return "ended";
        case DeviceStatus::Attention:
            return "attention";
        case DeviceStatus::NotUnique:
            return "not unique";
    }
    return "?";
}

// Plays a script of events against a roster the way the station does after each of them: a device list
// ("list A B", "list -" for none), a run that ends ("pass A", "fail A", "misfit A": failed, the release not meant for
// the device), a serial listed while its run held its device ("held A"), the release as it is now ("release R2"),
// a run that the station did not start holding the device's folder or no longer ("folder A", "folder-free A"); after
// each event the runs that may start are started (for a held folder: the device marked busy, "A(busy)"). Each step
// states the runs started by it and every device's status afterwards ("A:running B:queued"; a device back after a
// passed run, or after a misfit with the same release, shows as "ended, back").
struct Step {
    std::string event;
    std::string started;
    std::string statuses;
};

void play(const std::vector<Step>& script, int jobs) {
    Roster roster;
    std::set<std::string> heldFolders;
    for (const Step& step : script) {
        std::vector<std::string> words = platform::Split(step.event, " ");
        std::vector<std::string> args(words.begin() + 1, words.end());
        if (words[0] == "list") {
            if (args == std::vector<std::string>{"-"}) args.clear();
            ObserveDeviceList(roster, args);
        } else if (words[0] == "release") {
            roster.release = args.at(0);
        } else if (words[0] == "held") {
            NoteListedWhileHeld(roster, args.at(0));
        } else if (words[0] == "folder") {
            heldFolders.insert(args.at(0));
        } else if (words[0] == "folder-free") {
            heldFolders.erase(args.at(0));
        } else {
            MarkEnded(roster, args.at(0), words[0] == "pass");
            if (words[0] == "misfit") MarkMisfit(roster, args.at(0));
        }
        std::vector<std::string> started = RunsToStart(roster, jobs);
        for (std::string& serial : started) {
            if (heldFolders.count(serial)) {
                MarkBusy(roster, serial);
                serial += "(busy)";
            } else {
                MarkStarted(roster, serial);
            }
        }
        std::vector<std::string> statuses;
        for (const Device& d : roster.devices) {
            statuses.push_back(d.serial + ":" + statusName(d.status) +
                               (d.backAfterPass || d.backAfterMisfit ? ", back" : ""));
        }
        EXPECT_EQ(platform::Join(started, " "), step.started) << "after: " << step.event;
        EXPECT_EQ(platform::Join(statuses, " "), step.statuses) << "after: " << step.event;
    }
}

TEST(StationRoster, RunsStartOnAppearanceAndAgainOnlyAfterAReplug) {
    play(
        {
            {"list A B", "A B", "A:running B:running"},
            {"fail A", "", "A:ended B:running"},
            {"list A B", "", "A:ended B:running"},  // still plugged in: no second run
            {"list B", "", "A:ended B:running"},    // A unplugged: missing from three lists in a row
            {"list B", "", "A:ended B:running"},
            {"list B", "", "A:ended B:running"},
            {"list A B", "A", "A:running B:running"},  // and back: the retry
            {"list A", "", "A:running B:running"},     // B busy or restarting during its run
            {"list A", "", "A:running B:running"},
            {"list A", "", "A:running B:running"},
            {"fail B", "", "A:running B:ended"},
            {"list A B", "", "A:running B:ended"},               // missing during its run is no departure
            {"list A B C", "C", "A:running B:ended C:running"},  // a device that appears while others run
        },
        0);
}

TEST(StationRoster, ADepartureNeedsThreeMissedListsAfterTheRun) {
    play(
        {
            {"list A", "A", "A:running"},
            {"fail A", "", "A:ended"},
            {"list -", "", "A:ended"},  // held for a moment by another process
            {"list A", "", "A:ended"},
            {"list -", "", "A:ended"},  // two in a row are not yet a departure
            {"list -", "", "A:ended"},
            {"list A", "", "A:ended"},
            {"list -", "", "A:ended"},
            {"list -", "", "A:ended"},
            {"list -", "", "A:ended"},
            {"list A", "A", "A:running"},  // gone three lists in a row: a re-plug
        },
        0);
}

// On a host that lists no device another process holds, lists taken while a run held its device leave it out:
// that is no unplugging, neither when the run ends nor for a list that was under way as it ended.
TEST(StationRoster, ListsTakenWhileARunHeldItsDeviceDoNotUnplugIt) {
    Roster roster;
    ObserveDeviceList(roster, {"A"});
    MarkStarted(roster, "A");
    ObserveDeviceList(roster, {});
    MarkEnded(roster, "A", true);
    EXPECT_TRUE(FindDevice(roster, "A")->listed);
    ObserveDeviceList(roster, {}, {"A"});
    EXPECT_TRUE(FindDevice(roster, "A")->listed);
    EXPECT_EQ(FindDevice(roster, "A")->missedPolls, 0);
    ObserveDeviceList(roster, {});  // a list taken since: now it is gone
    EXPECT_FALSE(FindDevice(roster, "A")->listed);
}

TEST(StationRoster, ADeviceBackAfterAPassIsNotFlashedAgain) {
    play(
        {
            {"list A B", "A B", "A:running B:running"},
            {"pass A", "", "A:ended B:running"},
            {"list B", "", "A:ended B:running"},  // restarts out of fastboot mode after its update
            {"list B", "", "A:ended B:running"},
            {"list B", "", "A:ended B:running"},
            {"list A B", "", "A:ended, back B:running"},  // and back in fastboot mode: not a return
            {"list B", "", "A:ended, back B:running"},
            {"list B", "", "A:ended, back B:running"},
            {"list B", "", "A:ended, back B:running"},
            {"list A B", "", "A:ended, back B:running"},
        },
        0);
    Roster roster;
    ObserveDeviceList(roster, {"A"});
    MarkStarted(roster, "A");
    MarkEnded(roster, "A", true);
    for (int i = 0; i < DeparturePolls; ++i) ObserveDeviceList(roster, {});
    ObserveDeviceList(roster, {"A"});
    EXPECT_EQ(FindDevice(roster, "A")->comebacks, 0);
    EXPECT_EQ(FindDevice(roster, "A")->runs, 1);
}

// A device that the release is not meant for is not flashed again when it comes back with the same release, and
// does not use up its comebacks; once the release has changed, a re-plug retries it.
TEST(StationRoster, AMisfitIsRetriedOnlyAfterTheReleaseChanged) {
    const Step gone = {"list B", "", "A:ended B:running"};
    const Step goneAgain = {"list B", "", "A:ended, back B:running"};
    play(
        {
            {"release R1", "", ""},
            {"list A B", "A B", "A:running B:running"},
            {"misfit A", "", "A:ended B:running"},
            gone,
            gone,
            gone,
            {"list A B", "", "A:ended, back B:running"},  // re-plugged: the same release would fail it again
            goneAgain,
            goneAgain,
            goneAgain,
            {"list A B", "", "A:ended, back B:running"},
            {"release R2", "", "A:ended, back B:running"},  // still attached: nothing happens until a re-plug
            goneAgain,
            goneAgain,
            goneAgain,
            {"list A B", "A", "A:running B:running"},
            {"pass A", "", "A:ended B:running"},
        },
        0);
    Roster roster;
    ObserveDeviceList(roster, {"A"});
    MarkStarted(roster, "A");
    MarkEnded(roster, "A", false);
    MarkMisfit(roster, "A");
    for (int round = 0; round < 2 * MaxComebacks; ++round) {
        for (int i = 0; i < DeparturePolls; ++i) ObserveDeviceList(roster, {});
        ObserveDeviceList(roster, {"A"});
    }
    EXPECT_EQ(FindDevice(roster, "A")->status, DeviceStatus::Ended);
    EXPECT_EQ(FindDevice(roster, "A")->comebacks, 0);
    // A failure of another kind afterwards is retried as any failure.
    roster.release = "R2";
    for (int i = 0; i < DeparturePolls; ++i) ObserveDeviceList(roster, {});
    ObserveDeviceList(roster, {"A"});
    MarkStarted(roster, "A");
    MarkEnded(roster, "A", false);
    for (int i = 0; i < DeparturePolls; ++i) ObserveDeviceList(roster, {});
    ObserveDeviceList(roster, {"A"});
    EXPECT_EQ(FindDevice(roster, "A")->status, DeviceStatus::Queued);
}

// A device whose folder a run of an earlier station holds is busy, not started: missing from lists meanwhile is no
// departure, it counts against the limit of runs at once, and once that run has ended its result is the device's (a
// PASS is not flashed again when it comes back, a FAIL is retried after a re-plug).
TEST(StationRoster, ABusyDeviceFollowsTheRunThatHoldsItsFolder) {
    const Step gone = {"list C", "", "A:ended B:ended C:running"};
    play(
        {
            {"folder A", "", ""},
            {"folder B", "", ""},
            {"list A B C", "A(busy) B(busy)", "A:busy B:busy C:queued"},  // the limit of 2 is taken
            {"list C", "", "A:busy B:busy C:queued"},                     // held by that run: not listed
            {"list C", "", "A:busy B:busy C:queued"},
            {"list C", "", "A:busy B:busy C:queued"},
            {"list C", "", "A:busy B:busy C:queued"},
            {"folder-free A", "", "A:busy B:busy C:queued"},
            {"folder-free B", "", "A:busy B:busy C:queued"},
            {"pass A", "C", "A:ended B:busy C:running"},
            {"fail B", "", "A:ended B:ended C:running"},
            gone,
            gone,
            gone,
            {"list A B C", "B", "A:ended, back B:running C:running"},
        },
        2);
    // Listed twice while busy: known once that run has ended.
    play(
        {
            {"folder A", "", ""},
            {"list A", "A(busy)", "A:busy"},
            {"list A A", "", "A:busy"},
            {"pass A", "", "A:not unique"},
        },
        0);
}

TEST(StationRoster, ADeviceBackMoreThanTwiceNeedsAttention) {
    const Step gone = {"list -", "", "A:ended"};
    play(
        {
            {"list A", "A", "A:running"},
            {"fail A", "", "A:ended"},
            gone,
            gone,
            gone,
            {"list A", "A", "A:running"},  // back once
            {"fail A", "", "A:ended"},
            gone,
            gone,
            gone,
            {"list A", "A", "A:running"},  // back twice
            {"fail A", "", "A:ended"},
            gone,
            gone,
            gone,
            {"list A", "", "A:attention"},  // a third time: not flashed again
            {"list -", "", "A:attention"},
            {"list A", "", "A:attention"},
        },
        0);
}

TEST(StationRoster, TheLimitQueuesDevicesInTheOrderTheyCame) {
    play(
        {
            {"list C A B", "C A", "C:running A:running B:queued"},
            {"list C A B D", "", "C:running A:running B:queued D:queued"},
            {"fail A", "B", "C:running A:ended B:running D:queued"},
            {"list C B D", "", "C:running A:ended B:running D:queued"},
            {"list C B D", "", "C:running A:ended B:running D:queued"},
            {"list C B", "", "C:running A:ended B:running D:left"},  // D unplugged before its turn
            {"fail C", "", "C:ended A:ended B:running D:left"},
            {"list A B D", "A", "C:ended A:running B:running D:queued"},  // A's retry was queued before D's return
            {"fail B", "D", "C:ended A:running B:ended D:running"},
        },
        2);
}

// A serial that does not name one board is never flashed: listed twice, a placeholder, or reported by a second board
// while its run is under way (listed twice, or listed while its run held the device), which shows once the run ends.
TEST(StationRoster, ASerialOfMoreThanOneBoardIsNeverStarted) {
    play(
        {
            {"list A A", "", "A:not unique"},
            {"list A", "", "A:not unique"},
            {"list A 0123456789ABCDEF 0000 ????", "",
             "A:not unique 0123456789ABCDEF:not unique 0000:not unique "
             "????:not unique"},
        },
        0);
    play(
        {
            {"list A B", "A B", "A:running B:running"},
            {"list A A B", "", "A:running B:running"},
            {"held B", "", "A:running B:running"},
            {"pass A", "", "A:not unique B:running"},
            {"fail B", "", "A:not unique B:not unique"},
            {"list A", "", "A:not unique B:not unique"},
        },
        0);
    // A run whose device is listed between its commands, and a device listed twice after its run: the latter only.
    play(
        {
            {"list A", "A", "A:running"},
            {"list A", "", "A:running"},
            {"pass A", "", "A:ended"},
            {"list A A", "", "A:not unique"},
        },
        0);
    Roster roster;
    ObserveDeviceList(roster, {"", "B", "0123456789abcdef"});
    EXPECT_EQ(roster.devices.size(), 2u);
    EXPECT_EQ(RunsToStart(roster, 0), std::vector<std::string>{"B"});
    // How many boards answered to a serial at once: the most in one list, and one more than listed while its run
    // held its own board.
    ObserveDeviceList(roster, {"C", "C", "C", "B"});
    ObserveDeviceList(roster, {"C"});
    MarkStarted(roster, "B");
    ObserveDeviceList(roster, {"B", "C"});
    NoteListedWhileHeld(roster, "B");
    EXPECT_EQ(FindDevice(roster, "C")->boards, 3);
    EXPECT_EQ(FindDevice(roster, "B")->boards, 2);
    EXPECT_EQ(FindDevice(roster, "0123456789abcdef")->boards, 1);
}

}  // namespace
}  // namespace station
