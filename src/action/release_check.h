// The release words, which need neither a device nor the fastboot tools: `manifest` writes SHA256SUMS for a release
// folder, `check` runs a flow's release check on it.
#pragma once

#include <string>

namespace action {

// Writes SHA256SUMS in the release folder for every file under its images folder (sorted by path, "/"
// separators), through a temporary file and a rename, and logs its lines; true when it was written.
[[nodiscard]] bool WriteReleaseManifest(const std::string& imagesDir);

// The release check of the full flow (fullFlow) or of the update on common::ImagesDir: one log line per problem,
// then "release OK" or how many problems there were; true for "release OK".
//
// What a flow writes can depend on the device: the full flow's factory NV images on its NV layout, the update's NV
// update image on whether it has an ap_nv_update partition. Without a device, an image that every device needs is
// always checked, and one that only some devices need is checked when the release holds it or its manifest lists it.
[[nodiscard]] bool CheckRelease(bool fullFlow);

}  // namespace action
