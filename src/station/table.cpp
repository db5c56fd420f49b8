#include "station/table.h"

#include <algorithm>

#include "platform/text.h"

namespace station {

namespace {

// The state column fits the longest state of a run under way ("waiting for the device").
constexpr std::size_t stateWidth = 22;
constexpr std::size_t minSerialWidth = 8;

std::string padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string trimmedRight(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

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
    std::string line = padded(row.serial, serialWidth) + "  " + padded(row.state, stateWidth) + "  ";
    std::string elapsed = row.elapsed ? FormatElapsed(*row.elapsed) : std::string();
    line += std::string(elapsed.size() < 7 ? 7 - elapsed.size() : 0, ' ') + elapsed;
    if (!row.detail.empty()) line += "  " + row.detail;
    return trimmedRight(line);
}

std::string HeaderText(std::size_t serialWidth) {
    return padded("SERIAL", serialWidth) + "  " + padded("STATE", stateWidth) + "  ELAPSED  DETAIL";
}

std::string SummaryText(const TableSummary& s, std::size_t width) {
    std::string line = platform::Format("PASS %d  FAIL %d  %s devices/hour", s.passed, s.failed,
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

std::vector<std::string> TableLines(const std::vector<TableRow>& rows, const TableSummary& summary, TableFit fit) {
    std::size_t width = minSerialWidth;
    for (const TableRow& row : rows) width = std::max(width, row.serial.size());
    std::vector<const TableRow*> shown;
    for (const TableRow& row : rows) shown.push_back(&row);
    TableSummary total = summary;
    // The header and the summary take a line each.
    if (fit.lines > 2 && rows.size() > fit.lines - 2) {
        std::stable_sort(shown.begin(), shown.end(),
                         [](const TableRow* a, const TableRow* b) { return a->group < b->group; });
        const std::size_t hidden = shown.size() - (fit.lines - 2);
        shown.resize(fit.lines - 2);
        const std::string notShown = std::to_string(hidden) + " not shown";
        total.status = total.status.empty() ? notShown : notShown + "; " + total.status;
    }
    std::vector<std::string> lines = {HeaderText(width)};
    for (const TableRow* row : shown) lines.push_back(RowText(*row, width));
    lines.push_back(SummaryText(total, fit.columns));
    return lines;
}

}  // namespace station
