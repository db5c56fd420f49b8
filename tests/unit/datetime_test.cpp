#include "platform/datetime.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DateTime, Iso8601RoundTripsAndStampSorts) {
    struct Row {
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
        ASSERT_TRUE(back) << row.iso;
        EXPECT_EQ(FormatIso8601(*back), row.iso);
        EXPECT_EQ(back->offsetMinutes, row.t.offsetMinutes) << row.iso;
    }
}

TEST(DateTime, ParseRefusesAnythingElse) {
    for (const char* text : {"", "2026-12-16T14:05:09", "2026-12-16T14:05:09Z", "2026-12-16 14:05:09+01:00",
                             "2026-13-16T14:05:09+01:00", "2026-12-16T24:05:09+01:00", "2026-12-16T14:05:09+01:60",
                             "2026-12-16T14:05:09+0100", "2O26-12-16T14:05:09+01:00", "2026-12-16T14:05:09+01:00 "}) {
        EXPECT_FALSE(ParseIso8601(text)) << text;
    }
}

}  // namespace
}  // namespace platform
