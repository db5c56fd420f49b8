/*
 * Checks the conversions between a DateTime and its text and UTC forms. Table rows go from fields
 * to ISO text and back, malformed text must give no value, and parsed times are turned into UTC
 * seconds. The UTC checks build on ParseIso8601, so a parser fault shows up there too.
 */
#include "platform/datetime.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DateTime, Iso8601RoundTripsAndStampSorts) {
    struct Row {
        // The last field is the offset in minutes, its sign covering hours and minutes: -330 is
        // -(5 * 60 + 30), written -05:30.
        DateTime t;
        std::string iso, stamp;
    } rows[] = {
        {{2026, 12, 16, 14, 5, 9, 60}, "2026-12-16T14:05:09+01:00", "20261216-140509"},
        {{2026, 1, 2, 3, 4, 5, 0}, "2026-01-02T03:04:05+00:00", "20260102-030405"},
        {{1999, 7, 31, 23, 59, 59, -330}, "1999-07-31T23:59:59-05:30", "19990731-235959"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FormatIso8601(row.t), row.iso);
        EXPECT_EQ(FormatFileStamp(row.t), row.stamp);
        std::optional<DateTime> back = ParseIso8601(row.iso);
        // Stops the test here, since dereferencing an empty optional below would be undefined.
        ASSERT_TRUE(back) << row.iso;
        EXPECT_EQ(FormatIso8601(*back), row.iso);
        EXPECT_EQ(back->offsetMinutes, row.t.offsetMinutes) << row.iso;
    }
}

TEST(DateTime, ParseRefusesAnythingElse) {
    // Near misses, one departure each: the fifth has month 13, the ninth a letter O in the year,
    // the last a trailing blank.
    for (const char* text : {"", "2026-12-16T14:05:09", "2026-12-16T14:05:09Z", "2026-12-16 14:05:09+01:00",
                             "2026-13-16T14:05:09+01:00", "2026-12-16T24:05:09+01:00", "2026-12-16T14:05:09+01:60",
                             "2026-12-16T14:05:09+0100", "2O26-12-16T14:05:09+01:00", "2026-12-16T14:05:09+01:00 "}) {
        EXPECT_FALSE(ParseIso8601(text)) << text;
    }
}

TEST(DateTime, UtcSecondsTakesTheOffsetOff) {
    struct Row {
        const char* iso;
        // UTC is clock time minus offset: 23:59:59-05:30 on 29 February becomes 05:29:59 on 1
        // March.
        long long utc;
    } rows[] = {
        {"1970-01-01T00:00:00+00:00", 0},          {"1970-01-01T01:00:00+01:00", 0},
        {"2000-03-01T00:00:00+00:00", 951868800},  {"2026-12-16T14:05:09+01:00", 1797426309},
        {"2024-02-29T23:59:59-05:30", 1709270999},
    };
    for (const Row& row : rows) {
        std::optional<DateTime> t = ParseIso8601(row.iso);
        ASSERT_TRUE(t) << row.iso;
        EXPECT_EQ(UtcSeconds(*t), row.utc) << row.iso;
    }
    // Saved at 02:30 summer time, then at 02:10 winter time an hour later: the later instant has the earlier clock.
    EXPECT_LT(UtcSeconds(*ParseIso8601("2026-10-25T02:30:00+02:00")),
              UtcSeconds(*ParseIso8601("2026-10-25T02:10:00+01:00")));
}

}  // namespace
}  // namespace platform
