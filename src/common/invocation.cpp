/*
 * Reads the program's arguments into an Invocation, and words the usage text. The first argument
 * picks station, restore-nv, manifest or check; anything else is a single-device run, which
 * becomes a pinned, unattended one as soon as an argument starts with two dashes. Parsing stops at
 * a fault and leaves its text in usageError with the fields read so far still set, so a caller has
 * to look at usageError before it uses the rest. The usage lines come from one table, and the
 * command line built for a pinned run is one that the parser here reads back.
 */
#include "common/invocation.h"

#include <cstring>

#include "common/exit_status.h"
#include "common/flow_choice.h"

#include "platform/numparse.h"
#include "platform/text.h"

namespace common {

const char* const StationWord = "station";
const char* const RestoreNVWord = "restore-nv";
const char* const ManifestWord = "manifest";
const char* const CheckWord = "check";
const char* const SerialOption = "--serial";
const char* const JobsOption = "--jobs";
const char* const KeepBackupsOption = "--keep-backups";
const char* const StrictOption = "--strict";
const char* const WorkingFolderLock = "zq_downloader.lock";
const char* const ForceOption = "--force";
const char* const AgainOption = "--again";

namespace {

// One form of the command line: the words after the program's name, and what it does (empty: nothing is said).
struct UsageForm {
    const char* words;
    const char* what;
};

// These four forms have names of their own because the older usage lines below reuse them; a
// change of wording here shows in both places.
const UsageForm fullFlashForm = {"all <IMAGE DIR>", "full flash: every partition, NV data reset, user data erased"};
const UsageForm updateForm = {"update <IMAGE DIR>", "update: NV data kept, the other slot where the bootloader allows"};
const UsageForm updateInSlotAForm = {"NonOTAUpdate <IMAGE DIR>", "update into slot a, NV data kept, user data erased"};
const UsageForm stationForm = {"station all|update|NonOTAUpdate <IMAGE DIR> [--jobs N] [--keep-backups DAYS]",
                               "every attached device"};

// Every form, in the order the usage lists them.
const UsageForm usageForms[] = {
    fullFlashForm,
    updateForm,
    updateInSlotAForm,
    {"all|update|NonOTAUpdate <IMAGE DIR> --serial SERIAL", "one named device, unattended"},
    stationForm,
    {"restore-nv [<FOLDER> [--again]]",
     "kept NV data back onto its device (no folder: list them; --again: a settled folder too, once confirmed)"},
    {"manifest <IMAGE DIR> [--force]", "write the release's SHA256SUMS (--force: replace one that disagrees)"},
    {"check <IMAGE DIR> [all|update] [--strict]", "check a release without a device"},
    {"--help | --version", ""},
};

// Where a form's description begins, counted from its first word: the short forms' descriptions line up in that
// column, a longer form's follows it after three blanks.
constexpr std::size_t usageWhatColumn = 29;
constexpr std::size_t usageLeastGap = 3;

// How the older lines name the program.
const char* const legacyProgramName = "PROG";

// The longest that --keep-backups keeps NV backups: ten years.
constexpr int maxKeepBackupDays = 3650;

// One dash does not make an option: "-x" is read as a plain word, while a bare "--" counts as an
// option.
bool isOption(const std::string& arg) { return platform::HasPrefix(arg, "--"); }

// Reads "--name VALUE" pairs from args[from] on. Only the options in `allowed` are accepted, each at most once.
bool readOptions(const std::vector<std::string>& args, std::size_t from, const std::vector<std::string>& allowed,
                 Invocation* inv, std::vector<std::pair<std::string, std::string>>* options) {
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& name = args[i];
        bool known = false;
        for (const std::string& a : allowed) known = known || a == name;
        // A surplus word ends here too: "station all DIR extra" gives "unknown option: extra".
        if (!isOption(name) || !known) {
            inv->usageError = "unknown option: " + name;
            return false;
        }
        // Compares with the pairs collected so far, so the caller has to pass in an empty list.
        for (const auto& seen : *options) {
            if (seen.first == name) {
                inv->usageError = "option given twice: " + name;
                return false;
            }
        }
        // The next argument is not taken as a value when it looks like an option: "--jobs
        // --keep-backups 7" is refused at --jobs. Callers can rely on a value that is not empty.
        if (i + 1 >= args.size() || args[i + 1].empty() || isOption(args[i + 1])) {
            inv->usageError = "option without a value: " + name;
            return false;
        }
        options->emplace_back(name, args[i + 1]);
        // Steps over the value; the loop's own increment then moves on to the next name.
        ++i;
    }
    return true;
}

// The flow word and image folder at args[at], args[at + 1]; options follow them. Returns where options start.
std::size_t readFlowAndImages(const std::vector<std::string>& args, std::size_t at, Invocation* inv) {
    // An option ends the positional words, so "station --jobs 2" leaves the flow word empty and
    // the options start at that same index.
    if (at < args.size() && !isOption(args[at])) inv->flowWord = args[at++];
    if (at < args.size() && !isOption(args[at])) {
        inv->imagesArg = args[at++];
        // Kept apart from the text, so that a folder given as an empty argument differs from no
        // folder at all.
        inv->hasImagesArg = true;
    }
    return at;
}

bool hasOption(const std::vector<std::string>& args, std::size_t from) {
    for (std::size_t i = from; i < args.size(); ++i) {
        if (isOption(args[i])) return true;
    }
    return false;
}

}  // namespace

Invocation ParseInvocation(const std::vector<std::string>& args) {
    Invocation inv;
    // args[0] is the program itself. With no further argument the word is empty and falls through
    // to the single-device form.
    const std::string first = args.size() > 1 ? args[1] : std::string();
    std::vector<std::pair<std::string, std::string>> options;

    if (first == StationWord) {
        inv.mode = Invocation::Mode::Station;
        std::size_t at = readFlowAndImages(args, 2, &inv);
        // Refuses a missing word and an empty one alike. Which flow the word names is not checked
        // at this point.
        if (inv.flowWord.empty()) {
            inv.usageError = "station needs a flow: all, update or NonOTAUpdate";
            return inv;
        }
        if (!readOptions(args, at, {JobsOption, KeepBackupsOption}, &inv, &options)) return inv;
        for (const auto& [name, value] : options) {
            std::optional<std::int64_t> number = platform::ParseDecimalInt64(value);
            if (name == KeepBackupsOption) {
                // value[0] exists because readOptions refuses empty values. The sign has a test of
                // its own, so "+7" is refused whatever the number parser makes of it.
                if (!number || *number < 1 || *number > maxKeepBackupDays || value[0] == '+') {
                    inv.usageError = platform::Format("%s needs a whole number of days from 1 to %d: %s",
                                                      KeepBackupsOption, maxKeepBackupDays, value.c_str());
                    return inv;
                }
                inv.keepBackupDays = static_cast<int>(*number);
                // Keeps a number of days away from the check for --jobs below, whose upper bound
                // of 1000 would refuse 3650.
                continue;
            }
            // Any other name has to be --jobs, since readOptions let just these two through.
            if (!number || *number < 1 || *number > 1000 || value[0] == '+') {
                inv.usageError = "--jobs needs a whole number from 1 to 1000: " + value;
                return inv;
            }
            inv.jobs = static_cast<int>(*number);
        }
        return inv;
    }

    if (first == RestoreNVWord) {
        inv.mode = Invocation::Mode::RestoreNV;
        // One folder, and the flag anywhere after the word.
        std::vector<std::string> words;
        // The flag is picked out wherever it stands, so "--again FOLDER" and "FOLDER --again" read
        // the same.
        for (std::size_t i = 2; i < args.size(); ++i) {
            if (!isOption(args[i])) {
                words.push_back(args[i]);
            } else if (args[i] != AgainOption) {
                inv.usageError = "unknown option: " + args[i];
                return inv;
            } else {
                inv.again = true;
            }
        }
        if (words.size() > 1) {
            inv.usageError = "restore-nv takes one folder";
        } else if (words.size() == 1) {
            inv.folder = words[0];
            // An empty argument is an error and not the form without a folder, which lists what is
            // kept.
            if (inv.folder.empty()) inv.usageError = "restore-nv needs a folder under nv_unrestored";
        } else if (inv.again) {
            // Without a folder the run would only list, so there is nothing for the flag to act
            // on.
            inv.usageError = "--again needs the folder to write back";
        }
        return inv;
    }

    if (first == ManifestWord || first == CheckWord) {
        const bool check = first == CheckWord;
        inv.mode = check ? Invocation::Mode::Check : Invocation::Mode::Manifest;
        // Each word has one flag, which may stand anywhere after it.
        const std::string flag = check ? StrictOption : ForceOption;
        std::vector<std::string> words;
        for (std::size_t i = 2; i < args.size(); ++i) {
            if (!isOption(args[i])) {
                words.push_back(args[i]);
            } else if (args[i] != flag) {
                inv.usageError = "unknown option: " + args[i];
                return inv;
            } else {
                (check ? inv.strict : inv.force) = true;
            }
        }
        // The check takes a second word for the flow, the manifest does not. An empty folder
        // argument is refused like a missing one.
        if (words.empty() || words[0].empty() || words.size() > (check ? 2u : 1u)) {
            inv.usageError =
                check ? "check takes a release folder, then all or update" : "manifest takes a release folder";
            return inv;
        }
        inv.imagesArg = words[0];
        inv.hasImagesArg = true;
        // A manifest has no flow, so it leaves before the default flow word is filled in.
        if (!check) return inv;
        // The station checks its release with its own flow word, so NonOTAUpdate is accepted too (the update's
        // images).
        inv.flowWord = words.size() == 2 ? words[1] : UpdateWord;
        // Compared exactly, unlike the update predicate's substring test: "date" would select the
        // update there but is refused here.
        if (inv.flowWord != FullFlowWord && inv.flowWord != UpdateWord && inv.flowWord != UpdateInSlotAWord) {
            inv.usageError = "check takes all or update after the release folder: " + inv.flowWord;
        }
        return inv;
    }

    // The single-device forms. Without options, the command line keeps its old rules: the flow word and image folder
    // are the first two arguments whatever they are, and the rest is ignored.
    inv.flowWord = first;
    // Looks through the whole command line, so one option anywhere, even after surplus words,
    // leaves the old rules. Without one, "update DIR extra" is accepted and "extra" is dropped.
    if (!hasOption(args, 1)) {
        inv.hasImagesArg = args.size() > 2;
        if (inv.hasImagesArg) inv.imagesArg = args[2];
        return inv;
    }
    inv.mode = Invocation::Mode::Pinned;
    // The first argument may itself be an option, as in "--serial X"; it must not stay behind as
    // the flow word.
    inv.flowWord.clear();
    std::size_t at = readFlowAndImages(args, 1, &inv);
    if (!readOptions(args, at, {SerialOption}, &inv, &options)) return inv;
    // Runs at most once, because readOptions accepts one option name here and refuses it a second
    // time.
    for (const auto& [name, value] : options) inv.serial = value;
    if (inv.serial.empty()) inv.usageError = "an unattended run needs --serial SERIAL";
    return inv;
}

std::vector<std::string> PinnedRunArguments(const std::string& program, const std::string& flowWord,
                                            const std::string& imagesDir, const std::string& serial) {
    // The order is the one the pinned branch of ParseInvocation expects: word and folder first,
    // then the option. The serial must be neither empty nor start with two dashes, or it would be
    // refused as a missing value.
    return {program, flowWord, imagesDir, SerialOption, serial};
}

const char* const UsageHeading = "supported commands:";

std::vector<std::string> UsageLines(const std::string& programName) {
    std::vector<std::string> lines;
    for (const UsageForm& form : usageForms) {
        std::string line = programName + " " + form.words;
        // A form without a description gets no padding, so its line does not end in blanks.
        if (*form.what != '\0') {
            const std::size_t length = std::strlen(form.words);
            // "all <IMAGE DIR>" is 15 characters long and gets 14 blanks to reach column 29;
            // "manifest <IMAGE DIR> [--force]" has 30, already past the column, and gets the least
            // gap of 3.
            const std::size_t gap = length + usageLeastGap < usageWhatColumn ? usageWhatColumn - length : usageLeastGap;
            line += std::string(gap, ' ') + form.what;
        }
        lines.push_back(line);
    }
    lines.push_back(ExitStatusLine());
    return lines;
}

std::vector<std::string> SupportedCommandLines() {
    std::vector<std::string> lines;
    for (const UsageForm& form : {fullFlashForm, updateForm, updateInSlotAForm}) {
        // Takes the words without their descriptions, and the fixed program name whatever the file
        // is called.
        lines.push_back(std::string(legacyProgramName) + " " + form.words);
    }
    return lines;
}

std::string StationUsageLine(const std::string& programName) {
    // The line starts with the fixed name, so the real file name is added at the end for the
    // operator to type.
    return std::string(legacyProgramName) + " " + stationForm.words + "  (program " + programName + ")";
}

}  // namespace common
