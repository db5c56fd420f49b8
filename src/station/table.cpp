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

std::string SummaryText(const TableSummary& s, std::size_t width) {
    std::string line = platform::Format("PASS %d  FAIL %d", s.passed, s.failed);
    if (s.hold > 0) line += platform::Format(" (HOLD %d)", s.hold);
    line += platform::Format("  not flashed %d  %s devices/hour", s.notFlashed,
                             DevicesPerHour(s.passed, s.stationTime).c_str());
    if (s.status.empty()) return line;
    // One column stays free, as on every redrawn line.
    const std::size_t room = width > 1 ? width - 1 : 0;
    std::string status = s.status;
    for (;;) {
        if (room == 0 || line.size() + 2 + status.size() <= room) break;
        std::size_t cut = status.rfind("; ");
        if (cut == std::string::npos) break;
        status.erase(cut);
    }
    line += "  " + status;
    if (room > 0 && line.size() > room) line.resize(room);
    return line;
}

std::vector<std::string> TableLines(const std::vector<TableRow>& rows, const TableSummary& summary, TableFit fit,
                                    std::vector<RowGroup>* groups) {
    std::vector<bool> hidden(rows.size(), false);
    TableSummary total = summary;
    // The header and the summary take a line each.
    const std::size_t room = fit.lines > 2 ? fit.lines - 2 : 0;
    std::size_t shown = rows.size();
    if (fit.lines > 2 && shown > room) {
        auto settled = [&](std::size_t i) { return rows[i].group == RowGroup::Passed; };
        // Whole groups of places first, so that the rows in view move up by a group at a time, not by one.
        for (std::size_t from = 0; from < rows.size() && shown > room; from += ScrollGroup) {
            const std::size_t to = std::min(rows.size(), from + ScrollGroup);
            bool all = true;
            for (std::size_t i = from; i < to; ++i) all = all && settled(i);
            if (!all) continue;
            for (std::size_t i = from; i < to; ++i) hidden[i] = true;
            shown -= to - from;
        }
        for (std::size_t i = 0; i < rows.size() && shown > room; ++i) {
            if (hidden[i] || !settled(i)) continue;
            hidden[i] = true;
            --shown;
        }
        // Rows that ask nothing of a person now give way last, from the bottom.
        for (std::size_t i = rows.size(); i-- > 0 && shown > room;) {
            if (hidden[i] || (rows[i].group != RowGroup::Queued && rows[i].group != RowGroup::Other)) continue;
            hidden[i] = true;
            --shown;
        }
        if (shown < rows.size()) {
            const std::string notShown = std::to_string(rows.size() - shown) + " not shown";
            total.status = total.status.empty() ? notShown : notShown + "; " + total.status;
        }
    }
    bool numbered = false;
    for (const TableRow& row : rows) numbered = numbered || row.position > 0;
    std::vector<std::string> lines = {HeaderText(SerialWidth, numbered)};
    if (groups) *groups = {RowGroup::Other};
    // One column stays free, as on every redrawn line.
    const std::size_t columns = fit.columns > 1 ? fit.columns - 1 : 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (hidden[i]) continue;
        TableRow row = rows[i];
        row.serial = ShortSerial(row.serial);
        std::string line = RowText(row, SerialWidth);
        if (columns > 0 && characters(line) > columns) line = trimmedRight(platform::FirstCharacters(line, columns));
        lines.push_back(line);
        if (groups) groups->push_back(rows[i].group);
    }
    lines.push_back(SummaryText(total, fit.columns));
    if (groups) groups->push_back(RowGroup::Other);
    return lines;
}

}  // namespace station
