#include "action/nv_index_rules.h"

#include <algorithm>
#include <cstdint>

#include "common/device_list.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace action {

namespace {

const char* const serialKey = "serial: ";
const char* const folderKey = "folder: ";
const char* const stateKey = "state: ";
const char* const unsettledWord = "unsettled";
const char* const settledWord = "settled";
const char* const recordSuffix = ".txt";
constexpr std::size_t digestDigits = 16;

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string IndexRecordText(const IndexRecord& record) {
    return serialKey + record.serial + "\n" + folderKey + record.folder + "\n" + stateKey +
           (record.settled ? settledWord : unsettledWord) + "\n";
}

std::optional<IndexRecord> ParseIndexRecord(const std::string& text) {
    IndexRecord record;
    bool serial = false, folder = false, state = false;
    for (std::string_view line : platform::FileLines(text)) {
        if (platform::HasPrefix(line, serialKey)) {
            record.serial = std::string(line.substr(std::string_view(serialKey).size()));
            serial = true;
        } else if (platform::HasPrefix(line, folderKey)) {
            record.folder = std::string(line.substr(std::string_view(folderKey).size()));
            folder = true;
        } else if (platform::HasPrefix(line, stateKey)) {
            const std::string_view word = line.substr(std::string_view(stateKey).size());
            if (word != settledWord && word != unsettledWord) return std::nullopt;
            record.settled = word == settledWord;
            state = true;
        }
    }
    if (!serial || !folder || !state || !platform::PathIsAbs(record.folder)) return std::nullopt;
    return record;
}

std::string IndexRecordName(const std::string& folder) {
    // FNV-1a over the cleaned path with ASCII letters in lower case: two kept folders of one name in different
    // working folders get different records, and one folder always the same.
    std::uint64_t digest = 14695981039346656037ull;
    for (char c : platform::LowerAscii(platform::PathClean(folder))) {
        digest ^= static_cast<unsigned char>(c);
        digest *= 1099511628211ull;
    }
    return platform::PathBase(folder) + "-" + platform::Format("%016llx", static_cast<unsigned long long>(digest)) +
           recordSuffix;
}

bool IsIndexRecordName(const std::string& name) {
    const std::size_t suffix = std::string_view(recordSuffix).size();
    if (!platform::HasSuffix(name, recordSuffix) || name.size() < digestDigits + 2 + suffix) return false;
    const std::size_t digits = name.size() - suffix - digestDigits;
    if (name[digits - 1] != '-') return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(digits),
                       name.end() - static_cast<std::ptrdiff_t>(suffix), isHexDigit);
}

bool IsKeptElsewhere(const IndexRecord& record, const std::string& serial, const std::string& workDir) {
    // The record's serial and the folder's name each count, as they do for the folder itself: a record edited by
    // hand, or a folder renamed, never hides a copy from the device it came from.
    KeptFolder named;
    named.name = platform::PathBase(record.folder);
    named.origin = NVOrigin{record.serial, std::nullopt, std::nullopt, std::nullopt};
    if (!IsFolderOf(named, serial) && record.serial != common::SerialFolderName(serial)) return false;
    const std::string unrestored = platform::PathDir(record.folder);
    return !platform::EqualIgnoringAsciiCase(platform::PathDir(unrestored), platform::PathClean(workDir));
}

IndexVerdict JudgeIndexEntries(const std::vector<IndexEntry>& entries, const std::string& serial,
                               const std::optional<KeptFolder>& restoring) {
    IndexVerdict verdict;
    for (const IndexEntry& entry : entries) {
        switch (entry.state) {
            case KeptFolderState::Unsettled:
                if (restoring) {
                    // Sequence numbers count keepings into one nv_unrestored: two folders' numbers say nothing of
                    // which copy was kept first, so across folders the recorded instants order them.
                    KeptFolder here = *restoring;
                    KeptFolder there = entry.kept;
                    if (here.origin) here.origin->sequence.reset();
                    if (there.origin) there.origin->sequence.reset();
                    const std::vector<std::size_t> order = WaitingFolders({here, there}, serial);
                    if (!order.empty() && order.front() == 0) break;
                }
                verdict.waiting.push_back(entry);
                break;
            case KeptFolderState::Unreadable:
                verdict.unreadable.push_back(entry);
                break;
            case KeptFolderState::Gone:
                // A settled folder may be removed by hand once its data is safe; only a record of data that was
                // still waiting is worth a word.
                if (!entry.record.settled) verdict.gone.push_back(entry);
                break;
            case KeptFolderState::Settled:
                break;
        }
    }
    return verdict;
}

}  // namespace action
