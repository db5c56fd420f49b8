// The release manifest SHA256SUMS: the lines of the common checksum tools, one per file of the release, and how an
// image is judged against them. Pure code: no file is read here, so every rule is unit-tested on any host.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace action {

// The manifest's file name, in the release folder beside images/.
extern const char* const ManifestFile;

// What a manifest says. Paths are keyed in their matching form (ManifestKey); each path keeps the digest of every
// line that names it, in lower case.
struct Manifest {
    std::map<std::string, std::vector<std::string>> digests;
    std::map<std::string, std::string> paths;  // the path as the first line that names it writes it, by key
    // Lines that are not checksum lines: their numbers (from 1) and their text.
    struct BadLine {
        int number = 0;
        std::string text;
    };
    std::vector<BadLine> badLines;
};

// Reads a manifest's text. A checksum line is 64 hexadecimal digits (either case), a blank, a blank or "*", and a
// non-empty path relative to the release folder with "/" or "\" separators. Lines end in LF or CR LF; empty lines
// are skipped, and a UTF-8 byte order mark at the start is not part of the first line.
Manifest ParseManifest(std::string_view text);

// The form in which manifest paths and image paths are compared: "/" separators, no leading "./", ASCII letters in
// lower case (a Windows folder finds its files whatever the letter case of their names).
std::string ManifestKey(std::string_view path);

// How one image stands against the manifest.
enum class ManifestVerdict {
    Matches,    // every line that names it gives its digest
    Differs,    // a line that names it gives another digest
    NotListed,  // no checksum line names it
    BadLine,    // no checksum line names it, but a line that is not a checksum line ends in its path
};
// relativePath: the image relative to the release folder; digest: its SHA-256 in lower case.
ManifestVerdict JudgeImage(const Manifest& manifest, const std::string& relativePath, const std::string& digest);
// Whether the manifest has a checksum line for the path.
bool IsListed(const Manifest& manifest, const std::string& relativePath);

// The path of a file below the release folder relative to it, with "/" separators ("images/boot/bl2.img" for
// imagesDir + "\images\boot\bl2.img"); empty when the file is not below it.
std::string ReleaseRelativePath(const std::string& imagesDir, const std::string& path);

// One line of a manifest as the common tools write it: the digest, two blanks, the path, LF.
std::string ManifestLine(const std::string& digest, const std::string& relativePath);

}  // namespace action
