#include "platform/span.h"

#include <cstdint>

namespace platform {

namespace {

constexpr std::uint64_t kMicrosecond = 1000;
constexpr std::uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr std::uint64_t kSecond = 1000 * kMillisecond;

void AppendUnsigned(std::string& out, std::uint64_t value) { out += std::to_string(value); }

// Appends value / 10^digits, then the remainder as a fraction of exactly `digits` places with its trailing zeros
// dropped (no point at all when the remainder is zero).
void AppendFixed(std::string& out, std::uint64_t value, int digits) {
    std::uint64_t scale = 1;
    for (int i = 0; i < digits; ++i) scale *= 10;
    AppendUnsigned(out, value / scale);
    std::uint64_t frac = value % scale;
    if (frac == 0) return;
    std::string places(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
        places[static_cast<std::size_t>(i)] = static_cast<char>('0' + frac % 10);
        frac /= 10;
    }
    places.erase(places.find_last_not_of('0') + 1);
    out += '.';
    out += places;
}

}  // namespace

std::string FormatSpan(std::chrono::nanoseconds span) {
    const std::int64_t count = static_cast<std::int64_t>(span.count());
    if (count == 0) return "0s";

    std::string out;
    // The magnitude in unsigned arithmetic, so that the most negative span has one too.
    std::uint64_t u = static_cast<std::uint64_t>(count);
    if (count < 0) {
        out += '-';
        u = 0 - u;
    }

    if (u < kMicrosecond) {
        AppendUnsigned(out, u);
        out += "ns";
    } else if (u < kMillisecond) {
        AppendFixed(out, u, 3);
        out += "\xC2\xB5s";  // U+00B5 MICRO SIGN
    } else if (u < kSecond) {
        AppendFixed(out, u, 6);
        out += "ms";
    } else {
        const std::uint64_t total_seconds = u / kSecond;
        const std::uint64_t hours = total_seconds / 3600;
        const std::uint64_t minutes = total_seconds / 60 % 60;
        if (hours > 0) {
            AppendUnsigned(out, hours);
            out += 'h';
        }
        if (hours > 0 || minutes > 0) {
            AppendUnsigned(out, minutes);
            out += 'm';
        }
        AppendFixed(out, u % (60 * kSecond), 9);
        out += 's';
    }
    return out;
}

}  // namespace platform
