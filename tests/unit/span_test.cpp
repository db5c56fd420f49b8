/*
 * Pins the exact text FormatSpan gives for a nanosecond count, from zero to both ends of the
 * 64-bit range. One loop checks a table of counts and texts, so a new case needs only a row.
 */
#include "platform/span.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using std::chrono::nanoseconds;

TEST(Span, FormatSpan) {
    constexpr std::int64_t kUs = 1000;
    constexpr std::int64_t kMs = 1000 * kUs;
    constexpr std::int64_t kS = 1000 * kMs;
    // An hour is 3,600,000,000,000 ns, beyond 32 bits, so the units are 64-bit throughout.
    constexpr std::int64_t kM = 60 * kS;
    constexpr std::int64_t kH = 60 * kM;
    struct Row {
        std::int64_t ns;
        std::string want;
    };
    // Trailing zeros of a fraction go (12500 gives 12.5µs), but zero minutes and seconds stay
    // below a larger unit (1h0m2s). The lowest count has no positive counterpart in 64 signed
    // bits, so plain negation would overflow.
    const Row rows[] = {
        {0, "0s"},
        {1, "1ns"},
        {750, "750ns"},
        {999, "999ns"},
        {kUs, "1\xC2\xB5s"},
        {12500, "12.5\xC2\xB5s"},
        {1001, "1.001\xC2\xB5s"},
        {999999, "999.999\xC2\xB5s"},
        {kMs, "1ms"},
        {3250000, "3.25ms"},
        {kMs + 1, "1.000001ms"},
        {kS - 1, "999.999999ms"},
        {kS, "1s"},
        {kS + 1, "1.000000001s"},
        {41032100000, "41.0321s"},
        {59 * kS + 999999999, "59.999999999s"},
        {kM, "1m0s"},
        {3 * kM + 25 * kS + 500 * kMs, "3m25.5s"},
        {59 * kM + 59 * kS, "59m59s"},
        {kH, "1h0m0s"},
        {kH + 2 * kS, "1h0m2s"},
        {2 * kH, "2h0m0s"},
        {25 * kH + kM + 5 * kMs, "25h1m0.005s"},
        {-1, "-1ns"},
        {-12500, "-12.5\xC2\xB5s"},
        {-1500 * kMs, "-1.5s"},
        {-(kH + 2 * kS), "-1h0m2s"},
        {std::numeric_limits<std::int64_t>::max(), "2562047h47m16.854775807s"},
        {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
    };
    for (const Row& row : rows) {
        // EXPECT_EQ goes on after a mismatch, so the trace tells which count failed.
        SCOPED_TRACE("FormatSpan(" + std::to_string(row.ns) + "ns)");
        EXPECT_EQ(platform::FormatSpan(nanoseconds(row.ns)), row.want);
    }
}

}  // namespace
