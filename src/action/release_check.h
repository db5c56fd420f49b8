// The release words, which need neither a device nor the fastboot tools: `manifest` writes SHA256SUMS for a release
// folder, `check` runs a flow's release check on it.
#pragma once

#include <string>

namespace action {

// Writes SHA256SUMS in the release folder for every file under its images folder and android-info.txt when there
// is one (sorted by path, "/" separators), through a temporary file and a rename, and logs its lines; true when it
// was written. A SHA256SUMS already there that disagrees with the files (a file it lists differs or is missing, a
// file is not listed, a line is not a checksum line) is left as it is, with a line per file, unless force is set;
// then it is replaced and each line that changed is named.
[[nodiscard]] bool WriteReleaseManifest(const std::string& imagesDir, bool force);

// The release check of the full flow (fullFlow) or of the update on common::ImagesDir: the images (present,
// readable, matching SHA256SUMS) and the syntax of android-info.txt. One log line per problem, then "release OK",
// what was not checked (no SHA256SUMS, no android-info.txt), or how many problems there were; true unless there
// were problems. With strict, a missing SHA256SUMS or android-info.txt is a problem. With counts (the check word),
// also how many files this check covers and how many a run of each flow checks, so that the counts of check, manifest
// and a run's log can be told apart.
//
// What a flow writes can depend on the device: the full flow's factory NV images on its NV layout, the update's NV
// update image on whether it has an ap_nv_update partition. Without a device, an image that every device needs is
// always checked, and one that only some devices need is checked when the release holds it or its manifest lists it.
[[nodiscard]] bool CheckRelease(bool fullFlow, bool strict, bool counts = false);

}  // namespace action
