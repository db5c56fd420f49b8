#include "platform/cmdline.h"

namespace platform {

namespace {

bool NeedsQuotes(std::string_view arg) {
    if (arg.empty()) return true;
    for (char c : arg) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '"') return true;
    }
    return false;
}

}  // namespace

std::string QuoteArgument(std::string_view arg) {
    // Unquoted, a backslash is always literal (a quote would force quoting), so the argument can go as it is.
    if (!NeedsQuotes(arg)) return std::string(arg);

    // Inside quotes the child reads 2n backslashes + quote as n backslashes + end of quoting, and 2n+1 backslashes +
    // quote as n backslashes + a literal quote; backslashes anywhere else are literal.
    std::string out;
    out.reserve(arg.size() + 2);
    out += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(2 * backslashes + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // The closing quote must not be escaped by backslashes that end the argument.
    out.append(2 * backslashes, '\\');
    out += '"';
    return out;
}

std::string BuildCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i != 0) line += ' ';
        line += QuoteArgument(argv[i]);
    }
    return line;
}

}  // namespace platform
