// Windows command-line quoting. Pure code: the rules by which CommandLineToArgvW and the C runtime split a command
// line back into arguments, so that every argument reaches the child as exactly one argument.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One argument, quoted only when needed: an empty argument, or one with a blank, tab, newline, vertical tab or
// quote, is wrapped in quotes; backslashes are doubled only where they precede a quote (inside or the closing one).
std::string QuoteArgument(std::string_view arg);

// The arguments quoted and joined by single blanks. The first element is the program path; it is quoted the same
// way (a program path cannot contain a quote on Windows).
std::string BuildCommandLine(const std::vector<std::string>& argv);

}  // namespace platform
