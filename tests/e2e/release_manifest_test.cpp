// The release manifest end to end: SHA256SUMS checked by both flows before anything is written to the device, the
// manifest and check words (no device, no tools), and the station's one release check before any run. What reached
// the device is read from the journal; the manifests written by the program are read back by sha256sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "flow_support.h"
#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kNoManifestLine = "no SHA256SUMS in the release: the images are not checked against a manifest";
const std::string kMismatchVerdict = "nothing was flashed: the release does not match SHA256SUMS";

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
        lines.push_back(text.substr(start, at - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The log lines that report a problem of the release.
std::vector<std::string> ProblemLines(const RunResult& run) {
    std::vector<std::string> problems;
    for (const std::string& line : run.Lines()) {
        if (line.rfind("release image ", 0) == 0 || line.rfind("SHA256SUMS ", 0) == 0) {
            if (line.rfind("release images match", 0) != 0) problems.push_back(line);
        }
    }
    return problems;
}

// Whether a tool run started with "fetch" (an NV save).
bool AnyFetch(const Sandbox& box) {
    const std::vector<std::string> commands = box.FlowCommands();
    return std::any_of(commands.begin(), commands.end(), [](const std::string& s) { return s.rfind("fetch", 0) == 0; });
}

// A release changed after its manifest was written is refused before any device change, with one line for the
// image (or the manifest line) that fails, and exit status 2.
TEST(ReleaseManifest, AReleaseThatFailsItsManifestIsNotWritten) {
    enum class Damage { OneByte, Truncated, LineRemoved, LineDamaged };
    struct Row {
        std::string name, word, image;
        Damage damage;
        std::string line;  // {n}: the number of the image's line in SHA256SUMS
    } rows[] = {
        {"update_byte_changed", "update", "images/modem/modem.img", Damage::OneByte,
         "release image does not match SHA256SUMS: images/modem/modem.img"},
        {"all_truncated", "all", "images/linux/ramdisk.img", Damage::Truncated,
         "release image does not match SHA256SUMS: images/linux/ramdisk.img"},
        {"update_not_listed", "update", "images/boot/bl2.img", Damage::LineRemoved,
         "release image not listed in SHA256SUMS: images/boot/bl2.img"},
        // The full flash writes the factory efs image; its line is cut short.
        {"all_line_damaged", "all", "images/boot/efs.img", Damage::LineDamaged,
         "SHA256SUMS line {n} is not a checksum line"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SandboxOptions options;
        options.releaseManifest = true;
        Sandbox box(options, row.name);
        const std::string image = box.release() + "/" + row.image;
        const std::string manifestPath = box.release() + "/SHA256SUMS";
        std::vector<std::string> manifest = SplitLines(ReadFile(manifestPath));
        std::size_t at = 0;
        while (at < manifest.size() && manifest[at].find("  " + row.image) == std::string::npos) ++at;
        ASSERT_LT(at, manifest.size());
        std::string want = row.line;
        switch (row.damage) {
            case Damage::OneByte: {
                std::string bytes = ReadFile(image);
                bytes[bytes.size() / 2] ^= 0x01;
                WriteFile(image, bytes);
                break;
            }
            case Damage::Truncated:
                fs::resize_file(image, fs::file_size(image) - 4096);
                break;
            case Damage::LineRemoved:
                manifest.erase(manifest.begin() + static_cast<long>(at));
                break;
            case Damage::LineDamaged:
                manifest[at].erase(0, 1);
                want.replace(want.find("{n}"), 3, std::to_string(at + 1));
                break;
        }
        WriteFile(manifestPath, JoinLines(manifest));

        RunResult run = box.Run({{row.word, Dos(box.release())}});
        EXPECT_EQ(run.exitCode, 2) << run.out;
        EXPECT_EQ(ProblemLines(run), std::vector<std::string>{want}) << run.out;
        EXPECT_TRUE(run.Has(kMismatchVerdict)) << run.out;
        EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{});
        EXPECT_FALSE(AnyFetch(box));
        EXPECT_TRUE(ElapsedLineBeforePrompt(run));
    }
}

// With a manifest that the release matches, and without one, the flows run as before; the log says which.
TEST(ReleaseManifest, AMatchingReleaseAndAReleaseWithoutManifestAreWritten) {
    struct Row {
        std::string name, word;
        bool manifest;
        std::string line;
    } rows[] = {
        {"update_manifest", "update", true, "release images match SHA256SUMS: 13 files"},
        {"all_manifest", "all", true, "release images match SHA256SUMS: 16 files"},
        {"update_none", "update", false, kNoManifestLine},
        {"all_none", "all", false, kNoManifestLine},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SandboxOptions options;
        options.releaseManifest = row.manifest;
        Sandbox box(options, row.name);
        RunResult run = box.Run({{row.word, Dos(box.release())}});
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_EQ(run.Count(row.line), 1) << run.out;
        EXPECT_EQ(ProblemLines(run), std::vector<std::string>{});
        const FlowParts parts = SplitFlow(box, row.word == "all" ? Flow::Full : Flow::Update);
        EXPECT_EQ(parts.stage2.size(), 12u);
    }
}

// manifest writes SHA256SUMS that the common tool reads back, for a release folder and files with blanks and
// non-ASCII letters in their names; check accepts it, and a manifest of the common tool (binary mode); a changed
// image fails the check. Neither word needs a device or a tools folder, and no tool runs.
TEST(ReleaseManifest, ManifestAndCheckRoundTrip) {
    SandboxOptions options;
    options.toolsFolder = "";
    options.makeRelease = false;
    Sandbox box(options);
    const std::string release = box.root() + "/Freigabe 1.2 für Größe";
    Sandbox::MakeRelease(release);
    fs::create_directories(release + "/images/extra dir");
    WriteFile(release + "/images/extra dir/Maß und Öl.img", "extra bytes\n");
    const std::string manifestPath = release + "/SHA256SUMS";

    RunResult made = box.Run({{"manifest", Dos(release)}});
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const std::vector<std::string> manifest = SplitLines(ReadFile(manifestPath));
    ASSERT_EQ(manifest.size(), 18u);
    std::vector<std::string> paths;
    for (const std::string& line : manifest) {
        EXPECT_TRUE(made.Has(line)) << line;
        paths.push_back(line.substr(66));
    }
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    EXPECT_NE(std::find(paths.begin(), paths.end(), "images/extra dir/Maß und Öl.img"), paths.end());
    EXPECT_FALSE(Exists(manifestPath + ".tmp"));
    const std::string verified =
        Capture("cd '" + release + "' && sha256sum --strict -c SHA256SUMS 2>&1 | grep -c ': OK$'");
    EXPECT_EQ(verified, "18\n");

    for (const char* word : {"update", "all"}) {
        RunResult check = box.Run({{"check", Dos(release), word}});
        EXPECT_EQ(check.exitCode, 0) << check.out;
        EXPECT_TRUE(check.Has("release OK")) << check.out;
        EXPECT_EQ(ProblemLines(check), std::vector<std::string>{});
    }

    // The common tool's own manifest, in binary mode ("*") and with upper-case digits, serves as well.
    ASSERT_EQ(
        std::system(("cd '" + release + "' && find images -type f | sort | xargs -d '\\n' sha256sum -b | tr a-f A-F" +
                     " > SHA256SUMS")
                        .c_str()),
        0);
    RunResult common = box.Run({{"check", Dos(release)}});
    EXPECT_EQ(common.exitCode, 0) << common.out;
    // The update without a device: the stage images and the NV update image that the release holds.
    EXPECT_TRUE(common.Has("release images match SHA256SUMS: 14 files")) << common.out;

    std::string modem = ReadFile(release + "/images/modem/modem.img");
    modem[0] ^= 0x01;
    WriteFile(release + "/images/modem/modem.img", modem);
    RunResult changed = box.Run({{"check", Dos(release), "update"}});
    EXPECT_EQ(changed.exitCode, 2) << changed.out;
    EXPECT_EQ(ProblemLines(changed),
              std::vector<std::string>{"release image does not match SHA256SUMS: images/modem/modem.img"});
    EXPECT_TRUE(changed.Has("release not OK: 1 problem")) << changed.out;
    EXPECT_EQ(box.Journal().size(), 0u);
}

// A malformed release word is a usage error before anything is read or run, with or without a tools folder.
TEST(ReleaseManifest, MalformedReleaseWordsAreUsageErrors) {
    SandboxOptions options;
    options.toolsFolder = "";
    options.makeDevice = false;
    Sandbox box(options);
    struct Row {
        std::vector<std::string> args;
        std::string line;
    } rows[] = {
        {{"check", Dos(box.release()), "Update"}, "check takes all or update after the release folder: Update"},
        {{"manifest"}, "manifest takes a release folder"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        RunResult run = box.Run({row.args});
        EXPECT_EQ(run.exitCode, 2) << run.out;
        EXPECT_TRUE(run.Has("usage error: " + row.line)) << run.out;
        EXPECT_TRUE(run.Has("zq_downloader.exe manifest <IMAGE DIR>         write the release's SHA256SUMS")) << run.out;
        EXPECT_TRUE(run.Has("zq_downloader.exe check <IMAGE DIR> [all|update]   check a release without a device"))
            << run.out;
    }
    EXPECT_FALSE(Exists(box.release() + "/SHA256SUMS"));
    EXPECT_EQ(box.Journal().size(), 0u);
}

// Without a device, check takes an image that only some devices need (the update's NV update image, the full
// flash's factory AP-NV image of the new layout) from the release: checked when the release holds it or its
// manifest lists it. An image every device needs is always checked.
TEST(ReleaseManifest, CheckWithoutADeviceTakesDeviceDependentImagesFromTheRelease) {
    struct Row {
        std::string name, word, image;
        bool keepLine;  // the image's manifest line stays when the file is removed
        int exitCode;
        std::string line;
    } rows[] = {
        {"update_nv_update_image_gone", "update", "images/nv/update-ap-nv.img", false, 0, "release OK"},
        {"update_nv_update_image_listed", "update", "images/nv/update-ap-nv.img", true, 2,
         "release image missing: {release}\\images\\nv\\update-ap-nv.img"},
        {"all_init_ap_nv_gone", "all", "images/nv/init-ap-nv.img", false, 0, "release OK"},
        {"all_efs_gone", "all", "images/boot/efs.img", false, 2,
         "release image missing: {release}\\images\\boot\\efs.img"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SandboxOptions options;
        options.releaseManifest = true;
        options.makeDevice = false;
        Sandbox box(options, row.name);
        fs::remove(box.release() + "/" + row.image);
        if (!row.keepLine) {
            std::vector<std::string> manifest = SplitLines(ReadFile(box.release() + "/SHA256SUMS"));
            manifest.erase(std::remove_if(manifest.begin(), manifest.end(),
                                          [&](const std::string& l) { return l.find(row.image) != std::string::npos; }),
                           manifest.end());
            WriteFile(box.release() + "/SHA256SUMS", JoinLines(manifest));
        }
        RunResult run = box.Run({{"check", Dos(box.release()), row.word}});
        EXPECT_EQ(run.exitCode, row.exitCode) << run.out;
        EXPECT_TRUE(run.Has(box.Expand(row.line))) << run.out;
    }
}

// A release that fails its check ends the station at once with the check's lines: no device is polled, no run
// starts, nothing is recorded.
TEST(ReleaseManifest, TheStationChecksItsReleaseBeforeAnyRun) {
    SandboxOptions options;
    options.releaseManifest = true;
    Sandbox box(options);
    std::string modem = ReadFile(box.release() + "/images/modem/modem.img");
    modem[7] ^= 0x01;
    WriteFile(box.release() + "/images/modem/modem.img", modem);
    RunOptions run({"station", "update", Dos(box.release())});
    run.input = "";
    RunResult station = box.Run(run);
    EXPECT_EQ(station.exitCode, 2) << station.out;
    EXPECT_EQ(ProblemLines(station),
              std::vector<std::string>{"release image does not match SHA256SUMS: images/modem/modem.img"});
    EXPECT_TRUE(station.Has("release not OK: 1 problem")) << station.out;
    EXPECT_TRUE(station.Has("station: the release failed its check (exit status 2); nothing was started"))
        << station.out;
    EXPECT_EQ(box.Journal().size(), 0u);
    EXPECT_FALSE(Exists(box.work() + "/station"));
}

}  // namespace
}  // namespace e2e
