// Pure rules of the flash engine: the partition tables and built-in command lists, each flow's image list, slot
// naming, image path resolution and the parsing of device replies. No I/O: unit-tested on any host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "action/nv_set.h"
#include "common/stage_lists.h"
#include "platform/error.h"

namespace action {

using platform::Error;

// Partitions that take no slot prefix: those that exist once, and the two per-slot AP-NV partitions that already
// carry their slot letter. Sorted once at start-up by SortNonABPartitionImages.
extern std::vector<std::string> NonABPartitionImages;
void SortNonABPartitionImages();
bool isABPartition(std::string_view name);

// The built-in command lists of a release; the stage lists are shared with the station, which counts by them.
using common::FlashStage1Images;
using common::FlashStage2Images;
extern const std::vector<std::string> eraseNVCommands;
extern const std::vector<std::string> FormatUserDataCommand;
// Written after the NV partitions on devices that have an ap_nv_update partition.
extern const std::vector<std::string> applyNVUpdateCommands;

// The placeholder of image path templates, standing for the image folder.
extern const char* const imagesDirPlaceholder;

// A command string as fastboot arguments: split at every blank, the A/B partition in second place given the slot
// prefix, and in a flash command every image path template from the third argument on resolved under imagesDir with
// backslashes. A flash command without a partition is refused.
[[nodiscard]] Error CommandArguments(const std::string& command, const std::string& slot, const std::string& imagesDir,
                                     std::vector<std::string>* args);

// An image path template resolved under the image folder: "${CWD}" replaced, "/" turned into "\".
std::string ResolveImagePath(const std::string& argument, const std::string& imagesDir);

// The reply of "getvar version". Tool output can hold lines before the reply (the host tool's waiting line, lines the
// device sends along): the version comes from the line that, trimmed, begins with "version:", wherever it stands.
struct VersionReply {
    // NoVersionLine: "version:" appears, but no line begins with it (no line gives a version).
    enum class Status { Parsed, NoVersionText, NoVersionLine, TooFewFields };
    Status status = Status::NoVersionText;
    std::optional<std::int64_t> major;  // set only for a field that parses
    std::optional<std::int64_t> minor;
    std::string text;  // what the last version line gives after "version:", blanks removed ("0.9")
};
[[nodiscard]] VersionReply ParseVersionReply(const std::string& output);

// The reply of "getvar current-slot", read from the first CR LF piece of the output that contains "current-slot"
// (lines before it, such as the host tool's waiting line, are passed over). The slot is the field after the piece's
// first colon, blanks removed from both ends: "A" or "B" in either case, with or without a leading "_". The update
// writes the other slot, so that the slot the device runs from stays bootable.
struct CurrentSlotReply {
    bool named = false;   // the reply names slot A or B
    std::string write;    // the slot the update writes: "b" for A, "a" for B; empty when none is named
    std::string current;  // the slot the device runs from, "a" or "b"; empty when none is named
    std::string piece;    // the piece read; empty when no piece contains "current-slot"
};
[[nodiscard]] CurrentSlotReply ParseCurrentSlotReply(const std::string& output);

// The size in the reply of "getvar partition-size:NAME": of the CR LF pieces of the trimmed reply, the first that
// begins "partition-size:NAME:" (else the first piece) is split at its colons and its third field is the size. An
// error says why there is none: no such field, a reply for another name, a size that does not parse, a negative size,
// a size of 0.
[[nodiscard]] Error ParsePartitionSizeReply(const std::string& output, const std::string& name, std::int64_t* size);

// Whether the update may flash the other slot and switch to it: bootloader 0.9 or later within major version 0,
// and the flow word is not exactly "NonOTAUpdate".
bool IsOTAUpdateFor(std::int64_t major, std::int64_t minor, const std::string& flowWord);
// Whether NV partitions are read back through the RAM window (bootloader below 0.5, or another major version)
// rather than fetched.
bool UsesRamWindowReadBackFor(std::int64_t major, std::int64_t minor);

// The command that writes one NV partition: from its saved NV image file "NAME.img" when there is one, else its
// factory action: "erase NAME", or "flash NAME TEMPLATE".
std::string NVFlashCommand(const std::string& partition, const std::string& action, bool hasSavedFile);

// The piece size that the lists give the host tool with -S (the system image is sent in pieces of this size).
constexpr std::int64_t ListPieceBytes = 128ll << 20;
// The smallest transfer limit a release is sent with: a device that reports less (a 128 MiB image in pieces of a few
// bytes would never finish on a real link) is not written at all.
constexpr std::int64_t MinDownloadLimitBytes = 1ll << 20;
// The size in the reply of "getvar max-download-size": from the line that, trimmed, begins "max-download-size:"
// (hexadecimal with 0x, or decimal), wherever it stands. Nothing when no such line gives a size above 0 (a refusal
// reads "getvar:max-download-size FAILED ...").
std::optional<std::int64_t> ParseMaxDownloadSizeReply(const std::string& output);
// A "-S" size as the host tool reads it: decimal digits with an optional K, M or G (binary multiples, either case).
std::optional<std::int64_t> ParsePieceSize(std::string_view text);
// A byte count for the operator: "64 MiB", "512 KiB", else "N bytes".
std::string PieceSizeText(std::int64_t bytes);
// Fastboot arguments with every "-S SIZE" larger than limit given limit instead, so that no piece exceeds what the
// device accepts; a limit of 0 changes nothing.
void LimitPieceSize(std::vector<std::string>* args, std::int64_t limit);
// The partitions that the stage lists flash with -S, in list order.
std::vector<std::string> PiecewisePartitions();

// Tool output as one log line: trimmed, its line ends replaced by blanks.
std::string OneLine(const std::string& output);

}  // namespace action

namespace action {

// The image files that a command list flashes from the image folder: every image path template of its flash
// commands, resolved.
std::vector<std::string> CommandImagePaths(const std::vector<std::string>& commands, const std::string& imagesDir);
// The image files of both stage lists, resolved.
std::vector<std::string> StageImagePaths(const std::string& imagesDir);

// Each flow's image list: every image it writes from the image folder, resolved. The flows check their device's list
// before they write; the release check, without a device, checks the lists of every kind of device.
// The full flash: both stage lists and the factory NV images of the device's NV set.
std::vector<std::string> FullFlashImages(const NVPartitionSet& nvPartitions, const std::string& imagesDir);
// The update: both stage lists, and the NV update image on a device that has an ap_nv_update partition.
std::vector<std::string> UpdateImages(bool hasNVUpdatePartition, const std::string& imagesDir);

}  // namespace action
