// Process environment, console, clocks and the command line.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datetime.h"
#include "error.h"

namespace platform {

// Turns the system's critical-error, fault and file-open boxes off for this process and, since the error mode is
// inherited, for every program it starts: a tool that cannot start (a library missing) then ends with its status
// instead of waiting for a click that an unattended station never gives.
void TurnOffErrorBoxes();

// Environment variables of this process (inherited by the programs it starts).
std::optional<std::string> GetEnv(const std::string& name);
[[nodiscard]] Error SetEnv(const std::string& name, const std::string& value);
[[nodiscard]] Error UnsetEnv(const std::string& name);

// The command line split by the Windows rules; element 0 is the program path exactly as the command line gives it.
std::vector<std::string> CommandLineArgs();

// Writes UTF-8 text to standard output: through WriteConsoleW when it is a console window, as raw bytes when it is
// redirected. Unchecked; nothing is buffered.
void WriteStdout(std::string_view text);

// Reads one line from standard input, up to and including a line feed or to the end of input. End of input or a
// read error also ends the line. True when the line ended with a line feed (the operator pressed Enter), false at
// the end of input or on a read error.
bool ReadLine();

// The local calendar time with its offset from UTC.
DateTime LocalDateTime();

std::chrono::nanoseconds MonotonicNow();

void SleepOneSecond();

// The computer's name; empty when the system cannot tell it.
std::string ComputerName();

// A new random identifier in the usual 8-4-4-4-12 form of lowercase hex digits (a version 4 UUID), from the system's
// random number generator: unique for every run, on every computer.
[[nodiscard]] Error NewUniqueId(std::string* id);

// The folder for data that every user of the computer shares (C:\ProgramData on a usual installation): the system's
// known folder, else the ProgramData environment variable; an error when neither names one.
[[nodiscard]] Error CommonAppDataDir(std::string* dir);

}  // namespace platform
