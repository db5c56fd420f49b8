/*
 * Turns checksum lines into a map from normalized path to digests, and judges images by looking
 * them up in it. ParseManifest, IsListed and JudgeImage all pass their paths through ManifestKey,
 * so a change to that form has to reach both the stored keys and the lookups. Lines that do not
 * parse are kept aside, because JudgeImage uses them to tell a damaged entry from a missing one.
 */
#include "action/release_manifest.h"

#include "platform/text.h"

namespace action {

const char* const ManifestFile = "SHA256SUMS";

namespace {

constexpr std::size_t digestLength = 64;

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The digest and path of a checksum line; false when the line is not one.
bool splitChecksumLine(std::string_view line, std::string* digest, std::string* path) {
    // 64 digits, two separator characters and at least one path character make 67 the shortest
    // accepted line; this test also keeps the indexing below in range.
    if (line.size() < digestLength + 3) return false;
    for (std::size_t i = 0; i < digestLength; ++i) {
        if (!isHexDigit(line[i])) return false;
    }
    if (line[digestLength] != ' ' || (line[digestLength + 1] != ' ' && line[digestLength + 1] != '*')) return false;
    *digest = platform::LowerAscii(line.substr(0, digestLength));
    *path = std::string(line.substr(digestLength + 2));
    return true;
}

}  // namespace

std::string ManifestKey(std::string_view path) {
    // Separators are replaced before "./" is stripped, so ".\Images\A.img" becomes
    // "./images/a.img" and then "images/a.img".
    std::string key = platform::LowerAscii(platform::ReplaceAll(path, "\\", "/"));
    while (platform::HasPrefix(key, "./")) key.erase(0, 2);
    return key;
}

Manifest ParseManifest(std::string_view text) {
    Manifest manifest;
    int number = 0;
    for (std::string_view line : platform::FileLines(text)) {
        ++number;
        if (line.empty()) continue;
        std::string digest, path;
        if (splitChecksumLine(line, &digest, &path)) {
            const std::string key = ManifestKey(path);
            manifest.digests[key].push_back(digest);
            // emplace keeps the first spelling of a path, while the digests above gather every
            // line, so contradicting lines stay visible to JudgeImage.
            manifest.paths.emplace(key, path);
        } else {
            manifest.badLines.push_back({number, std::string(line)});
        }
    }
    return manifest;
}

bool IsListed(const Manifest& manifest, const std::string& relativePath) {
    return manifest.digests.count(ManifestKey(relativePath)) != 0;
}

ManifestVerdict JudgeImage(const Manifest& manifest, const std::string& relativePath, const std::string& digest) {
    const std::string key = ManifestKey(relativePath);
    auto it = manifest.digests.find(key);
    if (it == manifest.digests.end()) {
        // A damaged line may be the one meant for this image; then that line is what to report.
        for (const Manifest::BadLine& bad : manifest.badLines) {
            const std::string badKey = ManifestKey(bad.text);
            // The character before the path must be a blank or "*": otherwise a damaged line for
            // "my-images/a.img" would be blamed for "images/a.img". The size test comes first
            // because a line that is only the path has no character before it.
            if (platform::HasSuffix(badKey, key) &&
                (badKey.size() == key.size() || badKey[badKey.size() - key.size() - 1] == ' ' ||
                 badKey[badKey.size() - key.size() - 1] == '*')) {
                return ManifestVerdict::BadLine;
            }
        }
        return ManifestVerdict::NotListed;
    }
    for (const std::string& listed : it->second) {
        if (listed != platform::LowerAscii(digest)) return ManifestVerdict::Differs;
    }
    return ManifestVerdict::Matches;
}

std::string ReleaseRelativePath(const std::string& imagesDir, const std::string& path) {
    if (imagesDir.empty() || !platform::HasPrefix(path, imagesDir)) return std::string();
    std::string rest = path.substr(imagesDir.size());
    // A drive root ends in a separator already; any other folder is followed by one.
    if (!rest.empty() && rest[0] != '\\' && rest[0] != '/' && imagesDir.back() != '\\' && imagesDir.back() != '/') {
        // For the folder "C:\rel", the path "C:\release\a.img" has the right prefix but leaves
        // "ease\a.img": it lies in a sibling folder.
        return std::string();
    }
    while (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) rest.erase(0, 1);
    return platform::ReplaceAll(rest, "\\", "/");
}

std::string ManifestLine(const std::string& digest, const std::string& relativePath) {
    return digest + "  " + relativePath + "\n";
}

}  // namespace action
