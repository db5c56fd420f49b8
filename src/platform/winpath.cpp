#include "platform/winpath.h"

namespace platform {

namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the volume at the start of path: 2 for a drive "C:", the length of "\\host\share" for a UNC root
// (host and share both non-empty, one separator between them), else 0.
std::size_t VolumeLength(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':' && IsAsciiLetter(path[0])) return 2;
    if (path.size() < 2 || !IsSep(path[0]) || !IsSep(path[1])) return 0;
    std::size_t i = 2;
    while (i < path.size() && !IsSep(path[i])) ++i;
    if (i == 2 || i == path.size()) return 0;  // no host, or no separator before a share
    const std::size_t share = ++i;
    while (i < path.size() && !IsSep(path[i])) ++i;
    if (i == share) return 0;  // no share
    return i;
}

std::string WithBackslashes(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

// Cleans the part of a path after its volume (see PathClean); an empty part cleans to ".".
std::string CleanAfterVolume(std::string_view path, bool has_volume) {
    const std::size_t n = path.size();
    const bool rooted = n > 0 && IsSep(path[0]);
    std::string out;
    std::size_t r = 0;
    // out[0, dotdot) is never backtracked into: the root separator or leading ".." elements of a relative path.
    std::size_t dotdot = 0;
    if (rooted) {
        out += '\\';
        r = 1;
        dotdot = 1;
    }
    while (r < n) {
        if (IsSep(path[r])) {
            ++r;  // empty element
        } else if (path[r] == '.' && (r + 1 == n || IsSep(path[r + 1]))) {
            ++r;  // "." element
        } else if (path[r] == '.' && r + 1 < n && path[r + 1] == '.' && (r + 2 == n || IsSep(path[r + 2]))) {
            r += 2;
            if (out.size() > dotdot) {
                // Drop the last element.
                std::size_t w = out.size() - 1;
                while (w > dotdot && out[w] != '\\') --w;
                out.resize(w);
            } else if (!rooted) {
                // Nothing left to drop in a relative path: the ".." stays.
                if (!out.empty()) out += '\\';
                out += "..";
                dotdot = out.size();
            }
            // At a root a ".." has nowhere to go and is dropped.
        } else {
            if (out.size() != (rooted ? 1u : 0u)) out += '\\';
            while (r < n && !IsSep(path[r])) out += path[r++];
        }
    }
    if (out.empty()) out = ".";
    // A relative result must not start like a drive: "a\..\c:x" is "c:x" in the current directory, not on drive C.
    if (!has_volume && out.size() >= 2 && out[1] == ':' && IsAsciiLetter(out[0])) out.insert(0, ".\\");
    return out;
}

}  // namespace

std::string PathVolume(std::string_view path) { return WithBackslashes(path.substr(0, VolumeLength(path))); }

std::string PathClean(std::string_view path) {
    const std::size_t vol_len = VolumeLength(path);
    const std::string volume = WithBackslashes(path.substr(0, vol_len));
    const std::string_view rest = path.substr(vol_len);
    if (rest.empty()) {
        // A UNC root stands for itself; a bare drive ("C:") means that drive's current directory.
        return vol_len > 2 ? volume : volume + ".";
    }
    return volume + CleanAfterVolume(rest, vol_len != 0);
}

std::string PathJoin(std::string_view a, std::string_view b) {
    if (a.empty()) return b.empty() ? std::string() : PathClean(b);
    if (b.empty()) return PathClean(a);
    std::string joined(a);
    const char last = a.back();
    if (IsSep(last)) {
        // Never make "\" + "\host\share" into a UNC path.
        while (!b.empty() && IsSep(b.front())) b.remove_prefix(1);
    } else if (last != ':') {
        // After a bare drive "C:" no separator is added: the path stays relative to that drive's current directory.
        joined += '\\';
    }
    joined += b;
    return PathClean(joined);
}

std::string PathDir(std::string_view path) {
    const std::size_t vol_len = VolumeLength(path);
    std::size_t end = path.size();
    while (end > vol_len && !IsSep(path[end - 1])) --end;
    const std::string dir = CleanAfterVolume(path.substr(vol_len, end - vol_len), vol_len != 0);
    const std::string volume = WithBackslashes(path.substr(0, vol_len));
    if (dir == "." && vol_len > 2) return volume;  // a UNC root is its own directory
    return volume + dir;
}

std::string PathBase(std::string_view path) {
    if (path.empty()) return ".";
    while (!path.empty() && IsSep(path.back())) path.remove_suffix(1);
    path.remove_prefix(VolumeLength(path));
    std::size_t start = path.size();
    while (start > 0 && !IsSep(path[start - 1])) --start;
    path.remove_prefix(start);
    if (path.empty()) return "\\";  // only separators (and a volume)
    return std::string(path);
}

bool PathIsAbs(std::string_view path) {
    const std::size_t vol_len = VolumeLength(path);
    if (vol_len == 0) return false;
    if (vol_len > 2) return true;  // UNC
    return path.size() > vol_len && IsSep(path[vol_len]);
}

}  // namespace platform
