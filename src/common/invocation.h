// What a command line asks for, and the usage that lists its forms. Pure code: builds and is tested on any host.
//
// The forms of the command line are listed once, by UsageLines below (what --help prints). Options stand after the
// flow word and start with "--". A command line without any keeps every rule of the single-device program, also for
// arguments it ignores: its flow word and image folder may be missing or any word at all.
#pragma once

#include <string>
#include <vector>

namespace common {

struct Invocation {
    enum class Mode { Single, Pinned, Station, RestoreNV, Manifest, Check };
    Mode mode = Mode::Single;
    std::string flowWord;   // the first argument (Single, Pinned), the one after "station", or the flow to check
    std::string imagesArg;  // the image folder as given; empty for the current folder
    bool hasImagesArg = false;
    std::string serial;      // Pinned
    int jobs = 0;            // Station: the most runs at once; 0 for no limit
    int keepBackupDays = 0;  // Station: NV backups of devices that passed are removed after this many days; 0: kept
    std::string folder;      // RestoreNV; empty when none was given
    bool again = false;      // RestoreNV: a settled folder is written back too, once the operator confirms it
    bool strict = false;     // Check: a release without SHA256SUMS or android-info.txt fails
    bool force = false;      // Manifest: a SHA256SUMS that disagrees with the release is replaced
    std::string usageError;  // set when the command line is malformed: nothing may run
};

// The mode words, recognised under every program name.
extern const char* const StationWord;
extern const char* const RestoreNVWord;
extern const char* const ManifestWord;
extern const char* const CheckWord;
// The option that names the device of an unattended run, and the station's limit of runs at once.
extern const char* const SerialOption;
extern const char* const JobsOption;
// The station's option that removes the NV backups of devices whose latest run passed, once that is DAYS old.
extern const char* const KeepBackupsOption;
// The flags of check (a missing manifest or requirements file is a problem) and manifest (replace on purpose).
extern const char* const StrictOption;
extern const char* const ForceOption;
// The file every run holds locked in its working folder for the life of its process, so that one run at a time
// works there; a station looks at it before it starts a run in a device's folder.
extern const char* const WorkingFolderLock;
// The flag of restore-nv that writes back a folder whose data was on its device already.
extern const char* const AgainOption;

// args: the command line split as received, element 0 the program path.
Invocation ParseInvocation(const std::vector<std::string>& args);

// The command line of one station run: the program path, the flow word, the image folder, the serial.
std::vector<std::string> PinnedRunArguments(const std::string& program, const std::string& flowWord,
                                            const std::string& imagesDir, const std::string& serial);

// The usage under the program's file name: one line per form of the command line with what it does, then the exit
// statuses. --help prints it, and a usage error lists it below UsageHeading.
std::vector<std::string> UsageLines(const std::string& programName);
// The line above the forms that a usage error and an unrecognised flow word list.
extern const char* const UsageHeading;
// The forms that an unrecognised flow word of the single-device program lists, as it always has: its three flows,
// with "PROG" for the program's name.
std::vector<std::string> SupportedCommandLines();
// The station's form, as a station whose flow word selects no flow shows it: "PROG" for the name, the program's
// name after the form.
std::string StationUsageLine(const std::string& programName);

}  // namespace common
