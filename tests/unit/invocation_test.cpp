/*
 * Pins how command-line words become an Invocation: one table of lines that must parse, one of
 * lines that must be refused. Both tests put a program path in front of a row's words and hand the
 * whole vector to ParseInvocation, which reports a refusal through usageError rather than a
 * separate return value. The first table checks the mode and the parsed fields, including those a
 * row leaves at their defaults, so a value that leaks into an unrelated field fails too. The
 * second checks only that some error text is set, which leaves its wording free to change.
 */
#include "common/invocation.h"

#include <gtest/gtest.h>

#include "changed.h"

namespace common {
namespace {

using Mode = Invocation::Mode;

// The first word picks the mode when it is station, restore-nv, manifest or check. Otherwise the
// line is Single, or Pinned once --serial is given. Flow words pass through as typed in Single
// mode, so "UPDATE" is kept, while check fills in "update" when no flow word follows the folder. A
// restore-nv without a folder is a valid line that leaves folder empty.
TEST(Invocation, ModesAndTheirArguments) {
    struct Row {
        std::vector<std::string> args;  // after the program path
        Mode mode;
        std::string flow, images;
        std::string serial = "", folder = "";
        // Zero stands for an option that was not given, since "--jobs 0" is refused in the table
        // of malformed lines. The defaults let a row name only its leading fields, and the rows
        // with options then set the rest by name.
        int jobs = 0;
        int keepBackupDays = 0;
        bool strict = false, force = false, again = false;

    } rows[] = {
        // Without options every single-device rule stays: any word, any further arguments ignored.
        {{}, Mode::Single, "", "", "", ""},
        {{"update", "C:\\rel"}, Mode::Single, "update", "C:\\rel", "", ""},
        {{"all", "C:\\rel", "extra", "-x"}, Mode::Single, "all", "C:\\rel", "", ""},
        {{"UPDATE"}, Mode::Single, "UPDATE", "", "", ""},
        {{"update", "C:\\rel", "--serial", "ZQ0002"}, Mode::Pinned, "update", "C:\\rel", "ZQ0002", ""},
        {{"NonOTAUpdate", "--serial", "A B"}, Mode::Pinned, "NonOTAUpdate", "", "A B", ""},
        {{"--serial", "ZQ0002"}, Mode::Pinned, "", "", "ZQ0002", ""},
        {{"station", "all", "C:\\rel"}, Mode::Station, "all", "C:\\rel", "", ""},
        Changed(Row{{"station", "update", "C:\\rel", "--jobs", "4"}, Mode::Station, "update", "C:\\rel"},
                [](Row& r) { r.jobs = 4; }),
        Changed(Row{{"station", "update", "C:\\rel", "--keep-backups", "7", "--jobs", "2"},
                    Mode::Station,
                    "update",
                    "C:\\rel"},
                [](Row& r) {
                    // Both options are set although the row gives --keep-backups before --jobs:
                    // their order on the line must not matter.
                    r.jobs = 2;
                    r.keepBackupDays = 7;
                }),
        {{"restore-nv", "nv_unrestored\\20261216-140509_ZQ0001"},
         Mode::RestoreNV,
         "",
         "",
         "",
         "nv_unrestored\\20261216-140509_ZQ0001"},
        {{"restore-nv"}, Mode::RestoreNV, "", "", "", ""},
        Changed(Row{{"restore-nv", "20261216-140509_ZQ0001", "--again"},
                    Mode::RestoreNV,
                    "",
                    "",
                    "",
                    "20261216-140509_ZQ0001"},
                [](Row& r) { r.again = true; }),
        Changed(Row{{"restore-nv", "--again", "20261216-140509_ZQ0001"},
                    Mode::RestoreNV,
                    "",
                    "",
                    "",
                    "20261216-140509_ZQ0001"},
                [](Row& r) { r.again = true; }),
        {{"manifest", "D:\\Release 1.2"}, Mode::Manifest, "", "D:\\Release 1.2", "", ""},
        {{"check", "C:\\rel"}, Mode::Check, "update", "C:\\rel", "", ""},
        {{"check", "C:\\rel", "all"}, Mode::Check, "all", "C:\\rel", "", ""},
        {{"check", "C:\\rel", "NonOTAUpdate"}, Mode::Check, "NonOTAUpdate", "C:\\rel", "", ""},
        Changed(Row{{"check", "C:\\rel", "--strict"}, Mode::Check, "update", "C:\\rel"},
                [](Row& r) { r.strict = true; }),
        Changed(Row{{"check", "--strict", "C:\\rel", "all"}, Mode::Check, "all", "C:\\rel"},
                [](Row& r) { r.strict = true; }),
        Changed(Row{{"manifest", "C:\\rel", "--force"}, Mode::Manifest, "", "C:\\rel"}, [](Row& r) { r.force = true; }),
    };
    for (const Row& row : rows) {
        // Element 0 is the program path, as in argv. Without it the first word of the row would be
        // taken for the path and the mode would be lost.
        std::vector<std::string> args = {"C:\\app\\zq_downloader.exe"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        Invocation inv = ParseInvocation(args);
        const std::string shown = ::testing::PrintToString(row.args);
        // An empty usageError marks a line that was accepted. The checks go on after a failure, so
        // one run shows all the fields a row got wrong, with the row's words beside them.
        EXPECT_EQ(inv.usageError, "") << shown;
        EXPECT_EQ(inv.mode, row.mode) << shown;
        EXPECT_EQ(inv.flowWord, row.flow) << shown;
        EXPECT_EQ(inv.imagesArg, row.images) << shown;
        EXPECT_EQ(inv.serial, row.serial) << shown;
        EXPECT_EQ(inv.folder, row.folder) << shown;
        EXPECT_EQ(inv.jobs, row.jobs) << shown;
        EXPECT_EQ(inv.keepBackupDays, row.keepBackupDays) << shown;
        EXPECT_EQ(inv.strict, row.strict) << shown;
        EXPECT_EQ(inv.force, row.force) << shown;
        EXPECT_EQ(inv.again, row.again) << shown;
    }
}

// Options make the parser strict. A plain line ignores "extra" and even "-x", but the same "extra"
// after "--serial ZQ0001" is an error. The rows cover a missing or empty value, an option name
// standing where a value belongs, a repeated or misspelt option, an option of another mode, and a
// missing or surplus argument. For --jobs, "+2" is refused as well as "0" and "many".
TEST(Invocation, MalformedOptionsAreUsageErrors) {
    const std::vector<std::vector<std::string>> rows = {
        {"update", "C:\\rel", "--serial"},
        {"update", "C:\\rel", "--serial", ""},
        {"update", "C:\\rel", "--serial", "--jobs"},
        {"update", "C:\\rel", "--seriall", "ZQ0001"},
        {"update", "C:\\rel", "--serial", "ZQ0001", "--serial", "ZQ0002"},
        {"update", "C:\\rel", "--serial", "ZQ0001", "extra"},
        {"update", "C:\\rel", "--jobs", "2"},
        {"station"},
        {"station", "--jobs", "2"},
        {"station", "all", "C:\\rel", "--jobs", "0"},
        {"station", "all", "C:\\rel", "--jobs", "many"},
        {"station", "all", "C:\\rel", "--jobs", "+2"},
        {"station", "all", "C:\\rel", "--serial", "ZQ0001"},
        {"station", "all", "C:\\rel", "--keep-backups"},
        {"station", "all", "C:\\rel", "--keep-backups", "7", "--keep-backups", "8"},
        {"update", "C:\\rel", "--keep-backups", "7"},
        {"restore-nv", ""},
        {"restore-nv", "a", "b"},
        {"restore-nv", "--again"},
        {"restore-nv", "a", "--force"},
        {"restore-nv", "a", "--again", "b"},
        {"manifest"},
        {"manifest", ""},
        {"manifest", "C:\\rel", "all"},
        {"check"},
        {"check", "C:\\rel", "Update"},
        {"check", "C:\\rel", "update", "extra"},
        {"check", "C:\\rel", "--force"},
        {"manifest", "C:\\rel", "--strict"},
        {"manifest", "--force"},
    };
    for (const std::vector<std::string>& row : rows) {
        std::vector<std::string> args = {"zq_downloader.exe"};
        args.insert(args.end(), row.begin(), row.end());
        // The printed row is the only clue to which line was wrongly accepted, because usageError
        // is then empty.
        EXPECT_NE(ParseInvocation(args).usageError, "") << ::testing::PrintToString(row);
    }
}

}  // namespace
}  // namespace common
