/*
 * Reads back what a station left in its sandbox and starts stations for the tests. The record file
 * is split into raw lines, or goes through recordRows and CsvRows into Record values. DeviceRuns
 * filters the journal for the checks per device, and TableColumns cuts printed lines into cells,
 * from which StateOf and RankOf work. The stop conditions are functions called with the output so
 * far; they look at files the station is still producing, so a record that does not exist yet
 * counts as empty. They hold the Sandbox by reference, so it must outlive them. Malformed content
 * is reported as a non-fatal test failure, and the helper still returns a value.
 */
#include "station_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "flow_support.h"
#include "station/table.h"

namespace e2e {

namespace fs = std::filesystem;

std::string RecordPath(const Sandbox& box) { return box.work() + "/station/runs.csv"; }

// The separator must not be empty: find would then match at the same place forever. "a||b|" split
// at "|" gives "a", "", "b", "": a separator at the end yields a last empty piece.
std::vector<std::string> SplitText(const std::string& text, const std::string& sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + sep.size()) {
        parts.push_back(text.substr(start, at - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The byte order mark stays at the front of the first line here, whereas Records() takes it off.
std::vector<std::string> RecordLines(const Sandbox& box) { return RecordFileLines(RecordPath(box)); }

std::vector<std::string> RecordFileLines(const std::string& path) {
    if (!Exists(path)) return {};
    std::vector<std::string> lines = SplitText(ReadFile(path), "\r\n");
    // The CR LF that ends the last line leaves one empty piece, which is no line. An empty file
    // also splits into one empty piece and so has no lines; a last line without CR LF is kept.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Each turn of the loop reads one field, quoted or plain, and then what ends it: a comma keeps the
// row open, a line end or the end of the text stores the row. Failures are non-fatal, so after
// most of them reading goes on.
std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '"') {
            // A quoted field: up to the quote that is not doubled, which a separator or the row's end must follow.
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    ADD_FAILURE() << "a quoted field does not end: " << field;
                    // Gives back only the rows completed so far; the row with the open quote is
                    // left out.
                    return rows;
                }
                // Must be tested before the single quote below, which would otherwise end the
                // field at the first half of a doubled quote. The quoted text "a""b" becomes a"b.
                if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    i += 2;
                } else if (text[i] == '"') {
                    ++i;
                    break;
                } else {
                    field += text[i++];
                }
            }
            if (i < text.size() && text[i] != ',' && text.compare(i, 2, "\r\n") != 0) {
                ADD_FAILURE() << "text after a quoted field: " << text.substr(i, 40);
            }
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
                if (text[i] == '"') ADD_FAILURE() << "a quote inside a field that is not quoted: " << field;
                field += text[i++];
            }
            // Catches a bare LF and a CR without its LF, also a CR that is the last character of
            // the text.
            if (i < text.size() && (text[i] == '\n' || (text[i] == '\r' && text.compare(i, 2, "\r\n") != 0))) {
                ADD_FAILURE() << "a row that does not end in CR LF after: " << field;
            }
        }
        row.push_back(field);
        field.clear();
        if (i < text.size() && text[i] == ',') {
            ++i;
            // A comma at the very end announces one more, empty field, but the loop stops here and
            // would not read it: "a," is the two fields "a" and "".
            if (i == text.size()) row.push_back(std::string());
        } else {
            // Also reached at the end of the text, so a last row without CR LF is stored here; i
            // then passes the end, which the loop condition allows.
            rows.push_back(row);
            row.clear();
            i += 2;  // CR LF
        }
    }
    // A row is still open here only when the text ended in a comma.
    if (!row.empty()) rows.push_back(row);  // a last row without its line end
    return rows;
}

namespace {

const std::string kByteOrderMark = "\xEF\xBB\xBF";

// The rows of a record file after its byte order mark (a failure when it has none).
std::vector<std::vector<std::string>> recordRows(const std::string& path) {
    // A missing or empty file is no failure: stop conditions ask for the records before the
    // station has written any.
    if (!Exists(path)) return {};
    std::string text = ReadFile(path);
    if (text.empty()) return {};
    EXPECT_EQ(text.compare(0, kByteOrderMark.size(), kByteOrderMark), 0) << "no UTF-8 byte order mark: " << path;
    // Left in place, the mark would become part of the first column's name, and "start_time" would
    // not be found.
    if (text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) text.erase(0, kByteOrderMark.size());
    return CsvRows(text);
}

}  // namespace

// When the column is missing, the test fails and the header's field count is returned, which is no
// valid index into a row of the header's length.
std::size_t RecordColumn(const Sandbox& box, const std::string& name) {
    const std::vector<std::vector<std::string>> rows = recordRows(RecordPath(box));
    EXPECT_FALSE(rows.empty()) << "no run record";
    const std::vector<std::string> names = rows.empty() ? std::vector<std::string>() : rows[0];
    const std::size_t at = static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    EXPECT_LT(at, names.size()) << "no column " << name << " in the run record";
    return at;
}

std::vector<Record> Records(const Sandbox& box) { return RecordsIn(RecordPath(box)); }

std::vector<Record> RecordsIn(const std::string& path) {
    std::vector<Record> records;
    const std::vector<std::vector<std::string>> rows = recordRows(path);
    if (rows.empty()) return records;
    const std::vector<std::string>& names = rows[0];
    // Row 0 is the header, so a file with nothing else gives no records.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string>& f = rows[i];
        EXPECT_EQ(f.size(), names.size()) << "row " << i << " of " << path;
        std::map<std::string, std::string> byName;
        // Pairs names and fields up to the shorter of the two, so a row of the wrong length is
        // reported above without reading past its end.
        for (std::size_t c = 0; c < names.size() && c < f.size(); ++c) byName[names[c]] = f[c];
        // The count is checked before byName[name], because the lookup itself inserts an empty
        // value for a missing name. The Record field is then empty and the test has failed.
        auto field = [&](const std::string& name) {
            EXPECT_EQ(byName.count(name), 1u) << "no column " << name << " in the run record " << path;
            return byName[name];
        };
        Record r;
        r.start = field("start_time");
        r.serial = field("serial");
        r.flow = field("flow");
        r.images = field("image_folder");
        r.version = field("bootloader_version");
        r.slot = field("slot_written");
        r.result = field("result");
        r.exit = field("exit_status");
        r.elapsed = field("elapsed_seconds");
        r.log = field("log_file");
        r.reason = field("reason");
        r.downloader = field("downloader_version");
        r.end = field("end_time");
        r.host = field("host");
        r.digest = field("release_digest");
        r.nvState = field("nv_state");
        r.hold = field("hold");
        r.fastboot = field("fastboot_version");
        r.runId = field("run_id");
        r.product = field("product");
        r.startSlot = field("start_slot");
        r.nvVerified = field("nv_verified");
        r.keptPath = field("kept_path");
        records.push_back(r);
    }
    return records;
}

// Takes the first match: for a device with several runs this is its earliest line, not its latest.
std::optional<Record> RecordOf(const std::vector<Record>& records, const std::string& serial) {
    for (const Record& r : records) {
        if (r.serial == serial) return r;
    }
    return std::nullopt;
}

int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    // Searching on from at + 1 counts overlapping matches too: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string Unix(const std::string& dos) {
    // Drops the drive letter and its colon: "Z:\a\b" becomes "/a/b". A text shorter than two
    // characters, such as an empty log field, makes substr throw.
    std::string path = dos.substr(2);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

RunResult RunStation(const Sandbox& box, const std::vector<std::string>& args,
                     std::function<bool(const std::string&)> stopWhen) {
    // "station" comes first, so args begin with the flow word.
    RunOptions options({"station"});
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.input = "\n";
    options.inputWhen = std::move(stopWhen);
    options.timeoutSeconds = 400;
    return box.Run(options);
}

std::function<bool(const std::string&)> WhenRecorded(const Sandbox& box, std::size_t runs) {
    // The one extra line is the header: for 3 runs the record must have 4 lines. The output passed
    // in is not looked at.
    return [&box, runs](const std::string&) { return RecordLines(box).size() >= runs + 1; };
}

std::vector<vdev::JournalEntry> DeviceRuns(const Sandbox& box) {
    std::vector<vdev::JournalEntry> runs;
    for (const vdev::JournalEntry& e : box.Journal()) {
        // Leaves out exactly "fastboot devices"; the same command with further arguments would
        // count as a device run.
        if (!(e.tool == "fastboot" && e.args == std::vector<std::string>{"devices"})) runs.push_back(e);
    }
    return runs;
}

std::string JoinedArgs(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
    return text;
}

std::vector<std::string> ChangesOf(const Sandbox& box, const std::string& serial) {
    std::vector<std::string> changes;
    for (const vdev::JournalEntry& e : DeviceRuns(box)) {
        if (e.tool == "fastboot" && e.serial == serial && IsDeviceChange(e.args)) changes.push_back(JoinedArgs(e.args));
    }
    return changes;
}

void ExpectEachRunAddressedItsOwnDevice(const Sandbox& box) {
    for (const vdev::JournalEntry& e : DeviceRuns(box)) {
        EXPECT_FALSE(e.serial.empty()) << "run " << e.run << ": " << e.tool << " " << JoinedArgs(e.args);
        EXPECT_EQ(e.cwd, Dos(box.work() + "/station/" + e.serial))
            << "run " << e.run << ": " << e.tool << " " << JoinedArgs(e.args);
    }
}

// Prepares arguments, environment and folder, forks, and lets the child redirect its streams and
// exec Wine. The parent does not wait, so started() says that the fork worked, not that the exec
// did.
BackgroundStation::BackgroundStation(const Sandbox& box, const std::vector<std::string>& args)
    : output_(box.root() + "/background-station.out") {
    std::vector<std::string> argv = {"/usr/lib/wine/wine64", Dos(box.program()), "station"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The environment is made before the fork: the child only calls what is safe there, then the exec. Its runs use
    // the sandbox's own index of kept NV data, as every run of the sandbox does, never the Wine prefix's shared one.
    std::vector<std::string> env = {"WINEDEBUG=-all",
                                    "WINEDLLOVERRIDES=mscoree,mshtml=", "ZQ_VDEV_DIR=" + Dos(box.device()),
                                    "ZQ_KEPT_NV_INDEX=" + Dos(box.index())};
    // Copies the test's own environment except the names set above, which would otherwise appear
    // twice, and the variables that could steer the tools from outside, such as ANDROID_SERIAL,
    // which preselects a device.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "WINEDEBUG" && name != "WINEDLLOVERRIDES" && name != "ZQ_VDEV_DIR" && name != "ZQ_KEPT_NV_INDEX" &&
            name != "ANDROID_SERIAL" && name != "FASTBOOT_DEVICE" && name.rfind("ZQL_", 0) != 0) {
            env.push_back(entry);
        }
    }
    // These lists point into the strings of argv and env, which must not change or go away before
    // the exec. execve needs a null pointer at the end of each.
    std::vector<char*> argList, envList;
    for (std::string& a : argv) argList.push_back(a.data());
    argList.push_back(nullptr);
    for (std::string& e : env) envList.push_back(e.data());
    envList.push_back(nullptr);
    // Fetched before the fork so that the child does not build a string.
    const std::string work = box.work();
    const int pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || chdir(work.c_str()) != 0) {
            // _exit, not exit: the child must not run the test process's exit handlers or flush
            // its copied output buffers a second time.
            _exit(127);
        }
        execve(argList[0], argList.data(), envList.data());
        _exit(127);
    }
    // A failed fork gives -1, with which started() is false and Kill() does nothing.
    pid_ = pid;
}

BackgroundStation::~BackgroundStation() { Kill(); }

void BackgroundStation::Kill() {
    // The guard matters beyond a second call: kill() with 0 or -1 addresses a whole process group
    // or every process it may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    // Collects the ended child so that no zombie stays. After that the id may be given to another
    // process, so it is forgotten at once.
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string BackgroundStation::Output() const { return Exists(output_) ? ReadFile(output_) : std::string(); }

std::vector<std::string> RowsOf(const RunResult& run, const std::string& serial) {
    std::vector<std::string> rows;
    for (const std::string& line : run.Lines()) {
        // The blank after the serial keeps "ZQ0001" from matching a row of "ZQ00010". Numbered
        // console rows begin with their number and are not found.
        if (line.rfind(serial + " ", 0) == 0) rows.push_back(line);
    }
    return rows;
}

TableColumns::TableColumns(const std::string& header) {
    for (std::size_t at = 0; at < header.size();) {
        if (header[at] == ' ') {
            ++at;
            continue;
        }
        const std::size_t end = std::min(header.find(' ', at), header.size());
        // The first column begins at 0 even if its name is indented: "  # SERIAL    STATE" gives #
        // at 0, SERIAL at 4 and STATE at 14.
        columns_.push_back({header.substr(at, end - at), columns_.empty() ? 0 : at});
        at = end;
    }
}

TableColumns TableColumns::Unnumbered() { return TableColumns(station::HeaderText(8)); }

std::string TableColumns::Cell(const std::string& row, const std::string& name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i].first != name) continue;
        const std::size_t begin = columns_[i].second;
        const std::size_t end = i + 1 < columns_.size() ? columns_[i + 1].second : row.size();
        // A row may end before this column begins; its cell is then empty, where substr could
        // throw.
        if (begin >= row.size()) return std::string();
        std::string cell = row.substr(begin, end - begin);
        while (!cell.empty() && cell.back() == ' ') cell.pop_back();
        // A cell of blanks is already empty here, and find_first_not_of returns npos for it; min
        // turns that into a length of 0.
        cell.erase(0, std::min(cell.find_first_not_of(' '), cell.size()));
        return cell;
    }
    ADD_FAILURE() << "no column " << name << " in the table";
    return std::string();
}

std::string StateOf(const std::string& row) { return TableColumns::Unnumbered().Cell(row, "STATE"); }

// Ranks grow along a run, so a test can check that the states shown never go back. States outside
// that course, such as "queued" or "unplugged", give -1.
int RankOf(const std::string& state) {
    if (state == "starting" || state == "waiting for the device") return 0;
    if (state == "saving NV") return 1;
    // A stage command under way: "erasing PART" or "writing PART", in the order of the stage lists.
    const std::vector<std::string> stages = StageCommands("Z:", "a");
    for (std::size_t i = 0; i < stages.size(); ++i) {
        std::string verb = stages[i].substr(0, stages[i].find(' '));
        std::string partition = stages[i].substr(verb.size() + 1);
        partition = partition.substr(0, partition.find(' '));
        if (partition.rfind("a_", 0) == 0) partition = partition.substr(2);
        if (state == (verb == "erase" ? "erasing " : "writing ") + partition) return 2 + static_cast<int>(i);
    }
    if (state == "NV write-back") return 26;
    if (state == "verifying NV") return 27;
    if (state == "finishing") return 28;
    if (state == "PASS" || state == "FAIL" || state.rfind("HOLD - ", 0) == 0) return 29;
    return -1;
}

std::string LogLine(const std::string& logFile, const std::string& start) {
    for (std::string line : SplitText(ReadFile(logFile), "\n")) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The text begins at position 12, after the time and "]: ". The prefix is checked first
        // because compare throws when a line is shorter than that.
        if (HasTimePrefix(line) && line.compare(12, start.size(), start) == 0) return line.substr(12);
    }
    return std::string();
}

long DevicePolls(const Sandbox& box) {
    const std::string path = box.device() + "/devices.polls";
    // The counter is rewritten by every poll: a read in the middle of that finds it empty, so it is read again.
    for (;;) {
        // No counter file yet means that no device list has been answered.
        if (!Exists(path)) return 0;
        const std::string text = ReadFile(path);
        if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) return std::stol(text);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::function<bool(const std::string&)> ReplugAfterEachRun(const Sandbox& box, const std::string& serial,
                                                           std::function<bool(const std::string&)> stopWhen) {
    struct State {
        std::size_t handled = 0;
        std::optional<long> unpluggedAtPoll;
    };
    // Shared, because std::function may be copied and each copy must go on from the same state.
    auto state = std::make_shared<State>();
    const std::string marker = box.device() + "/devices/" + serial + "/unplugged";
    return [&box, state, marker, stopWhen](const std::string& out) {
        const long polls = DevicePolls(box);
        // Counts the record's lines of all devices, so the end of another device's run also leads
        // to a re-plug of this one.
        const std::size_t ended = Records(box).size();
        if (!state->unpluggedAtPoll && ended > state->handled) {
            state->handled = ended;
            WriteFile(marker, "");
            state->unpluggedAtPoll = polls;
        } else if (state->unpluggedAtPoll && polls - *state->unpluggedAtPoll > 4) {
            fs::remove(marker);
            state->unpluggedAtPoll.reset();
        }
        // Asked on every call, also while the device is away, so the station can stop with the
        // marker file still there.
        return stopWhen(out);
    };
}

void HoldDevices(const Sandbox& box) {
    WriteFile(box.device() + "/usb-model", "100\n");
    WriteFile(box.device() + "/transfer-rate", "8M\n");
}

int WaitingLinesInRunLogs(const Sandbox& box) {
    int n = 0;
    for (const Record& r : Records(box)) {
        for (const std::string& line : SplitText(ReadFile(Unix(r.log)), "\n")) {
            // Adds 1 for a line that holds the text, however often it stands in it.
            n += line.find("< waiting for " + r.serial + ">") != std::string::npos;
        }
    }
    return n;
}

}  // namespace e2e
