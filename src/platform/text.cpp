/*
 * Formats, splits, trims, compares and rewrites text held as bytes. The functions keep no shared
 * state and mostly return new strings, while FileLines returns views into its input, so that text
 * must outlive the lines. Letter case and white space are judged by ASCII alone, independent of
 * the locale, and bytes of multi-byte UTF-8 characters pass through those steps unchanged. Only
 * FirstCharacters looks at how UTF-8 groups bytes into characters.
 */
#include "platform/text.h"

#include <cstdarg>
#include <cstdio>

namespace platform {

namespace {

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string FormatV(const char* fmt, va_list args) {
    va_list measure;
    // The measuring pass uses up the list it is given, so it works on a copy and leaves args for
    // the pass that writes.
    va_copy(measure, args);
    const int needed = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    std::string out;
    // A negative result is a formatting error; like an empty result, it gives an empty string.
    if (needed > 0) {
        // vsnprintf writes the terminating NUL too; std::string keeps room for it past size().
        out.resize(static_cast<std::size_t>(needed));
        std::vsnprintf(&out[0], out.size() + 1, fmt, args);
    }
    return out;
}

std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = FormatV(fmt, args);
    va_end(args);
    return out;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
    std::vector<std::string> parts;
    if (sep.empty()) {
        // Not a valid request; the whole input is the single piece rather than looping forever.
        parts.emplace_back(s);
        return parts;
    }
    std::size_t start = 0;
    // Each round cuts one piece and resumes after the separator; the rest is always added last.
    // "a,,b" gives "a", "" and "b", and "a," gives "a" and "".
    for (;;) {
        const std::size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            parts.emplace_back(s.substr(start));
            return parts;
        }
        parts.emplace_back(s.substr(start, at - start));
        start = at + sep.size();
    }
}

std::string TrimSpace(std::string_view s) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && IsAsciiSpace(s[begin])) ++begin;
    while (end > begin && IsAsciiSpace(s[end - 1])) --end;
    return std::string(s.substr(begin, end - begin));
}

std::string Trim(std::string_view s, std::string_view cutset) {
    const std::size_t begin = s.find_first_not_of(cutset);
    // Nothing but cutset characters, or no text at all. Past this point a kept character exists,
    // so the search from the end must find one too.
    if (begin == std::string_view::npos) return std::string();
    const std::size_t last = s.find_last_not_of(cutset);
    return std::string(s.substr(begin, last - begin + 1));
}

bool Contains(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

bool HasPrefix(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool HasSuffix(std::string_view s, std::string_view suffix) {
    // The size check has to come first, since the subtraction would wrap around for a suffix
    // longer than the text.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
    // An empty pattern matches everywhere without moving start forward, so the loop below would
    // never end.
    if (from.empty()) return std::string(s);
    std::string out;
    out.reserve(s.size());
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = s.find(from, start);
        if (at == std::string_view::npos) break;
        out.append(s.substr(start, at - start));
        out.append(to);
        // The search goes on in the source behind the match, so inserted text is never searched
        // again: replacing "aa" by "a" in "aaa" gives "aa".
        start = at + from.size();
    }
    out.append(s.substr(start));
    return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) out.append(sep);
        out.append(parts[i]);
    }
    return out;
}

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) { return LowerAscii(a) == LowerAscii(b); }

std::string FirstCharacters(std::string_view s, std::size_t maxChars) {
    std::size_t end = 0;
    // Each round takes one lead byte and then its continuation bytes. With maxChars 1, the bytes
    // C3 A9 31 give C3 A9, two bytes for one character.
    for (std::size_t count = 0; end < s.size() && count < maxChars; ++count) {
        ++end;
        // Continuation bytes (10xxxxxx) belong to the character before them.
        while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(s.substr(0, end));
}

std::vector<std::string_view> FileLines(std::string_view text) {
    if (HasPrefix(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without LF runs to the end of the text; start then lands past the end and
        // the loop stops. After a final LF start equals the size, so no empty line is added:
        // "a\r\nb\n" gives "a" and "b".
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace platform
