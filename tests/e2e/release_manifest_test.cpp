// The release manifest end to end: SHA256SUMS checked by both flows before anything is written to the device, the
// manifest and check words (no device, no tools), and the station's one release check before any run. What reached
// the device is read from the journal; the manifests written by the program are read back by sha256sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "flow_support.h"
#include "harness.h"
#include "messages.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kNoManifestLine = "no SHA256SUMS in the release: the images are not checked against a manifest";
const std::string kMismatchVerdict = "nothing was flashed: the release does not match SHA256SUMS";
const std::string kNotAgainstDevice =
    "release matches SHA256SUMS; NOT checked against the device (no android-info.txt)";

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

        // Unattended, so that the flow's own check is what finds it (an attended run checks before the device wait).
        RunResult run = box.Run({{row.word, Dos(box.release()), "--serial", "ZQ0001"}});
        EXPECT_EQ(run.exitCode, 2) << run.out;
        EXPECT_EQ(ProblemLines(run), std::vector<std::string>{want}) << run.out;
        EXPECT_TRUE(run.Has(kMismatchVerdict)) << run.out;
        EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{});
        EXPECT_FALSE(AnyFetch(box));
        EXPECT_TRUE(ElapsedLineBeforeResult(run));
    }
}

// With a manifest that the release matches, and without one, the flows run as before; the log says which.
TEST(ReleaseManifest, AMatchingReleaseAndAReleaseWithoutManifestAreWritten) {
    struct Row {
        std::string name, word;
        bool manifest;
        std::string line;
        int times;  // in the check before the device wait (without a device: 14 files of the update), and the flow's
    } rows[] = {
        {"update_manifest", "update", true, "release images match SHA256SUMS: 13 files", 1},
        {"all_manifest", "all", true, "release images match SHA256SUMS: 16 files", 2},
        {"update_none", "update", false, kNoManifestLine, 2},
        {"all_none", "all", false, kNoManifestLine, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SandboxOptions options;
        options.releaseManifest = row.manifest;
        Sandbox box(options, row.name);
        RunResult run = box.Run({{row.word, Dos(box.release())}});
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_EQ(run.Count(row.line), row.times) << run.out;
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
    WriteFile(release + "/android-info.txt", "require board=ZQ100\n");
    const std::string manifestPath = release + "/SHA256SUMS";

    RunResult made = box.Run({{"manifest", Dos(release)}});
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const std::vector<std::string> manifest = SplitLines(ReadFile(manifestPath));
    ASSERT_EQ(manifest.size(), 19u);
    std::vector<std::string> paths;
    for (const std::string& line : manifest) {
        EXPECT_TRUE(made.Has(line)) << line;
        paths.push_back(line.substr(66));
    }
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    EXPECT_NE(std::find(paths.begin(), paths.end(), "images/extra dir/Maß und Öl.img"), paths.end());
    EXPECT_EQ(paths.front(), "android-info.txt");
    EXPECT_FALSE(Exists(manifestPath + ".tmp"));
    const std::string verified =
        Capture("cd '" + release + "' && sha256sum --strict -c SHA256SUMS 2>&1 | grep -c ': OK$'");
    EXPECT_EQ(verified, "19\n");

    for (const char* word : {"update", "all"}) {
        RunResult check = box.Run({{"check", Dos(release), word}});
        EXPECT_EQ(check.exitCode, 0) << check.out;
        EXPECT_TRUE(check.Has("release OK")) << check.out;
        EXPECT_EQ(ProblemLines(check), std::vector<std::string>{});
    }

    // The common tool's own manifest, in binary mode ("*") and with upper-case digits, serves as well.
    ASSERT_EQ(
        std::system(("cd '" + release + "' && (find images -type f; echo android-info.txt) | sort | xargs -d '\\n' " +
                     "sha256sum -b | tr a-f A-F" + " > SHA256SUMS")
                        .c_str()),
        0);
    RunResult common = box.Run({{"check", Dos(release)}});
    EXPECT_EQ(common.exitCode, 0) << common.out;
    // The update without a device: the stage images and the NV update image that the release holds, and the
    // requirements file.
    EXPECT_TRUE(common.Has("release images match SHA256SUMS: 15 files")) << common.out;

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

// manifest on a release whose SHA256SUMS disagrees (an image changed or gone, a new image, a damaged line) changes
// nothing and names each file; with --force it writes the new manifest and names each line that changed. A manifest
// that agrees is rewritten sorted.
TEST(ReleaseManifest, ADisagreeingManifestIsReplacedOnlyOnPurpose) {
    SandboxOptions options;
    options.toolsFolder = "";
    options.makeDevice = false;
    options.releaseManifest = true;
    Sandbox box(options);
    const std::string manifestPath = box.release() + "/SHA256SUMS";
    // Agrees, but unsorted and in binary mode: rewritten as the program writes it.
    std::vector<std::string> lines = SplitLines(ReadFile(manifestPath));
    std::reverse(lines.begin(), lines.end());
    lines[0].replace(64, 2, " *");
    WriteFile(manifestPath, JoinLines(lines));
    RunResult agrees = box.Run({{"manifest", Dos(box.release())}});
    EXPECT_EQ(agrees.exitCode, 0) << agrees.out;
    const std::string good = ReadFile(manifestPath);
    std::vector<std::string> paths;
    for (const std::string& line : SplitLines(good)) paths.push_back(line.substr(66));
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end())) << good;
    EXPECT_EQ(paths.size(), 17u);
    EXPECT_EQ(good.find(" *"), std::string::npos) << good;

    std::string modem = ReadFile(box.release() + "/images/modem/modem.img");
    modem[100] ^= 0x01;
    WriteFile(box.release() + "/images/modem/modem.img", modem);
    fs::remove(box.release() + "/images/hyp/xen.img");
    WriteFile(box.release() + "/images/linux/new.img", "new image\n");
    WriteFile(box.release() + "/android-info.txt", "require board=ZQ100\n");
    const std::string damaged = good + "not a checksum line\n";
    WriteFile(manifestPath, damaged);

    RunResult refused = box.Run({{"manifest", Dos(box.release())}});
    EXPECT_EQ(refused.exitCode, 2) << refused.out;
    const std::vector<std::string> named = {
        "SHA256SUMS line 18 is not a checksum line",
        "SHA256SUMS does not list android-info.txt",
        "SHA256SUMS does not list images/linux/new.img",
        "SHA256SUMS says otherwise for images/modem/modem.img",
        "SHA256SUMS lists a file that is missing: images/hyp/xen.img",
    };
    for (const std::string& line : named) EXPECT_TRUE(refused.Has(line)) << line << "\n" << refused.out;
    EXPECT_TRUE(refused.Has(
        "SHA256SUMS was not changed: it disagrees with the release in 5 places; check the release (an image may be "
        "damaged, missing or new), or replace the manifest on purpose with: zq_downloader.exe manifest " +
        Dos(box.release()) + " --force"))
        << refused.out;
    EXPECT_EQ(ReadFile(manifestPath), damaged);
    EXPECT_FALSE(Exists(manifestPath + ".tmp"));

    RunResult forced = box.Run({{"manifest", "--force", Dos(box.release())}});
    EXPECT_EQ(forced.exitCode, 0) << forced.out;
    for (const std::string line : {
             "SHA256SUMS line 18 removed: it is not a checksum line",
             "SHA256SUMS line added: android-info.txt",
             "SHA256SUMS line added: images/linux/new.img",
             "SHA256SUMS line changed: images/modem/modem.img",
             "SHA256SUMS line removed: images/hyp/xen.img",
         }) {
        EXPECT_TRUE(forced.Has(line)) << line << "\n" << forced.out;
    }
    EXPECT_EQ(Capture("cd '" + box.release() + "' && sha256sum --strict -c SHA256SUMS 2>&1 | grep -c ': OK$'"), "18\n");
    EXPECT_EQ(box.Journal().size(), 0u);
}

// check says what it did not check in its last line (exit status 0), and --strict makes each missing file a
// problem. A requirements file with a line that is not understood fails the check like a bad image.
TEST(ReleaseManifest, CheckSaysWhatItDidNotCheck) {
    struct Row {
        std::string name;
        bool manifest;
        std::string info;  // android-info.txt; empty: none
        bool strict;
        int exitCode;
        std::vector<std::string> lines;  // in this order, the last one last
    } rows[] = {
        {"neither",
         false,
         "",
         false,
         0,
         {"release present and readable; NOT checked against a manifest (no SHA256SUMS); NOT checked against the "
          "device (no android-info.txt)"}},
        {"manifest_only", true, "", false, 0, {kNotAgainstDevice}},
        {"info_only",
         false,
         "require board=ZQ100\n",
         false,
         0,
         {"android-info.txt: 1 requirement, checked against each device before anything is written",
          "release present and readable; NOT checked against a manifest (no SHA256SUMS)"}},
        {"both",
         true,
         "require board=ZQ100\nreject board=ZQ1001\n",
         false,
         0,
         {"android-info.txt: 2 requirements, checked against each device before anything is written", "release OK"}},
        {"strict_neither",
         false,
         "",
         true,
         2,
         {"--strict: the release has no SHA256SUMS", "--strict: the release has no android-info.txt",
          "release not OK: 2 problems"}},
        {"strict_manifest_only",
         true,
         "",
         true,
         2,
         {"--strict: the release has no android-info.txt", "release not OK: 1 problem"}},
        {"strict_both", true, "require board=ZQ100\n", true, 0, {"release OK"}},
        {"bad_info_line",
         true,
         "require board=ZQ100\nrequire-for-product:ZQ100\n",
         false,
         2,
         {"android-info.txt line 2: not a require or reject line: require-for-product:ZQ100",
          "release not OK: 1 problem"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SandboxOptions options;
        options.toolsFolder = "";
        options.makeDevice = false;
        options.releaseManifest = row.manifest;
        Sandbox box(options, row.name);
        if (!row.info.empty()) {
            WriteFile(box.release() + "/android-info.txt", row.info);
            if (row.manifest) {
                ASSERT_EQ(box.Run({{"manifest", Dos(box.release()), "--force"}}).exitCode, 0);
            }
        }
        std::vector<std::string> args = {"check", Dos(box.release())};
        if (row.strict) args.push_back("--strict");
        RunResult run = box.Run({args});
        EXPECT_EQ(run.exitCode, row.exitCode) << run.out;
        ExpectLinesInOrder(run, row.lines);
        EXPECT_EQ(run.Lines().back(), row.lines.back()) << run.out;
    }
}

// At a bench, a release that fails its check ends the run before the first device poll: its lines, the verdict,
// exit status 2, and no tool run at all. A good release is checked there too, before the device wait.
TEST(ReleaseManifest, ABrokenReleaseAtTheBenchEndsBeforeAnyDevicePoll) {
    struct Row {
        std::string name, word;
        bool breakImage;
        std::string info;
        std::string line;
    } rows[] = {
        {"update_image_changed", "update", true, "", "release image does not match SHA256SUMS: images/modem/modem.img"},
        {"all_image_changed", "all", true, "", "release image does not match SHA256SUMS: images/modem/modem.img"},
        {"update_bad_requirements", "update", false, "require board\n",
         "android-info.txt line 1: require needs NAME=VALUE: require board"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SandboxOptions options;
        options.releaseManifest = true;
        Sandbox box(options, row.name);
        if (!row.info.empty()) {
            WriteFile(box.release() + "/android-info.txt", row.info);
            ASSERT_EQ(box.Run({{"manifest", Dos(box.release()), "--force"}}).exitCode, 0);
        }
        if (row.breakImage) {
            std::string modem = ReadFile(box.release() + "/images/modem/modem.img");
            modem[3] ^= 0x01;
            WriteFile(box.release() + "/images/modem/modem.img", modem);
        }
        RunResult run = box.Run({{row.word, Dos(box.release())}});
        EXPECT_EQ(run.exitCode, 2) << run.out;
        EXPECT_TRUE(run.Has(row.line)) << run.out;
        EXPECT_TRUE(run.Has("release not OK: 1 problem")) << run.out;
        EXPECT_TRUE(run.Has(FailResultLine(2, "", row.line + kFreshReleaseStep))) << run.out;
        EXPECT_FALSE(run.Has(kScanLine)) << run.out;
        EXPECT_EQ(box.Journal().size(), 0u);
    }

    Sandbox box(SandboxOptions{}, "good");
    RunResult run = box.Run({{"update", Dos(box.release())}});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    const int checked = run.IndexOf(kUncheckedReleaseLine);
    EXPECT_GE(checked, 0) << run.out;
    EXPECT_LT(checked, run.IndexOf(kScanLine)) << run.out;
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
        EXPECT_TRUE(
            run.Has("zq_downloader.exe manifest <IMAGE DIR> [--force]   write the release's SHA256SUMS "
                    "(--force: replace one that disagrees)"))
            << run.out;
        EXPECT_TRUE(
            run.Has("zq_downloader.exe check <IMAGE DIR> [all|update] [--strict]   check a release without a device"))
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
        {"update_nv_update_image_gone", "update", "images/nv/update-ap-nv.img", false, 0, kNotAgainstDevice},
        {"update_nv_update_image_listed", "update", "images/nv/update-ap-nv.img", true, 2,
         "release image missing: {release}\\images\\nv\\update-ap-nv.img"},
        {"all_init_ap_nv_gone", "all", "images/nv/init-ap-nv.img", false, 0, kNotAgainstDevice},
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

// A damaged or half-copied release is a release problem: the RESULT line ends on getting a fresh copy, the match line
// counts only the files that were hashed, and nothing reaches the device. The requirements file is named as such.
TEST(ReleasePreflight, AnUnusableReleaseSaysSoAndCountsOnlyWhatWasChecked) {
    enum class Damage { Remove, Change };
    struct Row {
        std::string name, word, file;
        Damage damage;
        bool pinned;                     // unattended: the flow's own check; else the check before the device wait
        std::vector<std::string> lines;  // in this order, the RESULT line last
    } rows[] = {
        {"update_modem_missing",
         "update",
         "images/modem/modem.img",
         Damage::Remove,
         true,
         {"release image missing: {release}\\images\\modem\\modem.img",
          "12 of 13 release files match SHA256SUMS; 1 not checked (named above)",
          "nothing was flashed: the release is incomplete",
          "RESULT: FAIL (exit status 2) device ZQ0001: release image missing: {release}\\images\\modem\\modem.img; "
          "get a fresh copy of the release"}},
        {"all_kernel_missing_at_the_bench",
         "all",
         "images/linux/boot.img",
         Damage::Remove,
         false,
         {"release image missing: {release}\\images\\linux\\boot.img",
          "15 of 16 release files match SHA256SUMS; 1 not checked (named above)", "release not OK: 1 problem",
          "RESULT: FAIL (exit status 2): release image missing: {release}\\images\\linux\\boot.img; get a fresh "
          "copy of the release"}},
        {"update_requirements_changed",
         "update",
         "android-info.txt",
         Damage::Change,
         true,
         {"android-info.txt does not match SHA256SUMS", kMismatchVerdict,
          "RESULT: FAIL (exit status 2) device ZQ0001: android-info.txt does not match SHA256SUMS; get a fresh copy of "
          "the release"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SandboxOptions options;
        options.releaseManifest = true;
        Sandbox box(options, row.name);
        const std::string file = box.release() + "/" + row.file;
        if (row.damage == Damage::Change) {
            WriteFile(file, "require board=ZQ100\n");
            ASSERT_EQ(box.Run({{"manifest", Dos(box.release()), "--force"}}).exitCode, 0);
            WriteFile(file, "require board=ZQ100|ZQ200\n");
        } else {
            fs::remove(file);
        }
        std::vector<std::string> args = {row.word, Dos(box.release())};
        if (row.pinned) args.insert(args.end(), {"--serial", "ZQ0001"});
        RunResult run = box.Run({args});
        EXPECT_EQ(run.exitCode, 2) << run.out;
        std::vector<std::string> lines;
        for (const std::string& line : row.lines) lines.push_back(box.Expand(line));
        ExpectLinesInOrder(run, lines);
        EXPECT_EQ(ProblemLines(run).size(), row.damage == Damage::Remove ? 1u : 0u) << run.out;
        EXPECT_EQ(run.Count("release images match SHA256SUMS: 13 files") + run.Count("release images match "
                                                                                     "SHA256SUMS: 16 files"),
                  0)
            << run.out;
        EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{});
        EXPECT_FALSE(AnyFetch(box));
        if (!row.pinned) {
            EXPECT_EQ(box.Journal().size(), 0u);
        }
    }
}

// A folder that is not a release at all (missing, the images folder given in its place, no images folder) gets one
// line that names the folder expected, and no line per image; no tool runs at the bench, and an unattended run writes
// nothing to its device.
TEST(ReleasePreflight, AFolderThatIsNoReleaseGetsOneLine) {
    struct Row {
        std::string name;
        std::vector<std::string> args;  // {release}, {root} expanded
        bool pinned;
        std::vector<std::string> lines;
    } rows[] = {
        {"missing_at_the_bench",
         {"update", "{root}\\rel"},
         false,
         {"the release folder {root}\\rel does not exist", "release not OK: 1 problem",
          "RESULT: FAIL (exit status 2): the release folder {root}\\rel does not exist; get a fresh copy of the "
          "release"}},
        {"images_folder_given",
         {"all", "{release}\\images"},
         false,
         {"{release}\\images is the images folder: give its release folder {release}", "release not OK: 1 problem"}},
        {"no_images_folder_pinned",
         {"update", "{device}", "--serial", "ZQ0001"},
         true,
         {"the release folder {device} has no images folder", "nothing was flashed: the release is incomplete",
          "RESULT: FAIL (exit status 2) device ZQ0001: the release folder {device} has no images folder; get a fresh "
          "copy of the release"}},
        {"check_missing",
         {"check", "{root}\\rel", "all"},
         false,
         {"the release folder {root}\\rel does not exist", "release not OK: 1 problem"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox box(SandboxOptions{}, row.name);
        std::vector<std::string> args;
        for (const std::string& arg : row.args) args.push_back(box.Expand(arg));
        RunResult run = box.Run({args});
        EXPECT_EQ(run.exitCode, 2) << run.out;
        std::vector<std::string> lines;
        for (const std::string& line : row.lines) lines.push_back(box.Expand(line));
        ExpectLinesInOrder(run, lines);
        EXPECT_EQ(ProblemLines(run), std::vector<std::string>{}) << run.out;
        EXPECT_FALSE(run.Has(kNoManifestLine)) << run.out;
        if (row.pinned) {
            EXPECT_EQ(DeviceChanges(box), std::vector<std::string>{});
            EXPECT_FALSE(AnyFetch(box));
        } else {
            EXPECT_EQ(box.Journal().size(), 0u);
        }
    }
}

// manifest and check say how many files each flow's run checks and what their own counts cover, so that the counts
// of manifest, check and a run can be told apart; a run's match line then gives the count of its flow.
TEST(ReleaseManifest, EachCountSaysWhatItCovers) {
    Sandbox box;
    WriteFile(box.release() + "/android-info.txt", "require board=ZQ100\n");
    WriteFile(box.device() + "/devices/ZQ0001/vars", "product: ZQ100\n");
    const std::string perFlow =
        "files a run checks, android-info.txt included: the update 14 (15 on a device with an ap_nv_update "
        "partition), the full flash 16 on a device of the old NV layout, 17 of the newer";
    RunResult manifest = box.Run({{"manifest", Dos(box.release())}});
    ASSERT_EQ(manifest.exitCode, 0) << manifest.out;
    ExpectLinesInOrder(manifest, {box.Expand("SHA256SUMS written: 18 files, {release}\\SHA256SUMS"),
                                  "SHA256SUMS lists every file under images\\ and android-info.txt; a run checks only "
                                  "the files of its flow:",
                                  perFlow});
    struct Row {
        std::string word, covers;
    } rows[] = {
        {"update",
         "this check covers 15 files: the update's images that every device takes, those that only some take where "
         "the release holds them or SHA256SUMS lists them, and android-info.txt"},
        {"all",
         "this check covers 17 files: the full flash's images that every device takes, those that only some take where "
         "the release holds them or SHA256SUMS lists them, and android-info.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        RunResult check = box.Run({{"check", Dos(box.release()), row.word}});
        EXPECT_EQ(check.exitCode, 0) << check.out;
        ExpectLinesInOrder(check, {row.covers, perFlow, "release OK"});
    }
    RunResult run = box.Run({{"update", Dos(box.release()), "--serial", "ZQ0001"}});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(run.Has("release images match SHA256SUMS: 14 files")) << run.out;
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
