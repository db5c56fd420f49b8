// The release manifest: reading SHA256SUMS and judging images against it.
#include "action/release_manifest.h"

#include <gtest/gtest.h>

namespace action {
namespace {

// Sixty-four hex digits, the length of a SHA-256 digest. It has no upper-case form in these tests,
// so the same string serves as input and as expected value. Cutting characters off it makes a
// damaged line: substr(1) leaves 63 digits, substr(2) leaves 62.
const std::string kA(64, 'a');
// Mixes both letter cases within one digest. Parsing it must give kBLower, which shows that
// digests are stored in lower case and can be compared as plain strings.
const std::string kB = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef";
const std::string kBLower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(ReleaseManifest, ParsesTheLinesOfTheCommonChecksumTools) {
    using Digests = std::map<std::string, std::vector<std::string>>;
    struct Row {
        std::string name, text;
        // Keyed by the path as the parser stores it: lower-case ASCII letters, forward slashes, no
        // leading "./". The digests of one path stay in file order.
        Digests digests;
        std::vector<int> badLines;
    } rows[] = {
        {"text mode", kA + "  images/boot/bl2.img\n", {{"images/boot/bl2.img", {kA}}}, {}},
        {"binary mode, upper-case hex", kB + " *images/boot/bl2.img\n", {{"images/boot/bl2.img", {kBLower}}}, {}},
        {"backslashes, CR LF, no final line end",
         kA + "  images\\modem\\modem.img\r\n" + kA + "  images/hyp/xen.img",
         {{"images/modem/modem.img", {kA}}, {"images/hyp/xen.img", {kA}}},
         {}},
        {"blanks and non-ASCII letters stay in the path",
         kA + "  images/linux/neu Ä  ß.img\n",
         {{"images/linux/neu Ä  ß.img", {kA}}},
         {}},
        {"letter case and a leading ./ do not matter",
         kA + "  ./Images/Boot/BL2.img\n",
         {{"images/boot/bl2.img", {kA}}},
         {}},
        {"byte order mark and empty lines", "\xEF\xBB\xBF" + kA + "  a.img\n\r\n\n", {{"a.img", {kA}}}, {}},
        {"a path named twice keeps both digests",
         kA + "  a.img\n" + kBLower + "  a.img\n",
         {{"a.img", {kA, kBLower}}},
         {}},
        {"damaged lines are numbered",
         kA.substr(1) + "  short.img\n" +         // 63 digits
             kA + "g  nothex.img\n" +             // 65 characters before the blank
             std::string(63, 'a') + "g  x.img\n"  // a letter that is no hex digit
             + kA + " one-blank.img\n" +          // one blank, no "*"
             kA + "  \n" +                        // no path
             "SHA256 (a.img) = " + kA + "\n" +    // another tool's format
             kA + "  good.img\n",
         {{"good.img", {kA}}},
         {1, 2, 3, 4, 5, 6}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Manifest manifest = ParseManifest(row.text);
        EXPECT_EQ(manifest.digests, row.digests);
        // Only the numbers are compared, in the order reported.
        std::vector<int> numbers;
        for (const Manifest::BadLine& bad : manifest.badLines) numbers.push_back(bad.number);
        EXPECT_EQ(numbers, row.badLines);
    }
}

TEST(ReleaseManifest, JudgesAnImageByEveryLineThatNamesIt) {
    const Manifest manifest = ParseManifest(kA + "  images/boot/bl2.img\n" +               // line 1
                                            kA + "  images/boot/twice.img\n" +             // line 2
                                            kBLower + "  images/boot/twice.img\n" +        // line 3
                                            kA.substr(2) + "  images/modem/modem.img\n" +  // line 4: damaged
                                            kA + "  images/nv/other-modem.img\n");
    struct Row {
        std::string path, digest;
        ManifestVerdict verdict;
    } rows[] = {
        {"images/boot/bl2.img", kA, ManifestVerdict::Matches},
        {"images/boot/BL2.img", kA, ManifestVerdict::Matches},
        {"images/boot/bl2.img", kBLower, ManifestVerdict::Differs},
        {"images/boot/twice.img", kA, ManifestVerdict::Differs},
        {"images/boot/ldfw.img", kA, ManifestVerdict::NotListed},
        // The damaged line ends in the path: it is that image's line.
        {"images/modem/modem.img", kA, ManifestVerdict::BadLine},
        // A path that only ends like a damaged line's is not named by it.
        {"modem/modem.img", kA, ManifestVerdict::NotListed},
        {"images/nv/modem.img", kA, ManifestVerdict::NotListed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path + " " + row.digest);
        EXPECT_EQ(JudgeImage(manifest, row.path, row.digest), row.verdict);
    }
}

TEST(ReleaseManifest, ImagePathsRelativeToTheReleaseFolder) {
    struct Row {
        // An empty relative path means the image lies outside the folder. "C:\rel" is a plain text
        // prefix of "C:\release\...", so the match has to end at a separator; "C:\" already ends
        // in one and must not need a second.
        std::string imagesDir, path, relative;
    } rows[] = {
        {"C:\\rel", "C:\\rel\\images\\boot\\bl2.img", "images/boot/bl2.img"},
        {"C:\\", "C:\\images\\boot\\bl2.img", "images/boot/bl2.img"},
        {"D:\\Release 1.2\\fürs Werk", "D:\\Release 1.2\\fürs Werk\\images\\a b.img", "images/a b.img"},
        {"C:\\rel", "C:\\release\\images\\boot\\bl2.img", ""},
        {"C:\\rel", "D:\\images\\boot\\bl2.img", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ReleaseRelativePath(row.imagesDir, row.path), row.relative) << row.path;
    }
    // The written line has the digest, two blanks, the path and LF, the text-mode form that the
    // parsing test reads back.
    EXPECT_EQ(ManifestLine(kA, "images/a b.img"), kA + "  images/a b.img\n");
}

}  // namespace
}  // namespace action
