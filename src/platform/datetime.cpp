/*
 * Converts a DateTime to and from fixed-width ISO 8601 text, to a file stamp and to seconds since
 * 1970. Parsing checks the length and separators first, then the digits, then the ranges, and
 * hands out a value when all three pass. The UTC result rests on the offset stored in the value
 * alone; no clock or time zone is consulted.
 */
#include "datetime.h"

#include <cstdio>
#include <cstdlib>

#include "text.h"

namespace platform {

namespace {

// Reads exactly `digits` decimal digits at text[at].
bool readNumber(const std::string& text, std::size_t at, std::size_t digits, int* value) {
    if (at + digits > text.size()) return false;
    int v = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    *value = v;
    return true;
}

}  // namespace

std::string FormatIso8601(const DateTime& t) {
    // The sign is printed apart from the magnitude, as / and % of a negative number both give
    // negatives: -90 becomes '-', 01, 30.
    const int offset = t.offsetMinutes < 0 ? -t.offsetMinutes : t.offsetMinutes;
    return Format("%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                  t.offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
}

std::optional<DateTime> ParseIso8601(const std::string& text) {
    // 0123456789012345678901234
    // 2026-12-16T14:05:09+01:00
    if (text.size() != 25 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || (text[19] != '+' && text[19] != '-') || text[22] != ':') {
        return std::nullopt;
    }
    DateTime t;
    int offsetHours = 0, offsetMinutes = 0;
    if (!readNumber(text, 0, 4, &t.year) || !readNumber(text, 5, 2, &t.month) || !readNumber(text, 8, 2, &t.day) ||
        !readNumber(text, 11, 2, &t.hour) || !readNumber(text, 14, 2, &t.minute) ||
        !readNumber(text, 17, 2, &t.second) || !readNumber(text, 20, 2, &offsetHours) ||
        !readNumber(text, 23, 2, &offsetMinutes)) {
        return std::nullopt;
    }
    // Second 60 is let through for a leap second.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 60 ||
        offsetHours > 23 || offsetMinutes > 59) {
        return std::nullopt;
    }
    // The sign covers hours and minutes together: "-01:30" gives -90.
    t.offsetMinutes = (offsetHours * 60 + offsetMinutes) * (text[19] == '-' ? -1 : 1);
    return t;
}

long long UtcSeconds(const DateTime& t) {
    // Days from the civil date (proleptic Gregorian), counted from 1970-01-01.
    const long long y = t.month <= 2 ? t.year - 1 : t.year;
    // Rounds down for negative years too, so yearOfEra stays within 0 to 399: year -1 gives era
    // -1.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yearOfEra = y - era * 400;
    const long long m = t.month;
    // The year is counted from March, which puts the leap day last: 1 May gives (153 * 2 + 2) / 5
    // = 61, the days of March and April.
    const long long dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + t.day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 is what the sum before it gives for 1970-01-01, which makes that day 0.
    const long long days = era * 146097 + dayOfEra - 719468;
    return days * 86400 + t.hour * 3600LL + t.minute * 60LL + t.second - t.offsetMinutes * 60LL;
}

std::string FormatFileStamp(const DateTime& t) {
    return Format("%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

}  // namespace platform
