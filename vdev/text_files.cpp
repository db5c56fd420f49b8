// Text and file helpers of the virtual device.
#include "text_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "host_io.h"

namespace vdev {

// ---- text ----

std::string EscapeField(const std::string& text) {
    // The backslash is escaped as well, so a real newline and the two characters "\n" in the input
    // stay distinct. The result holds no raw tab or line break and so fits in one field of a
    // tab-separated line.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Accepts digits only: no sign, blank or prefix. UINT64_MAX has 20 digits, and leading zeros count
// towards that length limit.
std::optional<std::uint64_t> ParseDecimal(const std::string& text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With value
        // 1844674407370955161, digit 5 passes and gives UINT64_MAX, while digit 6 lowers the bound
        // to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint64_t> ParseHex(const std::string& text) {
    // Sixteen hex digits fill exactly 64 bits, so the length limit replaces an overflow check in
    // the loop. A "0x" prefix fails on the x.
    if (text.empty() || text.size() > 16) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

std::optional<std::int64_t> ParseSigned(const std::string& text) {
    const bool negative = !text.empty() && text[0] == '-';
    const bool sign = negative || (!text.empty() && text[0] == '+');
    // Only one sign is cut off, so "+-5" and a lone "-" fail in ParseDecimal.
    const auto magnitude = ParseDecimal(sign ? text.substr(1) : text);
    // The negative range reaches one further: -9223372036854775808 is accepted,
    // +9223372036854775808 is not.
    if (!magnitude || *magnitude > static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0)) return std::nullopt;
    // Subtracts in unsigned arithmetic because the magnitude of INT64_MIN does not fit in a signed
    // 64-bit value. For 5 this gives 2^64 - 5, which converts to -5.
    return negative ? static_cast<std::int64_t>(0 - *magnitude) : static_cast<std::int64_t>(*magnitude);
}

std::optional<std::uint64_t> ParseTransferRate(const std::string& text) {
    // Empty text means 0, but a lone "K" is refused because no digits are left before the unit.
    if (text.empty()) return 0;
    const char unit = text.back();
    // Units are decimal, so "5K" becomes 5 * 1000 = 5000. Any other last character keeps scale 1
    // and stays in the text, which makes ParseDecimal refuse "5G".
    const std::uint64_t scale = unit == 'k' || unit == 'K' ? 1000 : unit == 'm' || unit == 'M' ? 1000000 : 1;
    const auto value = ParseDecimal(scale == 1 ? text : text.substr(0, text.size() - 1));
    if (!value || *value > UINT64_MAX / scale) return std::nullopt;
    return *value * scale;
}

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    // Blank text has to return here, as substr would throw when given npos as its start.
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final newline adds no empty last line, but empty lines in between are kept: "a\n\nb\n"
    // gives "a", "" and "b".
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool IsPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Both kinds of slash and the colon are refused on every host, so an accepted name is a single
    // path component on Windows too.
    return name.find_first_of("/\\:") == std::string::npos;
}

// ---- small files ----

void ThrowCannot(const std::string& verb, const fs::path& path, int error) {
    std::string message = "cannot " + verb + " " + PathToUtf8(path);
    if (error != 0) message += ": " + std::generic_category().message(error);
    throw std::runtime_error(message);
}

fs::file_type TypeOf(const fs::path& path) {
    std::error_code ec;
    // Follows symbolic links, so a link whose target is gone counts as not found.
    const auto status = fs::status(path, ec);
    // Absence is an answer, not an error (the error code is set for it as well). So is a name the host cannot form
    // (a serial with a wildcard character on Windows, a name too long): it names nothing.
    if (status.type() == fs::file_type::not_found || ec == std::errc::invalid_argument ||
        ec == std::errc::filename_too_long)
        return fs::file_type::not_found;
    if (ec) throw std::runtime_error("cannot read " + PathToUtf8(path) + ": " + ec.message());
    return status.type();
}

bool Exists(const fs::path& path) { return TypeOf(path) != fs::file_type::not_found; }

std::optional<std::uint64_t> RegularFileSize(const fs::path& path) {
    // A folder or other non-regular file gives nullopt just as an absent path does; only a failed
    // query throws.
    if (TypeOf(path) != fs::file_type::regular) return std::nullopt;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) throw std::runtime_error("cannot read " + PathToUtf8(path) + ": " + ec.message());
    return size;
}

std::optional<std::string> ReadOptionalFile(const fs::path& path) {
    // Cleared so that an old errno value is not reported as the reason for this failure.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Saved before Exists runs, because its system calls may change errno.
        const int error = errno;
        // Gone, or never there: absent. Anything else that stops the open is an error.
        if (!Exists(path)) return std::nullopt;
        ThrowCannot("read", path, error);
    }
    std::string text;
    char buffer[16 * 1024];
    // The last, short read sets failbit but still delivers bytes, so gcount keeps the loop going
    // for that tail. The read after it delivers none and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // A read error (a folder in place of the file, say) sets badbit; the end of the file only eofbit and failbit.
    if (in.bad()) ThrowCannot("read", path, errno);
    return text;
}

bool WriteWholeFile(const fs::path& path, const std::string& bytes) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the stream's buffer, so a write error that shows up only then is still seen
    // by fail() below. A failed open also ends up there.
    out.close();
    return !out.fail();
}

void WriteStateFile(const fs::path& path, const std::string& bytes) {
    if (!WriteWholeFile(path, bytes)) ThrowCannot("write", path, errno);
}

void RemoveIfPresent(const fs::path& path) {
    std::error_code ec;
    // Removing an absent path sets no error, so only real failures throw.
    fs::remove(path, ec);
    if (ec) throw std::runtime_error("cannot remove " + PathToUtf8(path) + ": " + ec.message());
}

std::uint64_t ReadCounter(const fs::path& path) {
    const auto text = ReadOptionalFile(path);
    // A missing file counts as 0, but unreadable content throws instead of quietly restarting the
    // count. Trim lets the file end in a newline.
    if (!text) return 0;
    const auto value = ParseDecimal(Trim(*text));
    if (!value) throw std::runtime_error("bad " + PathToUtf8(path) + " (want a decimal number)");
    return *value;
}

// ---- big files ----

bool CopyBytes(std::istream& in, std::ostream& out, std::uint64_t size) {
    // Copies exactly size bytes from the streams' current positions, in pieces no larger than the
    // buffer. For size 0 the buffer is empty and the loop is skipped.
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kCopyBuffer)));
    while (size > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
        in.read(buffer.data(), static_cast<std::streamsize>(chunk));
        // Input that ends early is a failure, and the chunks before it have already been written
        // to out.
        if (static_cast<std::size_t>(in.gcount()) != chunk) return false;
        out.write(buffer.data(), static_cast<std::streamsize>(chunk));
        if (!out) return false;
        size -= chunk;
    }
    return true;
}

bool WriteZeros(std::ostream& out, std::uint64_t size) {
    // One block of zeros is written repeatedly, so memory use stays bounded by kCopyBuffer however
    // large size is.
    const std::vector<char> zeros(static_cast<std::size_t>(std::min<std::uint64_t>(size, kCopyBuffer)), 0);
    while (size > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, zeros.size()));
        out.write(zeros.data(), static_cast<std::streamsize>(chunk));
        if (!out) return false;
        size -= chunk;
    }
    return true;
}

namespace {

std::string hexOffset(std::uint64_t offset) {
    char text[32];
    // For example, 4096 becomes "0x1000". The longest result is 18 characters plus the terminator.
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(offset));
    return text;
}

}  // namespace

bool HoldsPrefixThenZeros(const fs::path& file, const fs::path& prefix, std::string& why) {
    // Sizes are settled first, so the loop can treat any short read as an error. On a false
    // result, why holds the reason; on success it is left untouched.
    const auto fileBytes = RegularFileSize(file);
    // An empty prefix path asks for an erased partition: zero bytes only.
    const auto prefixBytes = prefix.empty() ? std::optional<std::uint64_t>(0) : RegularFileSize(prefix);
    if (!fileBytes) {
        why = "partition is missing";
        return false;
    }
    if (!prefixBytes) {
        why = "image is missing";
        return false;
    }
    if (*fileBytes < *prefixBytes) {
        why = "partition is smaller than the image";
        return false;
    }
    std::ifstream a(file, std::ios::binary), b;
    // With an empty prefix path b stays closed. That works because the prefix size is then 0 and
    // the loop does not read from b.
    if (!prefix.empty()) b.open(prefix, std::ios::binary);
    if (!a || (!prefix.empty() && !b)) {
        why = "cannot read";
        return false;
    }
    std::vector<char> bufA(kCopyBuffer), bufB(kCopyBuffer);
    std::uint64_t offset = 0;
    while (offset < *fileBytes) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(*fileBytes - offset, kCopyBuffer));
        a.read(bufA.data(), static_cast<std::streamsize>(chunk));
        if (static_cast<std::size_t>(a.gcount()) != chunk) {
            why = "cannot read";
            return false;
        }
        std::size_t fromImage = 0;
        if (offset < *prefixBytes) {
            // A chunk may straddle the end of the image. If 100 image bytes remain, the first 100
            // are compared and the zero check takes over at index 100. Past the image fromImage
            // stays 0, so the whole chunk must be zero.
            fromImage = static_cast<std::size_t>(std::min<std::uint64_t>(*prefixBytes - offset, chunk));
            b.read(bufB.data(), static_cast<std::streamsize>(fromImage));
            if (static_cast<std::size_t>(b.gcount()) != fromImage) {
                why = "cannot read";
                return false;
            }
            for (std::size_t i = 0; i < fromImage; ++i) {
                if (bufA[i] != bufB[i]) {
                    why = "differs from the image at byte " + hexOffset(offset + i);
                    return false;
                }
            }
        }
        for (std::size_t i = fromImage; i < chunk; ++i) {
            if (bufA[i] != 0) {
                why = "non-zero byte after the image at " + hexOffset(offset + i);
                return false;
            }
        }
        offset += chunk;
    }
    return true;
}

bool SameBytes(const fs::path& a, const fs::path& b, std::string& why) {
    const auto sizeA = RegularFileSize(a);
    const auto sizeB = RegularFileSize(b);
    if (!sizeA) {
        why = "partition is missing";
        return false;
    }
    if (!sizeB) {
        why = "snapshot file is missing";
        return false;
    }
    // Different sizes are reported without reading any content, and equal sizes let one offset
    // drive both files.
    if (*sizeA != *sizeB) {
        why = "size changed";
        return false;
    }
    std::ifstream inA(a, std::ios::binary), inB(b, std::ios::binary);
    if (!inA || !inB) {
        why = "cannot read";
        return false;
    }
    std::vector<char> bufA(kCopyBuffer), bufB(kCopyBuffer);
    std::uint64_t offset = 0;
    while (offset < *sizeA) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(*sizeA - offset, kCopyBuffer));
        inA.read(bufA.data(), static_cast<std::streamsize>(chunk));
        inB.read(bufB.data(), static_cast<std::streamsize>(chunk));
        if (static_cast<std::size_t>(inA.gcount()) != chunk || static_cast<std::size_t>(inB.gcount()) != chunk) {
            why = "cannot read";
            return false;
        }
        // Compares only the bytes just read, since after a short last chunk the rest of both
        // buffers still holds older data.
        const auto diff = std::mismatch(bufA.begin(), bufA.begin() + static_cast<std::ptrdiff_t>(chunk), bufB.begin());
        if (diff.first != bufA.begin() + static_cast<std::ptrdiff_t>(chunk)) {
            // The index within the chunk is added to the chunk's offset, so the message gives the
            // position in the file.
            why = "differs at byte " + hexOffset(offset + static_cast<std::uint64_t>(diff.first - bufA.begin()));
            return false;
        }
        offset += chunk;
    }
    return true;
}

}  // namespace vdev
