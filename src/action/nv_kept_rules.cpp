/*
 * Turns origin records, settled lines and the sequence counter into text and back, and decides
 * which waiting folder of a device counts. It opens no files itself: callers pass in text and
 * folder descriptions, and CompareKeptCopy gets its partition comparison as a callback. A folder's
 * device is worked out from its record and its name together, and that match selects the waiting
 * folders, which are then ordered by completeness and by when they were kept. No state is held
 * between calls, and folders are passed around as indexes into the caller's list.
 */
#include "action/nv_kept_rules.h"

#include <algorithm>

#include "action/nv_set.h"
#include "common/device_list.h"
#include "platform/numparse.h"
#include "platform/text.h"

namespace action {

namespace {

const char* const originSerialKey = "serial: ";
const char* const originSavedKey = "saved: ";
const char* const originCompleteKey = "complete: ";
const char* const originSequenceKey = "sequence: ";

// A sequence number as the record and the counter write it: decimal, above 0.
std::optional<std::int64_t> parseSequence(std::string_view text) {
    // The digit check comes first so that signs and blanks, as in "+5" or "5 ", are refused
    // whatever the number parser would accept. The check above 0 is then left to catch "0" and
    // "000".
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::optional<std::int64_t> number = platform::ParseDecimalInt64(text);
    if (!number || *number <= 0) return std::nullopt;
    return number;
}

bool isDigits(const std::string& s, std::size_t from, std::size_t count) {
    // A range running past the end is "not digits" rather than an error, which also keeps the
    // iterators below in bounds. A count of 0 gives true, so callers must rule out an empty range
    // themselves.
    if (from + count > s.size()) return false;
    return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from),
                       s.begin() + static_cast<std::ptrdiff_t>(from + count),
                       [](char c) { return c >= '0' && c <= '9'; });
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// The serial line is written even when the serial is empty; the other lines appear only when their
// value is known, so reading the text back leaves an unknown value unset instead of giving it a
// default.
std::string NVOriginText(const NVOrigin& origin) {
    std::string text = originSerialKey + origin.serial + "\n";
    if (origin.saved) text += originSavedKey + platform::FormatIso8601(*origin.saved) + "\n";
    if (origin.complete) text += std::string(originCompleteKey) + (*origin.complete ? "yes" : "no") + "\n";
    if (origin.sequence) text += originSequenceKey + std::to_string(*origin.sequence) + "\n";
    return text;
}

// Never fails: lines with an unknown key are skipped, and text without any known key gives an
// empty origin. When a key is repeated the last line wins.
NVOrigin ParseNVOrigin(const std::string& text) {
    NVOrigin origin;
    for (std::string_view line : platform::FileLines(text)) {
        if (platform::HasPrefix(line, originSerialKey))
            origin.serial = std::string(line.substr(std::string_view(originSerialKey).size()));
        if (platform::HasPrefix(line, originSavedKey)) {
            origin.saved = platform::ParseIso8601(std::string(line.substr(std::string_view(originSavedKey).size())));
        }
        if (platform::HasPrefix(line, originCompleteKey)) {
            // Anything but a clear "yes" is not a complete save.
            origin.complete = line.substr(std::string_view(originCompleteKey).size()) == "yes";
        }
        if (platform::HasPrefix(line, originSequenceKey)) {
            // A malformed number leaves the sequence unset, even after a good earlier line. The
            // folder then sorts with the unnumbered ones, ahead of each numbered folder.
            origin.sequence = parseSequence(line.substr(std::string_view(originSequenceKey).size()));
        }
    }
    return origin;
}

bool IsKeptFolderName(const std::string& name) {
    // In "20240131-093000_ABC" the date takes positions 0 to 7, the time 9 to 14, and the serial
    // starts at 16, so 17 characters is the shortest name with a serial. The size test must stay
    // first because name[8] and name[15] are read without another check. Only digits are asked
    // for, not a real calendar date.
    if (name.size() < 17 || !isDigits(name, 0, 8) || name[8] != '-' || !isDigits(name, 9, 6) || name[15] != '_') {
        return false;
    }
    return std::all_of(name.begin() + 16, name.end(), common::IsFileNameSafe);
}

std::vector<std::string> SerialPartsOfName(const std::string& name) {
    std::vector<std::string> parts;
    if (!IsKeptFolderName(name)) return parts;
    const std::string serial = name.substr(16);
    if (serial == common::SerialFolderName("")) return parts;
    parts.push_back(serial);
    std::size_t dash = serial.find_last_of('-');
    // A trailing "-N" may belong to the serial or may have been added because the name was taken,
    // so both readings are returned: "ABC-2" gives "ABC-2" and "ABC". Only the last dash is tried,
    // and there must be text before it and nothing but digits after it.
    if (dash != std::string::npos && dash > 0 && dash + 1 < serial.size() &&
        isDigits(serial, dash + 1, serial.size() - dash - 1)) {
        parts.push_back(serial.substr(0, dash));
    }
    return parts;
}

std::string SettledLine(const platform::DateTime& when, const std::string& name, const std::string& what) {
    return platform::FormatIso8601(when) + " " + name + " " + what + "\n";
}

// Stores "<time> <what happened>" under the folder name, so "T F written back to S" becomes F ->
// "T written back to S". This relies on neither the time nor the name containing a blank. Lines
// with fewer than two words are ignored, and a later line for the same folder replaces the earlier
// one.
void AddSettledLine(std::string_view line, std::map<std::string, std::string>* settled) {
    std::vector<std::string> words = platform::Split(platform::TrimSpace(line), " ");
    if (words.size() < 2) return;
    std::string rest;
    for (std::size_t i = 2; i < words.size(); ++i) rest += " " + words[i];
    (*settled)[words[1]] = words[0] + rest;
}

std::map<std::string, std::string> ParseSettled(const std::string& text) {
    std::map<std::string, std::string> done;
    for (std::string_view line : platform::FileLines(text)) AddSettledLine(line, &done);
    return done;
}

std::string SequenceCounterText(std::int64_t last) { return std::to_string(last) + "\n"; }

std::optional<std::int64_t> ParseSequenceCounter(const std::string& text) {
    return parseSequence(platform::TrimSpace(text));
}

std::string TakenWhileWaiting(const std::string& countedName) { return "taken while " + countedName + " was waiting"; }

namespace {

// Shared by the writer and the reader of settled lines: if the wording changes, lines already
// recorded with the old one fall back to the general "was settled on" form.
const char* const writtenBackTo = "written back to ";

std::string recordedSerial(const KeptFolder& folder) {
    return folder.origin ? platform::TrimSpace(folder.origin->serial) : std::string();
}

// Whether the name stands for the recorded serial (with or without the "-N" of a name that was taken).
bool nameAgrees(const std::string& recorded, const std::vector<std::string>& nameSerials) {
    return contains(nameSerials, common::SerialFolderName(recorded));
}

}  // namespace

std::string WrittenBackTo(const std::string& serial) { return writtenBackTo + serial; }

std::string SettledFolderText(const std::string& folder, const std::string& settledText) {
    const std::size_t blank = settledText.find(' ');
    const std::string when = settledText.substr(0, blank);
    const std::string what = blank == std::string::npos ? std::string() : settledText.substr(blank + 1);
    if (platform::HasPrefix(what, writtenBackTo)) {
        return folder + " was written back to device " + what.substr(std::string_view(writtenBackTo).size()) + " on " +
               when + " and settled";
    }
    return folder + " was settled on " + when + (what.empty() ? std::string() : " (" + what + ")");
}

// The recorded serial comes first, and the name's readings are added only when they contradict it.
// For a name ending in "_ABC-2", record "ABC" gives just "ABC", record "XYZ" gives "XYZ", "ABC-2",
// "ABC", and no record gives "ABC-2", "ABC".
std::vector<std::string> FolderSerials(const KeptFolder& folder) {
    const std::string recorded = recordedSerial(folder);
    const std::vector<std::string> byName = SerialPartsOfName(folder.name);
    if (recorded.empty()) return byName;
    std::vector<std::string> serials = {recorded};
    if (!nameAgrees(recorded, byName)) serials.insert(serials.end(), byName.begin(), byName.end());
    return serials;
}

// A folder whose record and name disagree belongs to both devices, so it is found waiting for
// either. Serials are also compared in their folder-name form, since a serial taken from a name
// exists only in that form.
bool IsFolderOf(const KeptFolder& folder, const std::string& serial) {
    const std::string asFolderName = common::SerialFolderName(serial);
    for (const std::string& named : FolderSerials(folder)) {
        if (named == serial || common::SerialFolderName(named) == asFolderName) return true;
    }
    return false;
}

std::string SerialDisagreement(const KeptFolder& folder) {
    const std::string recorded = recordedSerial(folder);
    const std::vector<std::string> byName = SerialPartsOfName(folder.name);
    if (recorded.empty() || byName.empty() || nameAgrees(recorded, byName)) return std::string();
    return "its record names " + recorded + ", its name " + platform::Join(byName, " or ");
}

std::string FolderSerialsText(const KeptFolder& folder) {
    const std::vector<std::string> serials = FolderSerials(folder);
    if (serials.empty()) return std::string();
    if (recordedSerial(folder).empty()) return platform::Join(serials, " or ") + " (from the folder name)";
    const std::string disagreement = SerialDisagreement(folder);
    if (disagreement.empty()) return serials.front();
    return platform::Join(serials, " or ") + " (" + disagreement + ")";
}

bool HoldsCompleteSave(const KeptFolder& folder) {
    // The record's own flag decides, so a "no" stands even if the partitions would cover a layout.
    // The partitions are consulted only when there is no flag.
    if (folder.origin && folder.origin->complete) return *folder.origin->complete;
    return CoversAnNVLayout(folder.partitions);
}

namespace {

// The order of keeping: folders without a sequence number first (kept by older builds), among them those without a
// recorded time first, then by the saved instant in UTC; then by sequence number; then by name.
bool keptBefore(const KeptFolder& a, const KeptFolder& b) {
    const std::optional<std::int64_t> aSequence = a.origin ? a.origin->sequence : std::nullopt;
    const std::optional<std::int64_t> bSequence = b.origin ? b.origin->sequence : std::nullopt;
    if (aSequence.has_value() != bSequence.has_value()) return !aSequence;
    if (aSequence) {
        if (*aSequence != *bSequence) return *aSequence < *bSequence;
        return a.name < b.name;
    }
    const bool aTimed = a.origin && a.origin->saved;
    const bool bTimed = b.origin && b.origin->saved;
    if (aTimed != bTimed) return !aTimed;
    if (aTimed) {
        const long long at = platform::UtcSeconds(*a.origin->saved);
        const long long bt = platform::UtcSeconds(*b.origin->saved);
        if (at != bt) return at < bt;
    }
    return a.name < b.name;
}

}  // namespace

// The first index returned is the folder that counts: complete saves come before the others, and
// the oldest comes first within each group. With complete folders numbered 5 and 7 and an
// incomplete 3, the order is 5, 7, 3.
std::vector<std::size_t> WaitingFolders(const std::vector<KeptFolder>& folders, const std::string& serial) {
    std::vector<std::size_t> waiting;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (!folders[i].settled && IsFolderOf(folders[i], serial)) waiting.push_back(i);
    }
    std::sort(waiting.begin(), waiting.end(), [&](std::size_t a, std::size_t b) {
        const bool aComplete = HoldsCompleteSave(folders[a]);
        const bool bComplete = HoldsCompleteSave(folders[b]);
        if (aComplete != bComplete) return aComplete;
        return keptBefore(folders[a], folders[b]);
    });
    return waiting;
}

std::vector<std::size_t> NewerWaitingFolders(const std::vector<KeptFolder>& folders, const std::string& serial,
                                             std::size_t index) {
    std::vector<std::size_t> newer;
    for (std::size_t i : WaitingFolders(folders, serial)) {
        // Older folders are left out and so go on waiting: with 5 as the index in a list of 5, 7
        // and incomplete 3, only 7 is returned.
        if (i != index && keptBefore(folders[index], folders[i])) newer.push_back(i);
    }
    // WaitingFolders puts complete saves first, so a second sort is needed for pure keeping order:
    // a complete 7 ahead of an incomplete 6 becomes 6, 7.
    std::sort(newer.begin(), newer.end(),
              [&](std::size_t a, std::size_t b) { return keptBefore(folders[a], folders[b]); });
    return newer;
}

std::vector<std::string> KeptComparison::Reasons() const {
    std::vector<std::string> why = differ;
    for (const std::string& p : notSaved) why.push_back(p + " (not in this save)");
    for (const std::string& p : notKept) why.push_back(p + " (not in the kept copy)");
    for (const std::string& p : unreadable) why.push_back(p + " (cannot be compared)");
    return why;
}

// Walks the full partition list, so results follow its order and names outside it are ignored. A
// partition missing on one side is never passed to the callback.
KeptComparison CompareKeptCopy(const KeptFolder& folder, const std::vector<std::string>& savedPartitions,
                               const std::function<Error(const std::string& partition, bool* equal)>& compare) {
    KeptComparison result;
    for (const std::string& partition : getAllNVPartitions()) {
        const bool kept = contains(folder.partitions, partition);
        const bool saved = contains(savedPartitions, partition);
        if (kept && !saved) result.notSaved.push_back(partition);
        // An incomplete kept save may well lack partitions, so a gap is reported only when the
        // kept copy counts as complete.
        if (!kept && saved && HoldsCompleteSave(folder)) result.notKept.push_back(partition);
        if (!kept || !saved) continue;
        bool equal = false;
        // A failed comparison is kept apart from a difference, and the loop goes on so that one
        // unreadable partition does not hide the results of the rest.
        if (Error err = compare(partition, &equal)) {
            result.unreadable.push_back(partition + ": " + *err);
        } else if (!equal) {
            result.differ.push_back(partition);
        }
    }
    return result;
}

}  // namespace action
