#include "station/table.h"

#include <algorithm>

#include "platform/text.h"

namespace station {

namespace {

// The state column fits the longest state of a run under way ("waiting for the device").
constexpr std::size_t stateWidth = 22;
// Where a serial longer than its column is shortened: so many characters before and after the mark.
constexpr std::size_t serialHead = 3, serialTail = SerialWidth - serialHead - 1;
const char* const shortenedMark = "\xE2\x80\xA6";  // "…"

// Characters of UTF-8 text, as a console shows them (a byte that belongs to no character counts as one).
std::size_t characters(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

std::string padded(const std::string& text, std::size_t width) {
    const std::size_t size = characters(text);
    return size >= width ? text : text + std::string(width - size, ' ');
}

std::string trimmedRight(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The text cut to so many characters, without the blanks before the cut.
std::string cutTo(const std::string& text, std::size_t columns) {
    return characters(text) > columns ? trimmedRight(platform::FirstCharacters(text, columns)) : text;
}

// How the line of the rows not shown names a group.
const char* groupWord(RowGroup group) {
    switch (group) {
        case RowGroup::Hold:
            return "HOLD";
        case RowGroup::UnderWay:
            return "running";
        case RowGroup::Failed:
            return "FAIL";
        case RowGroup::Attention:
            return "attention";
        case RowGroup::FailedUnplugged:
            return "unplugged FAIL";
        case RowGroup::Queued:
            return "queued";
        case RowGroup::Other:
            return "not flashed";
        case RowGroup::Passed:
            return "PASS";
    }
    return "";
}

// Whether the rows of the group ask something of a person: a row of it left out is named by its serial.
bool namedBySerial(RowGroup group) { return group < RowGroup::Queued; }

}  // namespace

std::string ShortSerial(const std::string& serial) {
    const std::size_t size = characters(serial);
    if (size <= SerialWidth) return serial;
    const std::string head = platform::FirstCharacters(serial, serialHead);
    const std::string tail = serial.substr(platform::FirstCharacters(serial, size - serialTail).size());
    return head + shortenedMark + tail;
}

std::string FormatElapsed(std::chrono::nanoseconds span) {
    long long seconds = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(span).count());
    long long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0) return platform::Format("%lld:%02lld:%02lld", h, m, s);
    return platform::Format("%lld:%02lld", m, s);
}

std::string DevicesPerHour(int passed, std::chrono::nanoseconds stationTime) {
    double hours = std::chrono::duration<double, std::ratio<3600>>(stationTime).count();
    return platform::Format("%.1f", hours > 0 ? passed / hours : 0.0);
}

std::string RowText(const TableRow& row, std::size_t serialWidth) {
    std::string line;
    if (row.position > 0) {
        const std::string number = std::to_string(row.position);
        line = std::string(number.size() < 3 ? 3 - number.size() : 0, ' ') + number + " ";
    }
    line += padded(row.serial, serialWidth) + "  " + padded(row.state, stateWidth) + "  ";
    std::string elapsed = row.elapsed ? FormatElapsed(*row.elapsed) : std::string();
    line += std::string(elapsed.size() < 7 ? 7 - elapsed.size() : 0, ' ') + elapsed;
    if (!row.detail.empty()) line += "  " + row.detail;
    return trimmedRight(line);
}

std::string HeaderText(std::size_t serialWidth, bool numbered) {
    return (numbered ? "  # " : "") + padded("SERIAL", serialWidth) + "  " + padded("STATE", stateWidth) +
           "  ELAPSED  DETAIL";
}

std::string SummaryText(const TableSummary& s) {
    std::string line = platform::Format("PASS %d  FAIL %d", s.passed, s.failed);
    if (s.hold > 0) line += platform::Format(" (HOLD %d)", s.hold);
    return line + platform::Format("  not flashed %d  %s devices/hour", s.notFlashed,
                                   DevicesPerHour(s.passed, s.stationTime).c_str());
}

std::string StatusText(const std::string& status, std::size_t width) {
    const std::size_t room = width > 1 ? width - 1 : 0;
    std::string line = status;
    while (room > 0 && characters(line) > room) {
        const std::size_t cut = line.rfind("; ");
        if (cut == std::string::npos) return cutTo(line, room);
        line.erase(cut);
    }
    return line;
}

TableView ViewOf(const std::vector<TableRow>& rows, std::size_t room) {
    TableView view;
    view.shown.assign(rows.size(), true);
    std::size_t shown = rows.size();
    auto hide = [&](std::size_t i) {
        if (!view.shown[i] || shown <= room) return;
        view.shown[i] = false;
        --shown;
    };
    auto in = [&](std::size_t i, std::initializer_list<RowGroup> groups) {
        return std::find(groups.begin(), groups.end(), rows[i].group) != groups.end();
    };
    if (room > 0 && shown > room) {
        // Whole groups of places first, so that the rows in view move up by a group at a time, not by one.
        for (std::size_t from = 0; from < rows.size() && shown > room; from += ScrollGroup) {
            const std::size_t to = std::min(rows.size(), from + ScrollGroup);
            bool all = true;
            for (std::size_t i = from; i < to; ++i) all = all && rows[i].group == RowGroup::Passed;
            if (!all) continue;
            for (std::size_t i = from; i < to; ++i) view.shown[i] = false;
            shown -= to - from;
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (in(i, {RowGroup::Passed})) hide(i);
        }
        // Rows that wait for their turn give way from the bottom: the next to start stay in view.
        for (std::size_t i = rows.size(); i-- > 0;) {
            if (in(i, {RowGroup::Queued, RowGroup::Other})) hide(i);
        }
        // Then the rows that ask something of a person, the least urgent group first.
        for (RowGroup group :
             {RowGroup::FailedUnplugged, RowGroup::Attention, RowGroup::Failed, RowGroup::UnderWay, RowGroup::Hold}) {
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (rows[i].group == group) hide(i);
            }
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (view.shown[i]) continue;
        auto it = std::find_if(view.hidden.begin(), view.hidden.end(),
                               [&](const HiddenRows& h) { return h.group == rows[i].group; });
        if (it == view.hidden.end()) it = view.hidden.insert(view.hidden.end(), HiddenRows{rows[i].group, {}});
        it->serials.push_back(rows[i].serial);
    }
    std::sort(view.hidden.begin(), view.hidden.end(),
              [](const HiddenRows& a, const HiddenRows& b) { return a.group < b.group; });
    return view;
}

std::string NotShownText(const std::vector<HiddenRows>& hidden, std::size_t width) {
    const std::size_t room = width > 1 ? width - 1 : 0;
    // named[k]: how many serials of the k-th group the line names.
    std::vector<std::size_t> named(hidden.size(), 0);
    auto text = [&]() {
        std::vector<std::string> parts;
        for (std::size_t k = 0; k < hidden.size(); ++k) {
            std::string part = "+" + std::to_string(hidden[k].serials.size()) + " " + groupWord(hidden[k].group);
            if (k == 0) part += " not shown";
            if (named[k] > 0) {
                std::vector<std::string> serials;
                for (std::size_t i = 0; i < named[k]; ++i) serials.push_back(ShortSerial(hidden[k].serials[i]));
                if (named[k] < hidden[k].serials.size()) serials.push_back(shortenedMark);
                part += ": " + platform::Join(serials, ", ");
            }
            parts.push_back(part);
        }
        return platform::Join(parts, "; ");
    };
    // Serials as far as they fit, the most urgent group's first; the first that does not fit ends the naming, so
    // that no serial of a less urgent group takes the place of a more urgent one.
    bool full = room > 0 && characters(text()) > room;
    for (std::size_t k = 0; k < hidden.size() && !full; ++k) {
        if (!namedBySerial(hidden[k].group)) continue;
        while (named[k] < hidden[k].serials.size()) {
            ++named[k];
            if (room > 0 && characters(text()) > room) {
                --named[k];
                full = true;
                break;
            }
        }
    }
    const std::string line = text();
    return room > 0 && characters(line) > room ? cutTo(line, room) : line;
}

std::vector<std::string> TableLines(const std::vector<TableRow>& rows, const TableSummary& summary, TableFit fit,
                                    std::vector<RowGroup>* groups) {
    // The header, the summary and the status take a line each; the line of the rows not shown only when some are.
    const std::size_t fixed = 2 + (summary.status.empty() ? 0 : 1);
    std::size_t room = 0;
    if (fit.lines > 0 && rows.size() + fixed > fit.lines) room = fit.lines > fixed + 1 ? fit.lines - fixed - 1 : 1;
    const TableView view = ViewOf(rows, room);
    bool numbered = false;
    for (const TableRow& row : rows) numbered = numbered || row.position > 0;
    std::vector<std::string> lines;
    std::vector<RowGroup> lineGroups;
    auto add = [&](const std::string& line, RowGroup group) {
        lines.push_back(fit.columns > 1 ? cutTo(line, fit.columns - 1) : line);
        lineGroups.push_back(group);
    };
    add(HeaderText(SerialWidth, numbered), RowGroup::Other);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!view.shown[i]) continue;
        TableRow row = rows[i];
        row.serial = ShortSerial(row.serial);
        add(RowText(row, SerialWidth), rows[i].group);
    }
    add(SummaryText(summary), RowGroup::Other);
    if (!view.hidden.empty()) {
        const RowGroup first = view.hidden.front().group;
        add(NotShownText(view.hidden, fit.columns), namedBySerial(first) ? first : RowGroup::Other);
    }
    if (!summary.status.empty()) add(StatusText(summary.status, fit.columns), RowGroup::Other);
    if (groups) *groups = std::move(lineGroups);
    return lines;
}

}  // namespace station
