// What a command line asks for. Pure code: builds and is tested on any host.
//
//   PROG [all|update|NonOTAUpdate|...] [<IMAGE DIR>]            one device, confirmed by the operator
//   PROG all|update|NonOTAUpdate <IMAGE DIR> --serial SERIAL     one named device, unattended
//   PROG station all|update|NonOTAUpdate <IMAGE DIR> [--jobs N]  every attached device, each in its own run
//   PROG restore-nv <FOLDER> [--again]                           kept NV data back onto its device
//   PROG manifest <IMAGE DIR> [--force]                          SHA256SUMS written for a release
//   PROG check <IMAGE DIR> [all|update] [--strict]               a flow's release check, without a device
//
// Options stand after the flow word and start with "--". A command line without any keeps every rule of the
// single-device program, also for arguments it ignores.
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

}  // namespace common
