/*
 * Works on strings and numbers alone: it turns command templates into fastboot arguments and image
 * paths, and device replies into values the flows decide by. A command is split at blanks, its
 * partition looked up in a shared table for the slot prefix, and its path template resolved; the
 * image lists use the same resolution, so the files checked beforehand are the ones the commands
 * name. The table must be sorted once before the first lookup. Reply parsers report a missing or
 * malformed value through a status, an error or an empty optional, leaving the caller to stop or
 * go on.
 */
#include "action/flash_rules.h"

#include "common/flow_choice.h"

#include <algorithm>
#include <cstdint>

#include "platform/numparse.h"
#include "platform/text.h"

namespace action {

// Stands here unsorted, while isABPartition searches it by halves: before SortNonABPartitionImages
// has run, a listed name can be missed and wrongly given a slot prefix. New entries may go
// anywhere.
std::vector<std::string> NonABPartitionImages = {
    "userdata", "ap_nv",     "ap_nv_bk",  "efs",          "efsbk",        "env",     "pit",
    "fwbl1",    "dramtrain", "boot_info", "ap_nv_update", "update_ap_nv", "a_ap_nv", "b_ap_nv",
};

const std::vector<std::string> eraseNVCommands = {
    "erase ap_nv_update",
    "erase userdata",
    "reboot",
};

const std::vector<std::string> FormatUserDataCommand = {
    "erase userdata",
};

// The image must be in its partition before the oem command applies it. CommandArguments tests the
// second word of any command, so "update_ap_nv" has to be in NonABPartitionImages; otherwise slot
// "b" would turn it into "oem b_update_ap_nv".
const std::vector<std::string> applyNVUpdateCommands = {
    "flash ap_nv_update ${CWD}/images/nv/update-ap-nv.img",
    "oem update_ap_nv",
};

const char* const imagesDirPlaceholder = "${CWD}";

void SortNonABPartitionImages() { std::sort(NonABPartitionImages.begin(), NonABPartitionImages.end()); }

// A name absent from the table counts as A/B, so a new partition that exists once must be added
// there or its commands will address a slot copy.
bool isABPartition(std::string_view name) {
    auto it = std::lower_bound(NonABPartitionImages.begin(), NonABPartitionImages.end(), name,
                               [](const std::string& element, std::string_view key) { return element < key; });
    return !(it != NonABPartitionImages.end() && *it == name);
}

std::string ResolveImagePath(const std::string& argument, const std::string& imagesDir) {
    return platform::ReplaceAll(platform::ReplaceAll(argument, imagesDirPlaceholder, imagesDir), "/", "\\");
}

Error CommandArguments(const std::string& command, const std::string& slot, const std::string& imagesDir,
                       std::vector<std::string>* args) {
    std::vector<std::string> data = platform::Split(command, " ");
    // With slot "b", "erase boot_info" stays as it is because the table lists it, while an
    // unlisted "boot" becomes "b_boot". A single word such as "reboot" has no second field and
    // passes through.
    if (data.size() >= 2 && isABPartition(data[1])) data[1] = slot + "_" + data[1];
    if (data[0] == "flash") {
        if (data.size() < 2) return "flash command without a partition: [" + command + "]";
        for (std::size_t i = 2; i < data.size(); ++i) {
            // Options such as "-S" and their sizes lack the placeholder and stay unchanged, as
            // does the "NAME.img" that NVFlashCommand gives, which is therefore taken relative to
            // the working folder.
            if (platform::Contains(data[i], imagesDirPlaceholder)) data[i] = ResolveImagePath(data[i], imagesDir);
        }
    }
    *args = std::move(data);
    return std::nullopt;
}

VersionReply ParseVersionReply(const std::string& output) {
    VersionReply reply;
    if (!platform::Contains(output, "version:")) return reply;
    std::string fullVersion;
    bool found = false;
    for (std::string_view line : platform::FileLines(output)) {
        std::string trimmed = platform::TrimSpace(line);
        // The loop runs on after a match, so the last version line wins. For "version:0.9:x" the
        // numbers come from "0.9", while the text keeps "0.9:x"; 8 is the length of "version:".
        if (platform::HasPrefix(trimmed, "version:")) {
            std::vector<std::string> fields = platform::Split(trimmed, ":");
            fullVersion = platform::TrimSpace(fields[1]);
            reply.text = platform::TrimSpace(trimmed.substr(8));
            found = true;
        }
    }
    if (!found) {
        reply.status = VersionReply::Status::NoVersionLine;
        return reply;
    }
    std::vector<std::string> versions = platform::Split(fullVersion, ".");
    if (versions.size() < 2) {
        reply.status = VersionReply::Status::TooFewFields;
        return reply;
    }
    // Parsed means only that two fields exist: "0.x" gives major 0 and no minor. Further fields
    // are ignored, so "0.9.1" reads as 0.9.
    reply.status = VersionReply::Status::Parsed;
    reply.major = platform::ParseDecimalInt64(versions[0]);
    reply.minor = platform::ParseDecimalInt64(versions[1]);
    return reply;
}

CurrentSlotReply ParseCurrentSlotReply(const std::string& output) {
    CurrentSlotReply reply;
    for (const std::string& piece : platform::Split(output, "\r\n")) {
        if (!platform::Contains(piece, "current-slot")) continue;
        reply.piece = piece;
        std::vector<std::string> slotInfo = platform::Split(piece, ":");
        // The piece is already stored, so the caller can show what the device said even though no
        // slot is named.
        if (slotInfo.size() < 2) return reply;  // no slot field after the name
        std::string slot = platform::Trim(slotInfo[1], " ");
        if (platform::HasPrefix(slot, "_")) slot.erase(0, 1);
        if (slot == "A" || slot == "a") reply.write = "b";
        if (slot == "B" || slot == "b") reply.write = "a";
        reply.named = !reply.write.empty();
        // Derived from the write slot: "current-slot:_A" loses its underscore, gives write "b" and
        // so current "a".
        if (reply.named) reply.current = reply.write == "b" ? "a" : "b";
        return reply;
    }
    return reply;
}

Error ParsePartitionSizeReply(const std::string& output, const std::string& name, std::int64_t* size) {
    std::vector<std::string> pieces = platform::Split(platform::TrimSpace(output), "\r\n");
    // The fallback lets the errors below quote what the device did say when no piece has the
    // expected start.
    std::string firstLine = pieces[0];
    const std::string replyStart = "partition-size:" + name + ":";
    for (const std::string& piece : pieces) {
        if (!platform::HasPrefix(piece, replyStart)) continue;
        firstLine = piece;
        break;
    }
    std::vector<std::string> fields = platform::Split(firstLine, ":");
    if (fields.size() < 3) return "the size reply has no size field: " + firstLine;
    // A reply for another variable or partition (a stale or crossed answer) must never size this read.
    if (fields[0] != "partition-size" || fields[1] != name) {
        return "the size reply is not the one asked for (partition-size:" + name + "): " + firstLine;
    }
    std::string sizeText = platform::TrimSpace(fields[2]);
    std::optional<std::int64_t> parsed = platform::ParseIntLiteral(sizeText);
    if (!parsed) return "the size reply carries no valid size: " + sizeText;
    if (*parsed < 0) return "the size reply carries a negative size: " + sizeText;
    // No NV partition is empty: a size of 0 would save an empty copy and write it back over the partition.
    if (*parsed == 0) return "the size reply carries a size of 0: " + sizeText;
    *size = *parsed;
    return std::nullopt;
}

bool IsOTAUpdateFor(std::int64_t major, std::int64_t minor, const std::string& flowWord) {
    // The minor is compared as a whole number, so 0.10 ranks above 0.9; 1.0 does not qualify.
    return minor >= 9 && major == 0 && flowWord != common::UpdateInSlotAWord;
}

bool UsesRamWindowReadBackFor(std::int64_t major, std::int64_t minor) { return !(major == 0 && minor > 4); }

std::string NVFlashCommand(const std::string& partition, const std::string& action, bool hasSavedFile) {
    // A saved file outranks the factory action, even "erase": otherwise the device's own data
    // would be lost although a copy exists.
    if (hasSavedFile) return "flash " + partition + " " + partition + ".img";
    if (action == "erase") return action + " " + partition;
    return "flash " + partition + " " + action;
}

std::optional<std::int64_t> ParseMaxDownloadSizeReply(const std::string& output) {
    const std::string name = "max-download-size:";
    for (std::string_view line : platform::FileLines(output)) {
        const std::string trimmed = platform::TrimSpace(line);
        if (!platform::HasPrefix(trimmed, name)) continue;
        std::optional<std::int64_t> size = platform::ParseIntLiteral(platform::TrimSpace(trimmed.substr(name.size())));
        // A line with an unusable size does not end the search; a later one may still give it.
        if (size && *size > 0) return size;
    }
    return std::nullopt;
}

std::optional<std::int64_t> ParsePieceSize(std::string_view text) {
    std::int64_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'k':
            case 'K':
                unit = 1ll << 10;
                break;
            case 'm':
            case 'M':
                unit = 1ll << 20;
                break;
            case 'g':
            case 'G':
                unit = 1ll << 30;
                break;
            default:
                break;
        }
        if (unit != 1) text.remove_suffix(1);
    }
    // Refuses a lone "K", signs, blanks and "1MB", whose final B is no unit and leaves the M among
    // the digits.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::optional<std::int64_t> count = platform::ParseDecimalInt64(text);
    // Tested by division, before the product could overflow: with G, 8589934591 is the largest
    // count accepted.
    if (!count || *count > INT64_MAX / unit) return std::nullopt;
    return *count * unit;
}

namespace {

// A byte count in the host tool's -S syntax: "64M" for whole MiB, "512K" for whole KiB, else the decimal count.
std::string pieceSizeArgument(std::int64_t bytes) {
    // MiB goes first because a whole number of MiB is also a whole number of KiB; 1572864 bytes
    // fail here and become "1536K".
    if (bytes % (1ll << 20) == 0) return std::to_string(bytes >> 20) + "M";
    if (bytes % (1ll << 10) == 0) return std::to_string(bytes >> 10) + "K";
    return std::to_string(bytes);
}

}  // namespace

std::string PieceSizeText(std::int64_t bytes) {
    if (bytes % (1ll << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes % (1ll << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

void LimitPieceSize(std::vector<std::string>* args, std::int64_t limit) {
    if (limit <= 0) return;
    // The bound keeps a final "-S" without a value from reading past the end. With a limit of
    // 67108864, "-S 128M" becomes "-S 64M"; a size that does not parse is left alone.
    for (std::size_t i = 0; i + 1 < args->size(); ++i) {
        if ((*args)[i] != "-S") continue;
        std::optional<std::int64_t> size = ParsePieceSize((*args)[i + 1]);
        if (size && *size > limit) (*args)[i + 1] = pieceSizeArgument(limit);
    }
}

std::vector<std::string> PiecewisePartitions() {
    std::vector<std::string> partitions;
    for (const std::vector<std::string>* list : {&FlashStage1Images, &FlashStage2Images}) {
        for (const std::string& command : *list) {
            std::vector<std::string> data = platform::Split(command, " ");
            if (data.size() > 2 && data[0] == "flash" && std::find(data.begin() + 2, data.end(), "-S") != data.end()) {
                // The name is as the list writes it, without the slot prefix that CommandArguments
                // would add.
                partitions.push_back(data[1]);
            }
        }
    }
    return partitions;
}

std::string OneLine(const std::string& output) {
    // CR LF pairs go first; replacing the bare line feeds before them would leave stray carriage
    // returns in the log line.
    return platform::ReplaceAll(platform::ReplaceAll(platform::TrimSpace(output), "\r\n", " "), "\n", " ");
}

}  // namespace action

namespace action {

std::vector<std::string> CommandImagePaths(const std::vector<std::string>& commands, const std::string& imagesDir) {
    std::vector<std::string> paths;
    for (const std::string& command : commands) {
        std::vector<std::string> data = platform::Split(command, " ");
        if (data[0] != "flash") continue;
        for (std::size_t i = 2; i < data.size(); ++i) {
            if (platform::Contains(data[i], imagesDirPlaceholder))
                paths.push_back(ResolveImagePath(data[i], imagesDir));
        }
    }
    return paths;
}

std::vector<std::string> StageImagePaths(const std::string& imagesDir) {
    std::vector<std::string> paths = CommandImagePaths(FlashStage1Images, imagesDir);
    std::vector<std::string> stage2 = CommandImagePaths(FlashStage2Images, imagesDir);
    paths.insert(paths.end(), stage2.begin(), stage2.end());
    return paths;
}

std::vector<std::string> FullFlashImages(const NVPartitionSet& nvPartitions, const std::string& imagesDir) {
    std::vector<std::string> paths = StageImagePaths(imagesDir);
    for (const auto& entry : nvPartitions) {
        // An "erase" entry has no image, and listing it would make the presence check look for a
        // file of that name.
        if (entry.second != "erase") paths.push_back(ResolveImagePath(entry.second, imagesDir));
    }
    return paths;
}

std::vector<std::string> UpdateImages(bool hasNVUpdatePartition, const std::string& imagesDir) {
    std::vector<std::string> paths = StageImagePaths(imagesDir);
    if (hasNVUpdatePartition) {
        // Only the flash command adds a path here; the oem command is skipped.
        std::vector<std::string> nvUpdate = CommandImagePaths(applyNVUpdateCommands, imagesDir);
        paths.insert(paths.end(), nvUpdate.begin(), nvUpdate.end());
    }
    return paths;
}

}  // namespace action
