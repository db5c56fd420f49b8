// Calendar time as the log, the kept NV folders and the run record show it. Pure code: builds on any host.
#pragma once

#include <optional>
#include <string>

namespace platform {

// A local date and time of day with its offset from UTC in minutes (east positive).
struct DateTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    int offsetMinutes = 0;
};

// ISO 8601 with the offset: "2026-12-16T14:05:09+01:00" ("Z" is never used, so the offset is always explicit).
std::string FormatIso8601(const DateTime& t);
// The form above read back; nothing for any other text.
std::optional<DateTime> ParseIso8601(const std::string& text);
// The instant as seconds since 1970-01-01T00:00:00Z: the local time with its offset taken off, so that times written
// under different offsets (another time zone, either side of a daylight-saving change) compare as instants.
long long UtcSeconds(const DateTime& t);
// A stamp that sorts by time and is a valid file name everywhere: "20261216-140509".
std::string FormatFileStamp(const DateTime& t);

}  // namespace platform
