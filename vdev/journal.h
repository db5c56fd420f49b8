// Reader for the virtual device journal: DIR/journal holds one line per tool run,
//   RUN <TAB> TOOL <TAB> EXIT <TAB> SERIAL <TAB> CWD <TAB> PATH <TAB> ARG1 <TAB> ARG2 ...
// every field escaped as \\ \t \n \r, lines ending in LF. EXIT is decimal: a hexadecimal fault code such as 0xC0000005
// as its unsigned 32-bit value (3221225477), every other code signed (-1 stays -1). Header-only so that test code
// can include it alone.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace vdev {

struct JournalEntry {
    int run = 0;
    std::string tool;
    long long exit = 0;  // 3221225477 for an exit code given as 0xC0000005
    std::string serial, cwd, path;
    std::vector<std::string> args;
};

// Splits one journal line into its unescaped fields.
inline std::vector<std::string> SplitJournalLine(const std::string& line) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            const char e = line[++i];
            fields.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// All entries of DIR/journal in run order of appending; an absent journal gives none. Lines with fewer than six
// fields (a torn write) are skipped. Throws std::runtime_error when the journal is there and cannot be read: a journal
// read as empty would tell of runs that never happened.
inline std::vector<JournalEntry> ReadJournal(const std::string& dir) {
    std::vector<JournalEntry> entries;
    const auto file = std::filesystem::u8path(dir) / "journal";
    std::ifstream in(file, std::ios::binary);
    std::error_code ec;
    if (!in && std::filesystem::status(file, ec).type() == std::filesystem::file_type::not_found) return entries;
    if (!in) throw std::runtime_error("cannot read " + file.u8string());
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto fields = SplitJournalLine(line);
        if (fields.size() < 6) continue;
        JournalEntry entry;
        try {
            entry.run = std::stoi(fields[0]);
            entry.exit = std::stoll(fields[2]);
        } catch (const std::exception&) {
            continue;
        }
        entry.tool = fields[1];
        entry.serial = fields[3];
        entry.cwd = fields[4];
        entry.path = fields[5];
        entry.args.assign(fields.begin() + 6, fields.end());
        entries.push_back(std::move(entry));
    }
    if (in.bad()) throw std::runtime_error("cannot read " + file.u8string());
    return entries;
}

}  // namespace vdev
