// The elapsed-time span form of the log, e.g. "3m25.5s", "41.0321s", "1h0m2s", "12.5µs", "0s". Pure code.
#pragma once

#include <chrono>
#include <string>

namespace platform {

std::string FormatSpan(std::chrono::nanoseconds span);

}  // namespace platform
