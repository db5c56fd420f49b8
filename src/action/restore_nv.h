// Writing kept NV data back: the NV image files of one folder under nv_unrestored, onto the device they were saved
// from, each only when it fits its partition. Nothing else is written, and the device is not restarted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "action/flash_nv.h"

namespace action {

struct KeptNVFolder {
    std::string path;                  // absolute
    std::string display;               // as the log names it: nv_unrestored\NAME, or station\S\nv_unrestored\NAME
    std::string workDir;               // absolute: the working folder whose nv_unrestored holds it
    NVOrigin origin;                   // the serial is empty when the folder has no (or an empty) record
    std::vector<std::string> files;    // NV image files, by name
    std::vector<std::string> ignored;  // other regular files

    // The folder as the rules of kept folders see it.
    KeptFolder Rules() const;
    // Whether the folder is of the device of that serial: the devices its record or its name names (IsFolderOf).
    bool IsFrom(const std::string& serial) const;
    // Its serials as the log names them (FolderSerialsText).
    std::string SerialText() const;
};

// Finds and checks a folder of kept NV data: given by absolute path, by a path relative to the working folder, or by
// its bare name (looked for under nv_unrestored, then under station\*\nv_unrestored). An error (no device command may
// follow) for a folder that does not exist or is ambiguous, is not named as the downloader names them under
// nv_unrestored, holds something that is not a regular file, holds no NV image file, or names no device (no recorded
// serial, and none in its name).
[[nodiscard]] Error OpenKeptNVFolder(const std::string& argument, KeptNVFolder* folder);

// A kept folder that waits to go back, as the listing offers it.
struct WaitingKeptFolder {
    std::string argument;  // what restore-nv takes: the bare name, or a station folder's path
    std::string serial;    // its serials as the log names them, or "not recorded"
    std::string line;      // its line in the log: path, serial, save time, whether complete, the command
    std::string row;       // its row on a console: what restore-nv takes, the serial and the save time
};
// The unsettled folders under nv_unrestored (and, in a station's working folder, under every station\SERIAL), each
// with its serial, save time, whether it holds a complete save, and the command that writes it back; settled folders
// are only counted, in notes, with a folder that cannot be read and the line that none waits.
struct KeptNVListing {
    std::vector<WaitingKeptFolder> folders;
    std::vector<std::string> notes;
};
KeptNVListing WaitingKeptNVFolders();
// Logs the listing: every folder's line, then the notes. On a console that shows more than consoleRows folders, the
// console gets the first consoleRows folders' rows and one line that counts the rest, so that the listing fits the
// window; the log file still gets every line.
void LogKeptNVListing(const KeptNVListing& listing, std::size_t consoleRows);

// Refuses a folder while another unsettled folder of a device it is of waits to go back before it (the kept copy that
// counts: the oldest with a complete save, else the oldest): that one is named with its command.
[[nodiscard]] Error CheckRestoreOrder(const KeptNVFolder& folder);

// Whether a folder may go back: yes when it is not settled. A settled folder's data was on its device, and the
// device's NV data may have changed since: it is refused ("FOLDER was written back to device S on TIME and settled;
// the device's NV data may be newer: nothing was written"), unless again is set and the operator confirms, by a line
// on standard input, after a line that names when it was settled; at the end of input nobody can, and it is refused.
// Logs why when it may not.
bool SettledFolderMayGoBack(const KeptNVFolder& folder, bool again);

// Refuses the folder while NV data of its device waits in another working folder of this computer (nv_index.h) and
// goes back before it (the copy that counts, by the order of the kept-data rules).
[[nodiscard]] Error CheckKeptNowhereElse(const KeptNVFolder& folder);

// After the device of that serial is pinned: refuses a device other than the recorded one, asks the operator to
// confirm, then writes each NV image file that belongs to the device's NV set and equals its partition's size. True
// only when every NV image file of the folder was written and read back equal (a refusal in words counts as not
// written); then the folder is recorded as settled, and with it every newer unsettled folder of the device (taken
// while it was waiting).
[[nodiscard]] bool RestoreKeptNV(const KeptNVFolder& folder, const std::string& serial);

}  // namespace action
